// A block of addresses written as an address, '/' and the bits of its prefix (127.0.1.0/24,
// 2001:db8::/120), as the range of a DNS run: its first and last address. For IPv4 the octet
// ranges from the one to the other cover the block exactly, since a block's lower octets run
// over everything.
#pragma once

#include <optional>
#include <string_view>

#include "net/endpoint.h"

namespace uvovez::dns {

struct AddressBlock {
  net::Endpoint first;  // the host bits cleared
  net::Endpoint last;   // the host bits set
};

// Nullopt unless the text is an IPv4 address, '/' and 0 to 32, or an IPv6 address, '/' and
// 0 to 128, in decimal digits. The address may have host bits set (127.0.1.9/24 is
// 127.0.1.0 to 127.0.1.255).
std::optional<AddressBlock> ParseAddressBlock(std::string_view text);

}  // namespace uvovez::dns
