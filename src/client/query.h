// How a query names its host and what it asks: the text after the last '@' is the host, the
// text before it the request. Also the forms this client adds: host:port, IPv6 addresses
// (::1, or [::1] and [::1]:port, since a colon alone cannot tell a port from the address),
// and finger URLs (finger://host[:port]/request, finger://user@host[:port]) as the
// small-web browsers write them.
#pragma once

#include <string>
#include <string_view>

#include "net/endpoint.h"

namespace uvovez::client {

struct ParsedQuery {
  std::string host;         // a name or an address as written (brackets kept), without the port
  std::string requestLine;  // what is sent, without the CR LF
  int port = 0;             // 0: the caller's port
};

// verbose asks for the long form: "/W", then a blank and the user when there is one.
ParsedQuery ParseQuery(std::string_view query, bool verbose);

enum class HostKind {
  Name,        // looked up
  Address,     // a dotted IPv4 address or an IPv6 one, used as it is
  BadAddress,  // no host, digits and dots that make no usable address (0.0.0.0, 1.2.3.999),
               // or a colon or brackets around what is no usable IPv6 address (::, [host])
};

// addressOut gets the address (port 0) for HostKind::Address.
HostKind ClassifyHost(const std::string& host, net::Endpoint& addressOut);

}  // namespace uvovez::client
