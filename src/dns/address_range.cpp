/*
 * Reads octet boxes as numbers and steps through four octet ranges like an odometer, with the
 * total worked out from the same bounds.
 */
#include "dns/address_range.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "settings/configure_dlg.h"

namespace uvovez::dns {

int OctetBoxValue(std::string_view text) { return settings::DialogNumber(std::string(text.substr(0, 5))); }

AddressRange::AddressRange(const std::array<int, 4>& startOctets, const std::array<int, 4>& endOctets)
    : start(startOctets), end(endOctets), current(startOctets) {}

std::string AddressRange::CurrentText() const {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", current[0], current[1], current[2], current[3]);
  return text;
}

void AddressRange::Advance() {
  for (int octet = 3; octet > 0; --octet) {
    if (++current[octet] <= end[octet]) return;
    current[octet] = start[octet];
  }
  ++current[0];
}

std::uint64_t AddressRange::Count() const {
  if (start[0] > end[0]) return 0;
  std::uint64_t count = 1;
  for (int octet = 0; octet < 4; ++octet) {
    const auto length = static_cast<std::uint64_t>(std::max(end[octet] - start[octet] + 1, 1));
    // Tested by division, before the product can wrap: four ranges of 65536 would make 2^64, one
    // too many.
    if (count > std::numeric_limits<std::uint64_t>::max() / length) return std::numeric_limits<std::uint64_t>::max();
    count *= length;
  }
  return count;
}

}  // namespace uvovez::dns
