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

// Where a streamed reply goes, a piece at a time as it is made. False when the piece could
// not be taken (a closed pipe, a full disk): the expansion then stops.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual bool Write(std::string_view piece) = 0;
};

// A reply under construction. It stops growing at its limit, so an endless include cannot
// exhaust memory. Given a sink, it holds only about one piece and hands each on when full,
// so a preview of a large file needs little memory; the limit still counts every byte.
class Output {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;

  explicit Output(std::size_t limit) : limit(limit) {}
  // Streams: what is held goes to sink each time it reaches piece bytes.
  Output(std::size_t limit, ReplySink& sink, std::size_t piece = kPiece) : limit(limit), sink(&sink), piece(piece) {}
  // Inline: plain text appends twice a line.
  void Append(char byte) {
    if (Full()) return;
    bytes += byte;
    if (bytes.size() >= piece) Pass();
  }
  void Append(std::string_view more) {
    bytes.append(more.data(), std::min(more.size(), Room()));
    if (bytes.size() >= piece) Pass();
  }
  void Append(std::size_t count, char byte) {
    bytes.append(std::min(count, Room()), byte);
    if (bytes.size() >= piece) Pass();
  }
  void Reserve(std::size_t size) { bytes.reserve(size); }
  bool Full() const { return bytes.size() >= limit; }
  std::size_t Room() const { return limit - bytes.size(); }
  // The whole reply, when there is no sink.
  std::string Take() { return std::move(bytes); }
  // Hands on what is held; false when the sink refused a piece, now or before.
  bool Flush();

 private:
  // A refused piece ends the reply where it stands: full, with nothing more to hand on.
  void Pass() {
    if (!Flush()) limit = 0;
  }

  std::string bytes;
  std::size_t limit;  // of what is held now and what may follow it
  ReplySink* sink = nullptr;
  std::size_t piece = static_cast<std::size_t>(-1);
  bool refused = false;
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
// The same, handing the reply to sink as it is made instead of keeping it: the same bytes
// (and the same bound) as the daemon's reply. What became of it:
enum class StreamOutcome { kWritten, kUnreadable, kNotTaken };
StreamOutcome ExpandFileTo(ExpansionContext& context, SystemFacts& facts, const std::string& fileName,
                           ReplySink& sink, std::size_t piece = Output::kPiece);
// The same for text in memory, for previews and tests.
std::string ExpandText(ExpansionContext& context, SystemFacts& facts, std::string_view text);
// The same, saying what it passed over.
TracedReply ExpandTextTraced(ExpansionContext& context, SystemFacts& facts, std::string_view text);

// Text without a percent sign or a backslash has no directive, escape or inclusion in any
// mode: a file of it gives a reply that depends on its bytes, the line end and the bound
// alone, and leaves the mode where the expansion of a file starts it (active).
bool IsLiteral(std::string_view bytes);

void ExpandStream(Expansion& expansion, Output& output, Input& input);
// first is the byte after the percent sign; 0 expands the rest of the input instead.
void ExpandDirective(Expansion& expansion, Output& output, Input& input, int first);
void IncludeFile(Expansion& expansion, Output& output, const std::string& fileName, bool active);

}  // namespace uvovez::templates
