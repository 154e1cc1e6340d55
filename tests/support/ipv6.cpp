/*
 * Decides whether ::1 works by using it, binding a listener to a free port and connecting to it,
 * and returns the reason from the step that failed or an empty string.
 */
#include "support/ipv6.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uvovez::testing {

std::string NoIPv6Loopback() {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::string("no IPv6 sockets here: ") + std::strerror(errno);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  std::string problem;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    problem = std::string("no ::1 on loopback: ") + std::strerror(errno);
  } else {
    const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // No accept is needed: the kernel finishes the handshake for a listener with room in its
    // backlog, so the blocking connect returns.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      problem = std::string("::1 cannot be reached: ") + std::strerror(errno);
    }
    ::close(client);
  }
  ::close(listener);
  return problem;
}

}  // namespace uvovez::testing
