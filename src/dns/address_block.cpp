#include "dns/address_block.h"

#include <arpa/inet.h>

#include <cstdint>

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
  in_addr address{};
  if (!bits || ::inet_pton(AF_INET, std::string(text.substr(0, slash)).c_str(), &address) != 1) return std::nullopt;
  const std::uint32_t mask = *bits == 0 ? 0 : ~0u << (32 - *bits);
  const std::uint32_t first = ntohl(address.s_addr) & mask;
  const std::uint32_t last = first | ~mask;
  const auto dotted = [](std::uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
           std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
  };
  return AddressBlock{dotted(first), dotted(last)};
}

}  // namespace uvovez::dns
