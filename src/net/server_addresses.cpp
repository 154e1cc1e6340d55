/*
 * Splits the value at its commas and tests each piece by form alone, with no lookup; the first
 * piece that fails ends the walk.
 */
#include "net/server_addresses.h"

#include <arpa/inet.h>

namespace uvovez::net {

namespace {

bool IsAddress(int family, const std::string& text) {
  unsigned char address[16];
  return ::inet_pton(family, text.c_str(), address) == 1;
}

// Digits only, 1 to 65535.
bool IsPort(const std::string& text) {
  // Five digits keep value at 99999 or less, so it cannot overflow; "00080" passes as 80.
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool IsServer(const std::string& text) {
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < text.size() && (text[close + 1] != ':' || !IsPort(text.substr(close + 2)))) return false;
    return IsAddress(AF_INET6, text.substr(1, close - 1));
  }
  // Tried before the search for a colon, which would take "::1" apart as an address and port.
  if (IsAddress(AF_INET6, text)) return true;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos && !IsPort(text.substr(colon + 1))) return false;
  return IsAddress(AF_INET, text.substr(0, colon));
}

}  // namespace

std::string ServerAddressesProblem(const std::string& value) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    if (!IsServer(value.substr(start, comma - start))) {
      return (value.empty() ? std::string("an empty value") : value) +
             " is not a server address such as 127.0.0.1:5353 (ports 1 to 65535)";
    }
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
}

}  // namespace uvovez::net
