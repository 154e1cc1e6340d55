// How a query names its host and what it asks: the text after the last '@' is the host, the
// text before it the request. Also the forms this client adds: host:port, and finger URLs
// (finger://host[:port]/request, finger://user@host[:port]) as the small-web browsers
// write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uvovez::client {

struct ParsedQuery {
  std::string host;         // a name or a dotted address, without the port
  std::string requestLine;  // what is sent, without the CR LF
  int port = 0;             // 0: the caller's port
};

// verbose asks for the long form: "/W", then a blank and the user when there is one.
ParsedQuery ParseQuery(std::string_view query, bool verbose);

enum class HostKind {
  Name,        // looked up
  Address,     // a dotted IPv4 address, used as it is
  BadAddress,  // no host, or digits and dots that make no usable address (0.0.0.0, 1.2.3.999)
};

// addressOut gets the address in network byte order for HostKind::Address.
HostKind ClassifyHost(const std::string& host, std::uint32_t& addressOut);

}  // namespace uvovez::client
