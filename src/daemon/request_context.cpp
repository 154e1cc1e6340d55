#include "daemon/request_context.h"

namespace uvovez::daemon {

ParsedRequest ParseRequest(std::string_view received) {
  ParsedRequest parsed;
  // The old buffer was a C string: nothing after a NUL was ever seen.
  received = received.substr(0, received.find('\0'));
  const std::size_t end = received.find_first_of("\r\n");
  parsed.lineEnd = end != std::string_view::npos && received[end] == '\r' ? "\r\n" : "\n";
  parsed.request = std::string(received.substr(0, end));
  std::size_t i = 0;
  const std::string& line = parsed.request;
  while (i < line.size() && (line[i] == ' ' || line[i] == '|' || line[i] == '/')) {
    if (line[i] == '/' && i + 1 < line.size() && line[i + 1] == 'W') {
      parsed.verbose = true;
      ++i;
    }
    ++i;
  }
  // Some clients send blanks or a tab after the name; they are not part of it.
  const std::size_t last = line.find_last_not_of(" \t");
  parsed.userName = last == std::string::npos || last < i ? std::string() : line.substr(i, last + 1 - i);
  if (parsed.userName.empty()) {
    parsed.fileName = "default.fng";
  } else if (parsed.userName.find_first_of("\\/:") == std::string::npos) {
    parsed.fileName = parsed.userName + ".fng";
  }
  return parsed;
}

}  // namespace uvovez::daemon
