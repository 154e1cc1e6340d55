#include "net/ptr_answer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace uvovez::net {

namespace {

constexpr std::size_t kHeaderLength = 12;
constexpr unsigned kTypeCname = 5;
constexpr unsigned kTypePtr = 12;
constexpr std::size_t kLongestWireName = 255;
// More pointers than a name of 255 bytes can need: a loop of pointers, not a name.
constexpr int kMostPointers = 128;

unsigned Word(const unsigned char* at) { return (unsigned{at[0]} << 8) | at[1]; }

void AppendLabel(std::string& text, const unsigned char* label, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = label[i];
    if (c < 0x21 || c > 0x7e) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(c));
      text += escaped;
      continue;
    }
    if (std::strchr(".;\"()@$\\", c) != nullptr) text += '\\';
    text += static_cast<char>(c);
  }
}

// The name that starts at `at`, as text; `at` moves past it (past its first pointer when
// it is compressed). nullopt for a name that runs out of the message, loops or is too long.
std::optional<std::string> ReadName(const unsigned char* message, std::size_t length, std::size_t& at) {
  std::string text;
  std::size_t position = at;
  std::size_t wireLength = 0;
  int pointers = 0;
  for (;;) {
    if (position >= length) return std::nullopt;
    const unsigned label = message[position];
    if ((label & 0xC0) == 0xC0) {
      if (position + 1 >= length || ++pointers > kMostPointers) return std::nullopt;
      if (pointers == 1) at = position + 2;
      position = ((label & 0x3F) << 8) | message[position + 1];
      continue;
    }
    if ((label & 0xC0) != 0) return std::nullopt;  // label types no server sends
    wireLength += label + 1;
    if (wireLength > kLongestWireName) return std::nullopt;
    if (label == 0) {
      if (pointers == 0) at = position + 1;
      return text.empty() ? "." : text;
    }
    if (position + 1 + label > length) return std::nullopt;
    if (!text.empty()) text += '.';
    AppendLabel(text, message + position + 1, label);
    position += 1 + label;
  }
}

}  // namespace

PtrAnswer ReadPtrAnswer(const unsigned char* message, std::size_t length) {
  const PtrAnswer malformed;
  if (message == nullptr || length < kHeaderLength || Word(message + 4) != 1) return malformed;
  const unsigned records = Word(message + 6);
  std::size_t at = kHeaderLength;
  std::optional<std::string> wanted = ReadName(message, length, at);
  at += 4;  // the question's type and class
  if (!wanted || at > length) return malformed;
  for (unsigned record = 0; record < records; ++record) {
    const std::optional<std::string> owner = ReadName(message, length, at);
    if (!owner || at + 10 > length) return malformed;
    const unsigned type = Word(message + at);
    const std::size_t dataEnd = at + 10 + Word(message + at + 8);
    at += 10;
    if (dataEnd > length) return malformed;
    if ((type == kTypePtr || type == kTypeCname) && ::strcasecmp(owner->c_str(), wanted->c_str()) == 0) {
      std::size_t nameAt = at;
      std::optional<std::string> target = ReadName(message, length, nameAt);
      if (!target || nameAt > dataEnd) return malformed;
      if (type == kTypePtr) return {PtrOutcome::kName, std::move(*target)};
      wanted = std::move(target);
    }
    at = dataEnd;
  }
  return {PtrOutcome::kNoName, {}};
}

}  // namespace uvovez::net
