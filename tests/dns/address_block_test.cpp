#include "dns/address_block.h"

#include <gtest/gtest.h>

namespace uvovez::dns {
namespace {

// A mask off by one bit, host bits kept, or a prefix read past its digits would each run
// a range other than the block asked for; an IPv6 prefix that ends inside a byte or a group
// is masked bit by bit like an IPv4 one.
TEST(ParseAddressBlock, FirstAndLastAddressOfTheBlock) {
  struct Row {
    const char* text;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"127.0.1.0/24", "127.0.1.0", "127.0.1.255"},
      {"127.0.1.9/24", "127.0.1.0", "127.0.1.255"},
      {"10.9.8.7/32", "10.9.8.7", "10.9.8.7"},
      {"10.9.8.7/31", "10.9.8.6", "10.9.8.7"},
      {"172.31.200.1/12", "172.16.0.0", "172.31.255.255"},
      {"192.0.2.77/1", "128.0.0.0", "255.255.255.255"},
      {"192.0.2.77/0", "0.0.0.0", "255.255.255.255"},
      {"127.0.1.0/000000024", "127.0.1.0", "127.0.1.255"},
      {"2001:db8::/120", "2001:db8::", "2001:db8::ff"},
      {"2001:DB8::1234/116", "2001:db8::1000", "2001:db8::1fff"},
      {"2001:db8::7/128", "2001:db8::7", "2001:db8::7"},
      {"2001:db8:0:1:ffff::/65", "2001:db8:0:1:8000::", "2001:db8:0:1:ffff:ffff:ffff:ffff"},
      {"2001:db8::1/0", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<AddressBlock> block = ParseAddressBlock(row.text);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->first.Address(), row.first);
    EXPECT_EQ(block->last.Address(), row.last);
  }
}

TEST(ParseAddressBlock, AnythingButAnAddressAndItsBitsIsNoBlock) {
  for (const char* text : {"127.0.1.0/33", "127.0.1.0/", "127.0.1.0/-1", "127.0.1.0/+8", "127.0.1.0/ 24",
                           "127.0.1.0/24x", "127.0.1.0/0000000024", "127.0.1.0/24/8", "127.0.1/24", "010.9.0.1/8",
                           "/24", "localhost/24", "127.0.1.0", "2001:db8::/129", "[2001:db8::]/120", "2001:db8::/",
                           "2001:db8:::/64", "2001:db8::"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseAddressBlock(text));
  }
}

}  // namespace
}  // namespace uvovez::dns
