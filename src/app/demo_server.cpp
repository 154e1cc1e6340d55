/*
 * Binds a loopback port, then serves each connection from event-loop callbacks. Accept opens an
 * entry in lines, Read gathers bytes there until it can answer, and Drop ends the connection. The
 * destructor closes whatever the map still holds.
 */
#include "app/demo_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "net/endpoint.h"

namespace uvovez::app {

DemoServer::DemoServer(platform::EventLoop& eventLoop) : loop(eventLoop) {
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const net::Endpoint loopback = net::Endpoint::Loopback(0);
  if (listener < 0 || ::bind(listener, loopback.Sockaddr(), loopback.SockaddrLength()) != 0 || ::listen(listener, 16) != 0) {
    return;
  }
  const std::optional<net::Endpoint> bound = net::Endpoint::OfSocket(listener);
  if (!bound) return;
  port = bound->Port();
  loop.Watch(listener, EPOLLIN, [this](std::uint32_t) { Accept(); });
}

DemoServer::~DemoServer() {
  for (auto& [fd, line] : lines) {
    loop.Unwatch(fd);
    ::close(fd);
  }
  // A nonzero port means listener was watched; after an earlier failure it is only closed.
  if (port != 0) loop.Unwatch(listener);
  if (listener >= 0) ::close(listener);
}

void DemoServer::Accept() {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // Entered before any byte is read, so the destructor also closes a silent peer.
  lines[fd];
  loop.Watch(fd, EPOLLIN | EPOLLRDHUP, [this, fd](std::uint32_t) { Read(fd); });
}

void DemoServer::Read(int fd) {
  char buffer[512];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  if (got < 0 && errno == EAGAIN) return;
  if (got <= 0) {
    Drop(fd);
    return;
  }
  std::string& line = lines[fd];
  line.append(buffer, static_cast<std::size_t>(got));
  const std::size_t end = line.find_first_of("\r\n");
  // With no line end, 256 bytes suffice: end is npos and substr takes them all. From "bob\r\n",
  // end is 3 and asked is "bob".
  if (end == std::string::npos && line.size() < 256) return;
  const std::string asked = line.substr(0, end);
  const std::string reply = "Login: " + (asked.empty() ? std::string("(everyone)") : asked) +
                            "\t\t\tName: Demo User\r\n"
                            "Directory: /home/demo\t\tShell: /bin/sh\r\n"
                            "Plan:\r\n  Answer finger requests on loopback.\r\n";
  // The reply is small; a socket that cannot take it at once is the peer's loss.
  (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  Drop(fd);
}

void DemoServer::Drop(int fd) {
  // Unwatched first: once closed, the number may come back from the next accept.
  loop.Unwatch(fd);
  ::close(fd);
  lines.erase(fd);
}

}  // namespace uvovez::app
