#include "cli/terminal_text.h"

namespace uvovez::cli {

std::string EscapeForTerminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' || byte == '\r' || byte == '\n' || (byte >= 0x20 && byte != 0x7F)) {
      out += c;
      continue;
    }
    out += '^';
    out += byte == 0x7F ? '?' : static_cast<char>(byte + 0x40);
  }
  return out;
}

}  // namespace uvovez::cli
