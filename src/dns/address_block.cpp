#include "dns/address_block.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace uvovez::dns {

namespace {

// Digits only, at most nine of them, as every number of the command line is read.
std::optional<int> PrefixBits(std::string_view text, int most) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

// The address's bytes in network order (4 or 16 of them).
std::size_t CopyBytes(const net::Endpoint& address, unsigned char* bytes) {
  if (address.IsIPv6()) {
    sockaddr_in6 copy;
    std::memcpy(&copy, address.Sockaddr(), sizeof copy);
    std::memcpy(bytes, &copy.sin6_addr, 16);
    return 16;
  }
  sockaddr_in copy;
  std::memcpy(&copy, address.Sockaddr(), sizeof copy);
  std::memcpy(bytes, &copy.sin_addr, 4);
  return 4;
}

}  // namespace

std::optional<AddressBlock> ParseAddressBlock(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<net::Endpoint> address = net::Endpoint::Parse(std::string(text.substr(0, slash)));
  if (!address) return std::nullopt;
  const std::optional<int> bits = PrefixBits(text.substr(slash + 1), address->IsIPv6() ? 128 : 32);
  if (!bits) return std::nullopt;
  unsigned char first[16];
  unsigned char last[16];
  const std::size_t length = CopyBytes(*address, first);
  for (std::size_t i = 0; i < length; ++i) {
    const int kept = std::clamp(*bits - static_cast<int>(i) * 8, 0, 8);
    const auto hostBits = static_cast<unsigned char>(0xff >> kept);
    first[i] &= static_cast<unsigned char>(~hostBits);
    last[i] = first[i] | hostBits;
  }
  const int family = address->IsIPv6() ? AF_INET6 : AF_INET;
  return AddressBlock{*net::Endpoint::FromBytes(family, first), *net::Endpoint::FromBytes(family, last)};
}

}  // namespace uvovez::dns
