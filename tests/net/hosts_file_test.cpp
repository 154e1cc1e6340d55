#include "net/hosts_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace uvovez::net {
namespace {

// The map with each address in its usual form.
std::map<std::string, std::string> Written(const std::map<HostsAddress, std::string>& names) {
  std::map<std::string, std::string> written;
  for (const auto& [address, name] : names) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.size() == 16 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
    written[text] = name;
  }
  return written;
}

// A line is read whole. The tail of a line too long for the resolver's buffer was read as
// an entry of its own, naming an address the file never names; such a line is skipped.
TEST(HostsText, ReadsWholeLinesAndSkipsOverlongOnes) {
  const std::string tailAt1023 = "#" + std::string(1022, 'x') + "127.0.0.9 tail.test\n";
  const std::string exactly1023 = "127.0.0.12 " + std::string(1023 - 11, 'n') + "\n";
  const std::string overlongEntry = "127.0.0.10 long.test" + std::string(1004, ' ') + "alias\n";
  struct Row {
    const char* name;
    std::string text;
    std::map<std::string, std::string> names;
  };
  const Row rows[] = {
      {"the first name, of the first line", "127.0.0.5 a.test b.test\n127.0.0.5 c.test\n", {{"127.0.0.5", "a.test"}}},
      {"blanks, tabs, comments, CR LF", " \t127.0.0.6\tsix.test # seven.test\r\n#127.0.0.7 no.test\n",
       {{"127.0.0.6", "six.test"}}},
      {"no name, no address", "127.0.0.7\nnot-an-address x.test\n127.0.0.256 y.test\n2001:db8::g z.test\n", {}},
      // A reverse lookup of an IPv6 address found nothing, as the IPv6 lines were not read.
      {"IPv6 lines, keyed apart from IPv4", "::1 six.test\n2001:DB8:0::A upper.test\n127.0.0.1 four.test\n",
       {{"::1", "six.test"}, {"2001:db8::a", "upper.test"}, {"127.0.0.1", "four.test"}}},
      {"an address with a zone names nothing asked", "fe80::1%lo zone.test\n", {}},
      {"the tail of a long line is no entry", tailAt1023 + "127.0.0.11 after.test\n", {{"127.0.0.11", "after.test"}}},
      {"a long entry is skipped whole", overlongEntry + "127.0.0.11 after.test", {{"127.0.0.11", "after.test"}}},
      {"1,023 bytes still fit", exactly1023, {{"127.0.0.12", std::string(1012, 'n')}}},
      {"a NUL ends the line's text", std::string("127.0.0.14 nul\0.test\n", 21), {{"127.0.0.14", "nul"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Written(ParseHostsText(row.text)), row.names);
  }
}

}  // namespace
}  // namespace uvovez::net
