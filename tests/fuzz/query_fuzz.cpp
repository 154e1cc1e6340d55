// Any text typed as a query, in every form (user@host, host:port, [IPv6]:port, finger URLs),
// parses into one request line and a host that is classified: the request never holds a line
// end, the port is one a socket can take, and an address is the one its text names.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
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

// No name has a colon or brackets: such a host is an IPv6 address or nothing.
bool IPv6Shaped(const std::string& text) {
  return !text.empty() && (text[0] == '[' || text.find(':') != std::string::npos);
}

// The address an IPv6-shaped host names, as inet_pton reads it without the brackets.
bool NamesIPv6(const std::string& host, const uvovez::net::Endpoint& address) {
  const bool bracketed = host.front() == '[' && host.back() == ']';
  const std::string bare = bracketed ? host.substr(1, host.size() - 2) : host;
  in6_addr parsed{};
  if (::inet_pton(AF_INET6, bare.c_str(), &parsed) != 1) return false;
  return address.Address() == uvovez::net::Endpoint::FromBytes(AF_INET6, &parsed)->Address();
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
  const bool bracketed = parsed.host.starts_with('[');
  Require(parsed.port == 0 || !bracketed || parsed.host.ends_with(']'), "a port follows the closing bracket");
  Require(parsed.port == 0 || bracketed || parsed.host.find(':') == std::string::npos,
          "a bare IPv6 address keeps its last group");

  uvovez::net::Endpoint address = uvovez::net::Endpoint::Loopback(1);
  const uvovez::client::HostKind kind = uvovez::client::ClassifyHost(parsed.host, address);
  const bool noAddress = address.Address() == "0.0.0.0" && address.Port() == 0;
  switch (kind) {
    case uvovez::client::HostKind::Name:
      Require(!parsed.host.empty() && !DigitsAndDots(parsed.host) && !IPv6Shaped(parsed.host) && noAddress,
              "a name is looked up");
      break;
    case uvovez::client::HostKind::Address: {
      in_addr dotted{};
      const bool fromDotted = DigitsAndDots(parsed.host) && ::inet_aton(parsed.host.c_str(), &dotted) != 0 &&
                              address.Address() == ::inet_ntoa(dotted);
      Require(address.Port() == 0 && address.Address() != "0.0.0.0" && address.Address() != "::" &&
                  (fromDotted || (IPv6Shaped(parsed.host) && NamesIPv6(parsed.host, address))),
              "an address is the one its text names");
      break;
    }
    case uvovez::client::HostKind::BadAddress:
      Require((parsed.host.empty() || DigitsAndDots(parsed.host) || IPv6Shaped(parsed.host)) && noAddress,
              "only digits and dots, or what looks like IPv6, are bad");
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
