#include "cli/terminal_text.h"

namespace uvovez::cli {

namespace {

void Caret(std::string& out, unsigned char control) {
  out += '^';
  out += control == 0x7F ? '?' : static_cast<char>(control + 0x40);
}

// The length of a well-formed UTF-8 sequence starting at i, or 0.
std::size_t Utf8Length(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeForTerminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // A CR of its own returns the cursor, so a reply could write over what it showed.
    const bool lineEnd = byte == '\n' || (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
    if (byte == '\t' || lineEnd || (byte >= 0x20 && byte < 0x7F)) {
      out += static_cast<char>(byte);
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      Caret(out, byte);
      continue;
    }
    const std::size_t length = Utf8Length(bytes, i);
    // C1 controls (U+0080 to U+009F, CSI among them) act on many terminals too, as UTF-8
    // (C2 80 to C2 9F) or as lone bytes; they are shown as cat -v shows them.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F;
    if (c1 || (length == 0 && byte <= 0x9F)) {
      if (c1) ++i;
      out += "M-";
      Caret(out, static_cast<unsigned char>(static_cast<unsigned char>(bytes[i]) - 0x80));
      continue;
    }
    // Other text, and stray bytes a terminal shows as a replacement mark, pass.
    const std::size_t take = length == 0 ? 1 : length;
    out.append(bytes.substr(i, take));
    i += take - 1;
  }
  return out;
}

}  // namespace uvovez::cli
