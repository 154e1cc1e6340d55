#include "client/terminal_text.h"

namespace uvovez::client {

namespace {

void Caret(std::string& out, unsigned char control) {
  out += '^';
  out += control == 0x7F ? '?' : static_cast<char>(control + 0x40);
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0 || i + length > bytes.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string UnixLineEnds(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t crs = 0;  // CRs seen and not yet written: they go only if no LF follows them
  for (const char byte : bytes) {
    if (byte == '\r') {
      ++crs;
      continue;
    }
    if (byte != '\n') out.append(crs, '\r');
    crs = 0;
    out += byte;
  }
  out.append(crs, '\r');
  return out;
}

std::string EscapeForTerminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // A CR of its own returns the cursor, so a reply could write over what it showed; CRs
    // right before an LF (servers send CR CR LF) overprint nothing.
    bool lineEnd = byte == '\n';
    if (byte == '\r') {
      std::size_t next = i + 1;
      while (next < bytes.size() && bytes[next] == '\r') ++next;
      lineEnd = next < bytes.size() && bytes[next] == '\n';
    }
    if (byte == '\t' || lineEnd || (byte >= 0x20 && byte < 0x7F)) {
      out += static_cast<char>(byte);
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      Caret(out, byte);
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes, i);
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

}  // namespace uvovez::client
