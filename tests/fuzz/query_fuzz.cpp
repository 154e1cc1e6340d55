// Any text typed as a query, in every form (user@host, host:port, finger URLs), parses into
// one request line and a host that is classified: the request never holds a line end, the
// port is one a socket can take, and an address is the one the dotted text names.
#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "client/query.h"
#include "fuzz/fuzz_check.h"

namespace {

using uvovez::fuzz::Require;

// Digit-led digits and dots are read as an address; anything else names a host.
bool DigitsAndDots(const std::string& text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9' && text.find_first_not_of("0123456789.") == std::string::npos;
}

void Check(std::string_view query, bool verbose) {
  const uvovez::client::ParsedQuery parsed = uvovez::client::ParseQuery(query, verbose);
  Require(parsed.requestLine.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
          "the request is one line");
  Require(parsed.requestLine.size() <= query.size() + 3, "the request is no longer than the query makes it");
  Require(!verbose || parsed.requestLine.starts_with("/W"), "a verbose request asks for the long form");
  Require(parsed.port >= 0 && parsed.port <= 65535, "the port fits a socket");
  Require(parsed.host.find('@') == std::string::npos, "the host is what follows the last '@'");
  Require(parsed.host.size() <= query.size(), "the host is part of the query");

  std::uint32_t address = 1;
  const uvovez::client::HostKind kind = uvovez::client::ClassifyHost(parsed.host, address);
  switch (kind) {
    case uvovez::client::HostKind::Name:
      Require(!parsed.host.empty() && !DigitsAndDots(parsed.host) && address == 0, "a name is looked up");
      break;
    case uvovez::client::HostKind::Address: {
      in_addr dotted{};
      Require(DigitsAndDots(parsed.host) && ::inet_aton(parsed.host.c_str(), &dotted) != 0 &&
                  dotted.s_addr == address && address != 0,
              "an address is the one its dotted text names");
      break;
    }
    case uvovez::client::HostKind::BadAddress:
      Require((parsed.host.empty() || DigitsAndDots(parsed.host)) && address == 0, "only digits and dots are bad");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  Check(query, false);
  Check(query, true);
  return 0;
}
