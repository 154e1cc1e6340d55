// An IPv6 range of a DNS run: every address from a first to a last, one after the other, as
// the command line gives them (the dialog's boxes hold the four octets of IPv4). A run may
// cross from one /64 into the next like any other boundary; what bounds it is its length.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "net/endpoint.h"

namespace uvovez::dns {

// The most addresses one IPv6 run looks up (2^24, a /104): a /64 would never end.
constexpr std::uint64_t kMostIPv6Addresses = std::uint64_t{1} << 24;

class Ipv6Range {
 public:
  Ipv6Range() = default;
  // Empty when first to last make a run, else what is wrong with them, and the range is
  // left as it was: either is no IPv6 address, last comes before first, the run is longer
  // than kMostIPv6Addresses, or it takes in IPv4-mapped addresses (::ffff:0:0/96), which
  // are written and asked about as the IPv4 addresses they are.
  std::string Set(const net::Endpoint& first, const net::Endpoint& last);

  bool Done() const { return left == 0; }
  // The address to look up next, in its usual form ("2001:db8::7").
  std::string CurrentText() const;
  // Its 16 bytes in network order.
  std::array<unsigned char, 16> CurrentBytes() const;
  void Advance();
  std::uint64_t Count() const { return count; }

 private:
  // The address to look up next in two halves, each in host order.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint64_t count = 0;
  std::uint64_t left = 0;
};

}  // namespace uvovez::dns
