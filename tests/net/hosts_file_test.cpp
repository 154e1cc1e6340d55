#include "net/hosts_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace uvovez::net {
namespace {

std::map<std::string, std::string> Dotted(const std::map<std::uint32_t, std::string>& names) {
  std::map<std::string, std::string> dotted;
  for (const auto& [address, name] : names) {
    in_addr in{};
    in.s_addr = address;
    dotted[inet_ntoa(in)] = name;
  }
  return dotted;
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
      {"no name, no IPv4 address", "127.0.0.7\n::1 six.test\nnot-an-address x.test\n127.0.0.256 y.test\n", {}},
      {"the tail of a long line is no entry", tailAt1023 + "127.0.0.11 after.test\n", {{"127.0.0.11", "after.test"}}},
      {"a long entry is skipped whole", overlongEntry + "127.0.0.11 after.test", {{"127.0.0.11", "after.test"}}},
      {"1,023 bytes still fit", exactly1023, {{"127.0.0.12", std::string(1012, 'n')}}},
      {"a NUL ends the line's text", std::string("127.0.0.14 nul\0.test\n", 21), {{"127.0.0.14", "nul"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Dotted(ParseHostsText(row.text)), row.names);
  }
}

}  // namespace
}  // namespace uvovez::net
