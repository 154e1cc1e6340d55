#include "client/reply_text.h"

#include "client/terminal_text.h"

namespace uvovez::client {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string ReplyText(std::string_view reply) {
  const std::string shown = EscapeForTerminal(reply);
  std::string text;
  text.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    const std::size_t length = byte < 0x80 ? 1 : Utf8SequenceLength(shown, i);
    if (length > 0) {
      if (shown.compare(i, length, kByteOrderMark) != 0) text.append(shown, i, length);
      i += length;
      continue;
    }
    // The escaping leaves no byte 80 to 9F outside a sequence: what is left is Latin-1 text,
    // the code point of the byte's own value.
    text += static_cast<char>(0xC0 | byte >> 6);
    text += static_cast<char>(0x80 | (byte & 0x3F));
    ++i;
  }
  return text;
}

std::string CutMarker(std::size_t bytes) {
  return "[reply truncated at " + std::to_string(bytes) + " bytes (MAXREPLY); the rest was not read]";
}

}  // namespace uvovez::client
