// The form a DNSSERVER value takes, checked where a value comes in, so that a wrong one is
// named before anything is asked of it: c-ares takes a port of 99999 without a word, and
// refuses a name only at the first lookup, as "network not ready".
#pragma once

#include <string>

namespace uvovez::net {

// Empty when value is one or more servers, comma-separated, each an IPv4 address with an
// optional :PORT, or an IPv6 address, in brackets when a port follows (ports 1 to 65535);
// else what is wrong, as "garbage is not a server address such as 127.0.0.1:5353 (ports 1
// to 65535)".
std::string ServerAddressesProblem(const std::string& value);

}  // namespace uvovez::net
