#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/winsock.h"
#include "platform/window.h"
#include "settings/keys.h"
#include "support/dns_server.h"
#include "support/sandbox.h"

namespace uvovez::net {
namespace {

using platform::EventLoop;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

// One lookup's window with its own aligned 1024-byte area, as a request has.
class Asker : public platform::Window {
 public:
  Asker() { std::memset(area, 0xAB, sizeof area); }
  LRESULT HandleMessage(UINT message, WPARAM, LPARAM lParam) override {
    if (message != kSocketMessage) return 0;
    ++replies;
    error = WSAGETASYNCERROR(lParam);
    return 0;
  }
  const hostent& Entry() const { return *reinterpret_cast<const hostent*>(area); }
  std::string FirstAddress() const {
    in_addr address;
    std::memcpy(&address, Entry().h_addr_list[0], 4);
    return inet_ntoa(address);
  }
  alignas(hostent) char area[1024];
  int replies = 0;
  int error = -1;
};

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns.Ready()) << dns.Problem();
    // Every lookup goes to our own server: never to the machine's resolver.
    ASSERT_TRUE(settings::WriteText(settings::kDnsServer, dns.Address()));
    ASSERT_EQ(WSAStartup(0x0101, nullptr), 0);
  }
  void TearDown() override { WSACleanup(); }

  bool ByName(Asker& asker, const char* name) {
    if (!asker.IsCreated()) asker.Create();
    if (WSAAsyncGetHostByName(asker.Handle(), kSocketMessage, name, asker.area, sizeof asker.area) == 0) return false;
    return loop.RunUntil([&] { return asker.replies > 0; }, 10000);
  }
  bool ByAddr(Asker& asker, const char* dotted) {
    if (!asker.IsCreated()) asker.Create();
    const in_addr_t address = inet_addr(dotted);
    if (WSAAsyncGetHostByAddr(asker.Handle(), kSocketMessage, reinterpret_cast<const char*>(&address), 4, AF_INET,
                              asker.area, sizeof asker.area) == 0) {
      return false;
    }
    return loop.RunUntil([&] { return asker.replies > 0; }, 10000);
  }

  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  testing::DnsServer dns{"127.0.0.42 alpha.test\n127.0.0.43 beta.test\n"};
  EventLoop loop;
};

TEST_F(LookupTest, NamesAndAddressesFromOurServer) {
  Asker name;
  ASSERT_TRUE(ByName(name, "alpha.test"));
  EXPECT_EQ(name.error, 0);
  EXPECT_STREQ(name.Entry().h_name, "alpha.test");
  EXPECT_EQ(name.FirstAddress(), "127.0.0.42");
  EXPECT_EQ(name.Entry().h_addr_list[1], nullptr);
  // Every pointer of the entry lies inside the caller's area.
  const char* begin = name.area;
  const char* end = name.area + sizeof name.area;
  EXPECT_TRUE(name.Entry().h_name >= begin && name.Entry().h_name < end);
  EXPECT_TRUE(name.Entry().h_addr_list[0] >= begin && name.Entry().h_addr_list[0] < end);

  Asker address;
  ASSERT_TRUE(ByAddr(address, "127.0.0.43"));
  EXPECT_EQ(address.error, 0);
  EXPECT_STREQ(address.Entry().h_name, "beta.test");
}

TEST_F(LookupTest, NamesAndAddressesFromHostsFile) {
  Asker name;
  ASSERT_TRUE(ByName(name, "localhost"));
  EXPECT_EQ(name.error, 0);
  EXPECT_EQ(name.FirstAddress(), "127.0.0.1");
  Asker address;
  ASSERT_TRUE(ByAddr(address, "127.0.0.1"));
  EXPECT_EQ(address.error, 0);
  EXPECT_STREQ(address.Entry().h_name, "localhost");
}

TEST_F(LookupTest, UnknownNameGivesHostNotFound) {
  Asker name;
  ASSERT_TRUE(ByName(name, "missing.test"));
  EXPECT_EQ(name.error, WSAHOST_NOT_FOUND);
}

// The late reply of an abandoned lookup must neither reach a window nor write into an
// area that its owner may have freed.
TEST_F(LookupTest, ReplyForDestroyedWindowTouchesNothing) {
  auto abandoned = std::make_unique<Asker>();
  ASSERT_TRUE(abandoned->Create());
  ASSERT_NE(WSAAsyncGetHostByName(abandoned->Handle(), kSocketMessage, "alpha.test", abandoned->area,
                                  sizeof abandoned->area),
            0u);
  abandoned->Destroy();
  Asker later;
  ASSERT_TRUE(ByName(later, "beta.test"));  // by then the first answer has come and gone
  loop.RunFor(50);
  EXPECT_EQ(abandoned->replies, 0);
  for (unsigned char byte : abandoned->area) ASSERT_EQ(byte, 0xAB);
}

TEST_F(LookupTest, RefusedAtOnceWithoutStartupOrWithInjectedFault) {
  Asker asker;
  asker.Create();
  InjectFault(FaultPoint::Lookup, WSAENOBUFS);
  EXPECT_EQ(WSAAsyncGetHostByName(asker.Handle(), kSocketMessage, "alpha.test", asker.area, sizeof asker.area), 0u);
  EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
  WSACleanup();
  EXPECT_EQ(WSAAsyncGetHostByName(asker.Handle(), kSocketMessage, "alpha.test", asker.area, sizeof asker.area), 0u);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  ASSERT_EQ(WSAStartup(0x0101, nullptr), 0);
}

}  // namespace
}  // namespace uvovez::net
