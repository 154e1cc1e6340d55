#include "dns/address_block.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "net/endpoint.h"

namespace uvovez::dns {

namespace {

// Digits only, at most nine of them, as every number of the command line is read.
std::optional<int> PrefixBits(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 32) return std::nullopt;
  return value;
}

}  // namespace

std::optional<AddressBlock> ParseAddressBlock(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<int> bits = PrefixBits(text.substr(slash + 1));
  const std::optional<net::Endpoint> address = net::Endpoint::Parse(std::string(text.substr(0, slash)));
  if (!bits || !address) return std::nullopt;
  const std::uint32_t mask = *bits == 0 ? 0 : ~0u << (32 - *bits);
  const std::uint32_t first =
      ntohl(reinterpret_cast<const sockaddr_in*>(address->Sockaddr())->sin_addr.s_addr) & mask;
  const auto dotted = [](std::uint32_t value) {
    const std::uint32_t bytes = htonl(value);
    return net::Endpoint::FromBytes(AF_INET, &bytes)->Address();
  };
  return AddressBlock{dotted(first), dotted(first | ~mask)};
}

}  // namespace uvovez::dns
