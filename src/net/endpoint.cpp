#include "net/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace uvovez::net {

namespace {

// Copied in and out rather than cast: the storage is only bytes of the right size.
sockaddr_in AsIPv4(const sockaddr_storage& storage) {
  sockaddr_in address;
  std::memcpy(&address, &storage, sizeof address);
  return address;
}

sockaddr_in6 AsIPv6(const sockaddr_storage& storage) {
  sockaddr_in6 address;
  std::memcpy(&address, &storage, sizeof address);
  return address;
}

std::size_t LengthOf(int family) {
  if (family == AF_INET) return sizeof(sockaddr_in);
  if (family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

}  // namespace

Endpoint::Endpoint() { storage.ss_family = AF_INET; }

Endpoint Endpoint::Any(int port) {
  const in_addr any{htonl(INADDR_ANY)};
  return *FromBytes(AF_INET, &any, port);
}

Endpoint Endpoint::Loopback(int port) {
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  return *FromBytes(AF_INET, &loopback, port);
}

Endpoint Endpoint::AnyIPv6(int port) { return *FromBytes(AF_INET6, &in6addr_any, port); }

Endpoint Endpoint::LoopbackIPv6(int port) { return *FromBytes(AF_INET6, &in6addr_loopback, port); }

std::optional<Endpoint> Endpoint::Parse(const std::string& address, int port) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1) return FromBytes(AF_INET, &parsed, port);
  in6_addr parsed6{};
  if (::inet_pton(AF_INET6, address.c_str(), &parsed6) == 1) return FromBytes(AF_INET6, &parsed6, port);
  return std::nullopt;
}

std::optional<Endpoint> Endpoint::ParseDotted(const std::string& address, int port) {
  // A colon makes no dotted form: it is IPv6, or nothing.
  if (address.find(':') != std::string::npos) return Parse(address, port);
  in_addr parsed{};
  if (::inet_aton(address.c_str(), &parsed) == 0) return std::nullopt;
  return FromBytes(AF_INET, &parsed, port);
}

std::optional<Endpoint> Endpoint::FromBytes(int family, const void* bytes, int port) {
  Endpoint endpoint;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&address.sin_addr, bytes, sizeof address.sin_addr);
    std::memcpy(&endpoint.storage, &address, sizeof address);
    return endpoint;
  }
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&address.sin6_addr, bytes, sizeof address.sin6_addr);
    std::memcpy(&endpoint.storage, &address, sizeof address);
    return endpoint;
  }
  return std::nullopt;
}

std::optional<Endpoint> Endpoint::FromSockaddr(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::nullopt;
  const std::size_t needed = LengthOf(address->sa_family);
  if (needed == 0 || length < static_cast<socklen_t>(needed)) return std::nullopt;
  Endpoint endpoint;
  std::memcpy(&endpoint.storage, address, needed);
  return endpoint;
}

std::optional<Endpoint> Endpoint::OfSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&address), length);
}

std::optional<Endpoint> Endpoint::OfPeer(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&address), length);
}

int Endpoint::Port() const {
  if (Family() == AF_INET) return ntohs(AsIPv4(storage).sin_port);
  if (Family() == AF_INET6) return ntohs(AsIPv6(storage).sin6_port);
  return 0;
}

Endpoint Endpoint::WithPort(int port) const {
  Endpoint copy = *this;
  const std::uint16_t network = htons(static_cast<std::uint16_t>(port));
  if (Family() == AF_INET) {
    sockaddr_in address = AsIPv4(storage);
    address.sin_port = network;
    std::memcpy(&copy.storage, &address, sizeof address);
  } else if (Family() == AF_INET6) {
    sockaddr_in6 address = AsIPv6(storage);
    address.sin6_port = network;
    std::memcpy(&copy.storage, &address, sizeof address);
  }
  return copy;
}

Endpoint Endpoint::Unmapped() const {
  if (Family() != AF_INET6) return *this;
  const sockaddr_in6 address = AsIPv6(storage);
  if (!IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) return *this;
  return *FromBytes(AF_INET, address.sin6_addr.s6_addr + 12, ntohs(address.sin6_port));
}

std::string Endpoint::Address() const {
  const Endpoint plain = Unmapped();
  char text[INET6_ADDRSTRLEN] = {};
  if (plain.Family() == AF_INET) {
    const in_addr address = AsIPv4(plain.storage).sin_addr;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
  } else if (plain.Family() == AF_INET6) {
    const in6_addr address = AsIPv6(plain.storage).sin6_addr;
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
  }
  return text;
}

std::string Endpoint::HostText() const {
  const std::string address = Address();
  return Unmapped().IsIPv6() ? "[" + address + "]" : address;
}

socklen_t Endpoint::SockaddrLength() const { return static_cast<socklen_t>(LengthOf(Family())); }

}  // namespace uvovez::net
