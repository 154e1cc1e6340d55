// Any texts in the DNS dialog's eight octet boxes read as numbers the way every number box
// reads them (five characters, blanks, one sign, digits, held to 16 bits), and the range
// they make visits exactly as many addresses as it counts, each printed as its octets. An
// input is the eight box texts, one a line.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "dns/address_range.h"
#include "fuzz/fuzz_check.h"

namespace {

using uvovez::fuzz::Require;

int BoxModel(std::string_view text) {
  text = text.substr(0, 5);
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  int sign = 1;
  if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? -1 : 1;
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  value *= sign;
  return static_cast<int>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

// Walks a range small enough to walk; a larger one must still count without overflow.
void CheckRange(const std::array<int, 4>& start, const std::array<int, 4>& end) {
  uvovez::dns::AddressRange range(start, end);
  const std::uint64_t count = range.Count();
  if (count > 4096) return;
  std::uint64_t visited = 0;
  for (; !range.Done(); range.Advance()) {
    Require(++visited <= count, "the range ends where its count says");
    int octets[4];
    char rest;
    const std::string text = range.CurrentText();
    Require(std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &octets[0], &octets[1], &octets[2], &octets[3], &rest) == 4,
            "an address is printed as four octets");
    for (int k = 0; k < 4; ++k) {
      const bool inRange = octets[k] >= start[k] && octets[k] <= std::max(start[k], end[k]);
      Require(inRange, "each octet runs from its start to its end");
    }
  }
  Require(visited == count, "the range visits as many addresses as it counts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::array<int, 8> values{};
  for (int& value : values) {
    const std::size_t newline = rest.find('\n');
    const std::string_view box = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    value = uvovez::dns::OctetBoxValue(box);
    Require(value == BoxModel(box), "a box reads as every number box does");
  }
  CheckRange({values[0], values[1], values[2], values[3]}, {values[4], values[5], values[6], values[7]});
  return 0;
}
