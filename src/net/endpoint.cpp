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

std::optional<Endpoint> Endpoint::Parse(const std::string& address, int port) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
  return FromBytes(AF_INET, &parsed, port);
}

std::optional<Endpoint> Endpoint::ParseDotted(const std::string& address, int port) {
  in_addr parsed{};
  if (::inet_aton(address.c_str(), &parsed) == 0) return std::nullopt;
  return FromBytes(AF_INET, &parsed, port);
}

std::optional<Endpoint> Endpoint::FromBytes(int family, const void* bytes, int port) {
  if (family != AF_INET) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&address.sin_addr, bytes, sizeof address.sin_addr);
  Endpoint endpoint;
  std::memcpy(&endpoint.storage, &address, sizeof address);
  return endpoint;
}

std::optional<Endpoint> Endpoint::FromSockaddr(const sockaddr* address, socklen_t length) {
  if (address == nullptr || address->sa_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) {
    return std::nullopt;
  }
  Endpoint endpoint;
  std::memcpy(&endpoint.storage, address, sizeof(sockaddr_in));
  return endpoint;
}

std::optional<Endpoint> Endpoint::OfSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&address), length);
}

int Endpoint::Port() const { return Family() == AF_INET ? ntohs(AsIPv4(storage).sin_port) : 0; }

std::string Endpoint::Address() const {
  if (Family() != AF_INET) return {};
  const in_addr address = AsIPv4(storage).sin_addr;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

socklen_t Endpoint::SockaddrLength() const { return Family() == AF_INET ? sizeof(sockaddr_in) : 0; }

}  // namespace uvovez::net
