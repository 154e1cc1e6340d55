// An address and a port: the one value the engine passes for either. Text is read and
// written here, and the sockaddr of the socket calls is made and taken apart here, so a
// family the program does not know yet comes in by this file and its callers' loops.
// IPv4 for now; the storage already holds any address the socket calls know.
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
  // An address in its usual written form only ("127.0.0.1"); nullopt for anything else.
  static std::optional<Endpoint> Parse(const std::string& address, int port = 0);
  // Also the shorter forms inet_addr reads ("127.1" is 127.0.0.1, "10.1.2" is 10.1.0.2,
  // octal and hex parts), as settings have always been read.
  static std::optional<Endpoint> ParseDotted(const std::string& address, int port = 0);
  // An address as a host entry holds it (network byte order); nullopt for another family.
  static std::optional<Endpoint> FromBytes(int family, const void* bytes, int port = 0);
  // nullopt for a family this value does not hold, or a length too short for it.
  static std::optional<Endpoint> FromSockaddr(const sockaddr* address, socklen_t length);
  // The address a socket is bound to; nullopt when it has none this value holds.
  static std::optional<Endpoint> OfSocket(int fd);

  int Family() const { return storage.ss_family; }
  int Port() const;
  // The address as it is usually written: "127.0.0.1".
  std::string Address() const;
  const sockaddr* Sockaddr() const { return reinterpret_cast<const sockaddr*>(&storage); }
  socklen_t SockaddrLength() const;

 private:
  sockaddr_storage storage{};
};

}  // namespace uvovez::net
