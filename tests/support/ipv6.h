// Whether this machine can carry the IPv6 tests: a kernel with IPv6 and ::1 on loopback.
// The tests that need it skip with the reason when it cannot, never fail.
#pragma once

#include <string>

namespace uvovez::testing {

// Empty when a socket can listen on ::1 and be reached there; else why not.
std::string NoIPv6Loopback();

}  // namespace uvovez::testing
