// An address and a port: the one value the engine passes for either, IPv4 or IPv6. Text is
// read and written here, and the sockaddr of the socket calls is made and taken apart here.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace uvovez::net {

class Endpoint {
 public:
  // 0.0.0.0, port 0: what a socket without an address of its own shows.
  Endpoint();
  static Endpoint Any(int port);
  static Endpoint Loopback(int port);
  // :: and ::1.
  static Endpoint AnyIPv6(int port);
  static Endpoint LoopbackIPv6(int port);
  // An address in its usual written form only ("127.0.0.1", "::1", "2001:db8::7"); nullopt
  // for anything else (brackets too: they belong to the text around an address).
  static std::optional<Endpoint> Parse(const std::string& address, int port = 0);
  // Also the shorter forms inet_addr reads ("127.1" is 127.0.0.1, "10.1.2" is 10.1.0.2,
  // octal and hex parts), as settings have always been read; an IPv6 address as Parse.
  static std::optional<Endpoint> ParseDotted(const std::string& address, int port = 0);
  // An address as a host entry holds it (network byte order: 4 bytes for AF_INET, 16 for
  // AF_INET6); nullopt for another family.
  static std::optional<Endpoint> FromBytes(int family, const void* bytes, int port = 0);
  // nullopt for a family this value does not hold, or a length too short for it.
  static std::optional<Endpoint> FromSockaddr(const sockaddr* address, socklen_t length);
  // The address a socket is bound to; nullopt when it has none this value holds.
  static std::optional<Endpoint> OfSocket(int fd);
  // The address of a connected socket's peer; nullopt when it has none this value holds.
  static std::optional<Endpoint> OfPeer(int fd);

  int Family() const { return storage.ss_family; }
  bool IsIPv6() const { return Family() == AF_INET6; }
  int Port() const;
  Endpoint WithPort(int port) const;
  // The address as it is usually written: "127.0.0.1", "::1". An IPv4 peer seen through an
  // IPv6 socket (::ffff:127.0.0.1) is written as the IPv4 address it is.
  std::string Address() const;
  // The address as a host part of a query or URL: IPv6 in brackets ("[::1]"), so that a
  // port may follow it.
  std::string HostText() const;
  // The IPv4 address of an IPv4-mapped IPv6 one; the same value for anything else.
  Endpoint Unmapped() const;
  const sockaddr* Sockaddr() const { return reinterpret_cast<const sockaddr*>(&storage); }
  socklen_t SockaddrLength() const;

 private:
  sockaddr_storage storage{};
};

}  // namespace uvovez::net
