#include "dns/ipv6_range.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

namespace uvovez::dns {

namespace {

using Halves = std::pair<std::uint64_t, std::uint64_t>;  // compared as one 128-bit number

Halves HalvesOf(const net::Endpoint& address) {
  sockaddr_in6 copy;
  std::memcpy(&copy, address.Sockaddr(), sizeof copy);
  Halves halves{0, 0};
  for (int i = 0; i < 8; ++i) halves.first = (halves.first << 8) | copy.sin6_addr.s6_addr[i];
  for (int i = 8; i < 16; ++i) halves.second = (halves.second << 8) | copy.sin6_addr.s6_addr[i];
  return halves;
}

std::array<unsigned char, 16> BytesOf(const Halves& halves) {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(halves.first >> (56 - 8 * i));
    bytes[i + 8] = static_cast<unsigned char>(halves.second >> (56 - 8 * i));
  }
  return bytes;
}

// As inet_ntop writes it, an IPv4-mapped address too: a message about one names it as given.
std::string Text(const Halves& halves) {
  const std::array<unsigned char, 16> bytes = BytesOf(halves);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

constexpr Halves kFirstMapped{0, 0x0000ffff00000000};
constexpr Halves kLastMapped{0, 0x0000ffffffffffff};

}  // namespace

std::string Ipv6Range::Set(const net::Endpoint& first, const net::Endpoint& last) {
  if (!first.IsIPv6()) return first.Address() + " is not an IPv6 address";
  if (!last.IsIPv6()) return last.Address() + " is not an IPv6 address";
  const Halves from = HalvesOf(first);
  const Halves to = HalvesOf(last);
  const std::string span = Text(from) + " to " + Text(to);
  if (to < from) return span + ": the last address comes before the first";
  // The length less one, 128 bits wide: within the bound only while its high half is 0.
  const std::uint64_t lengthHigh = to.first - from.first - (to.second < from.second ? 1 : 0);
  const std::uint64_t lengthLow = to.second - from.second;
  if (lengthHigh != 0 || lengthLow >= kMostIPv6Addresses) {
    return span + " is more than " + std::to_string(kMostIPv6Addresses) +
           " addresses, the most one run looks up (an IPv6 /104)";
  }
  if (from <= kLastMapped && to >= kFirstMapped) {
    return span + " takes in IPv4-mapped addresses (::ffff:0:0/96): give those as IPv4 addresses";
  }
  high = from.first;
  low = from.second;
  count = left = lengthLow + 1;
  return {};
}

std::array<unsigned char, 16> Ipv6Range::CurrentBytes() const { return BytesOf({high, low}); }

std::string Ipv6Range::CurrentText() const {
  const std::array<unsigned char, 16> bytes = CurrentBytes();
  return net::Endpoint::FromBytes(AF_INET6, bytes.data())->Address();
}

void Ipv6Range::Advance() {
  if (left == 0) return;
  --left;
  if (++low == 0) ++high;
}

}  // namespace uvovez::dns
