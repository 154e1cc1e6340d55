// The range of a DNS lookup run: four octet ranges, each run over from its start to its
// end, the fourth fastest, so a run visits every combination of the four (10.1.2.3 to
// 10.1.3.4 is 10.1.2.3, 10.1.2.4, 10.1.3.3 and 10.1.3.4). Nothing holds an octet to 0 to
// 255: what the boxes say is looked up as the text it makes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace uvovez::dns {

// An octet box as the dialog reads it: at most five characters, then the decimal number at
// their start (leading blanks, one sign, digits; none gives 0), as every number box of the
// program reads it, held to 16 bits.
int OctetBoxValue(std::string_view text);

class AddressRange {
 public:
  AddressRange() = default;
  AddressRange(const std::array<int, 4>& start, const std::array<int, 4>& end);

  // The run is over once the first octet has passed its end (at once when it starts there).
  bool Done() const { return current[0] > end[0]; }
  // The address to look up next, as "%d.%d.%d.%d".
  std::string CurrentText() const;
  // To the next combination. The counters are wider than the octets, so an end of 32767
  // is passed too and every run ends.
  void Advance();
  // Lookups the whole run makes (a later octet whose start is above its end keeps its
  // start, counting one); held at the largest count there is.
  std::uint64_t Count() const;

 private:
  std::array<int, 4> start{};
  std::array<int, 4> end{};
  std::array<int, 4> current{};
};

}  // namespace uvovez::dns
