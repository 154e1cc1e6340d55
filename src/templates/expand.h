// The response-file interpreter. Most bytes are copied; a backslash starts an escape or
// an inclusion, a percent sign a directive (a value with flags, width and padding) or a
// conditional. The connection's mode decides which of them are recognised: plain (only
// "%X"), active (everything), raw (escapes, but percent signs are text).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "templates/context.h"
#include "templates/input.h"

namespace uvovez::templates {

// Inclusions deeper than this insert nothing, so a file that includes itself ends.
constexpr int kMaxIncludeDepth = 16;
// Inclusions in one expansion at most, and bytes read for it at most (as a multiple of
// the output bound): files that include each other several times, or give little
// output for much input, still end soon.
constexpr int kMaxIncludes = 256;
constexpr std::size_t kReadPerOutputByte = 16;
constexpr std::size_t kMaxIncludeName = 127;
constexpr std::size_t kMaxField = 255;

// A reply under construction. It stops growing at its limit, so an endless include cannot
// exhaust memory.
class Output {
 public:
  explicit Output(std::size_t limit) : limit(limit) {}
  // Inline: plain text appends twice a line.
  void Append(char byte) {
    if (!Full()) bytes += byte;
  }
  void Append(std::string_view more) { bytes.append(more.data(), std::min(more.size(), Room())); }
  bool Full() const { return bytes.size() >= limit; }
  std::size_t Room() const { return limit - bytes.size(); }
  const std::string& Bytes() const { return bytes; }
  std::string Take() { return std::move(bytes); }

 private:
  std::string bytes;
  std::size_t limit;
};

// Something an expansion passed over: at is how far the top-level text had been read then
// (an inclusion's own trouble is told at the inclusion).
struct ExpansionNote {
  std::size_t at = 0;
  std::string what;

  bool operator==(const ExpansionNote&) const = default;
};

// One expansion: the connection, the system's facts, and how deep the inclusions are.
struct Expansion {
  ExpansionContext& context;
  SystemFacts& facts;
  int includeDepth = 0;
  int includes = 0;
  std::size_t readBudget = 0;  // bytes still to be read; set from the output bound
  // A preview's: where the notes go, and the text whose position they give. The daemon
  // keeps none.
  std::vector<ExpansionNote>* notes = nullptr;
  const TextInput* top = nullptr;
};

// A preview's expansion: the reply, whether it reached its bound (the daemon sends no
// more), and what the interpreter passed over.
struct TracedReply {
  std::string reply;
  bool cut = false;
  std::size_t limit = 0;
  std::vector<ExpansionNote> notes;
};

// Expands the file (the top level starts in active mode) into the connection's response.
// A file that cannot be opened gives an empty response, and false.
bool ExpandFile(ExpansionContext& context, SystemFacts& facts, const std::string& fileName);
// The same for text in memory, for previews and tests.
std::string ExpandText(ExpansionContext& context, SystemFacts& facts, std::string_view text);
// The same, saying what it passed over.
TracedReply ExpandTextTraced(ExpansionContext& context, SystemFacts& facts, std::string_view text);

void ExpandStream(Expansion& expansion, Output& output, Input& input);
// first is the byte after the percent sign; 0 expands the rest of the input instead.
void ExpandDirective(Expansion& expansion, Output& output, Input& input, int first);
void IncludeFile(Expansion& expansion, Output& output, const std::string& fileName, bool active);

}  // namespace uvovez::templates
