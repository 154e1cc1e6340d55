#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/seams.h"
#include "net/winsock.h"
#include "platform/window.h"
#include "support/dns_server.h"
#include "support/finger_peer.h"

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
    count = WSAGETASYNCBUFLEN(lParam);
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
  int count = -1;  // the reply's low word
};

// Why /etc/hosts cannot back a test that expects "127.0.0.1 localhost" in it, or empty when
// it can. A minimal system may have no hosts file at all.
std::string LocalhostLineProblem() {
  std::ifstream file("/etc/hosts");
  if (!file) return "/etc/hosts is missing";
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    std::string name;
    if (!(fields >> address >> name) || address != "127.0.0.1") continue;
    return name == "localhost" ? "" : "/etc/hosts names 127.0.0.1 " + name + ", not localhost";
  }
  return "/etc/hosts has no line for 127.0.0.1";
}

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns.Ready()) << dns.Problem();
    // Every lookup goes to our own server: never to the machine's resolver.
    server.servers = dns.Address();
    ASSERT_EQ(WSAStartup(kWinsockVersion, nullptr), 0);
  }
  void TearDown() override { WSACleanup(); }

  bool ByName(Asker& asker, const char* name) {
    if (!asker.IsCreated()) asker.Create();
    if (WSAAsyncGetHostByName(asker.Handle(), kSocketMessage, name, asker.area, sizeof asker.area, server) == 0) {
      return false;
    }
    return loop.RunUntil([&] { return asker.replies > 0; }, 10000);
  }
  bool ByAddr(Asker& asker, const char* dotted) {
    if (!asker.IsCreated()) asker.Create();
    const in_addr_t address = inet_addr(dotted);
    if (WSAAsyncGetHostByAddr(asker.Handle(), kSocketMessage, reinterpret_cast<const char*>(&address), 4, AF_INET,
                              asker.area, sizeof asker.area, server) == 0) {
      return false;
    }
    return loop.RunUntil([&] { return asker.replies > 0; }, 10000);
  }

  // Every address, written as the lookup gave them; the asker's own list, as a request has.
  bool Addresses(Asker& asker, const char* name, int family, std::vector<Endpoint>& found) {
    if (!asker.IsCreated()) asker.Create();
    if (AsyncGetHostAddresses(asker.Handle(), kSocketMessage, name, family, found, server) == 0) return false;
    return loop.RunUntil([&] { return asker.replies > 0; }, 10000);
  }
  static std::string Written(const std::vector<Endpoint>& addresses) {
    std::string text;
    for (const Endpoint& address : addresses) text += (text.empty() ? "" : " ") + address.Address();
    return text;
  }

  // DNSTIMEOUT's default.
  LookupServer server{"", 5};
  testing::DnsServer dns{"127.0.0.42 alpha.test\n127.0.0.43 beta.test\n"
                         "127.0.0.1 both.test\n::1 both.test\n::1 six.test\n"
                         "127.0.0.2 two.test\n127.0.0.1 two.test\n"};
  EventLoop loop;
};

TEST_F(LookupTest, NamesAndAddressesFromOurServer) {
  Asker name;
  ASSERT_TRUE(ByName(name, "alpha.test"));
  ASSERT_EQ(name.error, 0);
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
  ASSERT_EQ(address.error, 0);
  EXPECT_STREQ(address.Entry().h_name, "beta.test");
}

// The hosts file answers first, so a server that refuses everything is never asked.
TEST_F(LookupTest, NamesAndAddressesFromHostsFile) {
  if (const std::string problem = LocalhostLineProblem(); !problem.empty()) GTEST_SKIP() << problem;
  testing::StubDnsServer refusing(loop, 5, 0);
  server.servers = refusing.Address();
  Asker name;
  ASSERT_TRUE(ByName(name, "localhost"));
  ASSERT_EQ(name.error, 0);
  EXPECT_EQ(name.FirstAddress(), "127.0.0.1");
  Asker address;
  ASSERT_TRUE(ByAddr(address, "127.0.0.1"));
  ASSERT_EQ(address.error, 0);
  EXPECT_STREQ(address.Entry().h_name, "localhost");
}

// Every address of a name, of both families or of the one asked for, in the order they are
// best tried; a name without an address of the family asked for is told from one that does
// not exist.
TEST_F(LookupTest, EveryAddressOfANameInTheOrderToTryThem) {
  // An address no source address can reach goes last, so where ::1 is down it follows.
  const bool ipv6 = testing::IPv6LoopbackProblem().empty();
  struct Row {
    const char* name;
    int family;
    const char* addresses;
    int error;
  };
  const Row rows[] = {
      {"both.test", AF_UNSPEC, ipv6 ? "::1 127.0.0.1" : "127.0.0.1 ::1", 0},
      {"both.test", AF_INET, "127.0.0.1", 0},
      {"both.test", AF_INET6, "::1", 0},
      {"two.test", AF_UNSPEC, "127.0.0.2 127.0.0.1", 0},
      {"six.test", AF_UNSPEC, "::1", 0},
      {"six.test", AF_INET, "", WSANO_DATA},
      {"alpha.test", AF_INET6, "", WSANO_DATA},
      {"missing.test", AF_UNSPEC, "", WSAHOST_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " family " + std::to_string(row.family));
    Asker asker;
    std::vector<Endpoint> found{Endpoint::Loopback(1)};  // a stale entry must not stay
    ASSERT_TRUE(Addresses(asker, row.name, row.family, found));
    EXPECT_EQ(asker.error, row.error);
    EXPECT_EQ(Written(found), row.addresses);
    EXPECT_EQ(asker.count, static_cast<int>(found.size()));
    for (const Endpoint& address : found) EXPECT_EQ(address.Port(), 0);
  }
}

// The hosts file answers first, so a server that refuses everything is never asked; a
// family that is no address family is refused at once.
TEST_F(LookupTest, AddressesFromTheHostsFileAndABadFamily) {
  Asker asker;
  std::vector<Endpoint> found;
  asker.Create();
  EXPECT_EQ(AsyncGetHostAddresses(asker.Handle(), kSocketMessage, "alpha.test", AF_UNIX, found, server), 0u);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  if (const std::string problem = LocalhostLineProblem(); !problem.empty()) GTEST_SKIP() << problem;
  testing::StubDnsServer refusing(loop, 5, 0);
  server.servers = refusing.Address();
  ASSERT_TRUE(Addresses(asker, "localhost", AF_INET, found));
  ASSERT_EQ(asker.error, 0);
  EXPECT_EQ(Written(found), "127.0.0.1");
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
                                  sizeof abandoned->area, server),
            0u);
  abandoned->Destroy();
  Asker later;
  ASSERT_TRUE(ByName(later, "beta.test"));  // by then the first answer has come and gone
  loop.RunFor(50);
  EXPECT_EQ(abandoned->replies, 0);
  for (unsigned char byte : abandoned->area) ASSERT_EQ(byte, 0xAB);
}

// Likewise for a lookup of every address: the list it was given is the object's, and may
// be gone.
TEST_F(LookupTest, AddressesForADestroyedWindowTouchNothing) {
  auto abandoned = std::make_unique<Asker>();
  ASSERT_TRUE(abandoned->Create());
  std::vector<Endpoint> found{Endpoint::Loopback(7)};
  ASSERT_NE(AsyncGetHostAddresses(abandoned->Handle(), kSocketMessage, "both.test", AF_UNSPEC, found, server), 0u);
  abandoned->Destroy();
  Asker later;
  std::vector<Endpoint> laterFound;
  ASSERT_TRUE(Addresses(later, "beta.test", AF_UNSPEC, laterFound));
  loop.RunFor(50);
  EXPECT_EQ(abandoned->replies, 0);
  EXPECT_EQ(Written(found), "127.0.0.1");
  EXPECT_EQ(found[0].Port(), 7);
}

// A lookup in flight keeps the server it was asked of when the server changes; the next
// lookup goes to the new one.
TEST_F(LookupTest, ChangingTheServerLeavesLookupsInFlightAlone) {
  testing::StubDnsServer slow(loop);
  server.servers = slow.Address();
  Asker first;
  ASSERT_TRUE(first.Create());
  ASSERT_NE(WSAAsyncGetHostByName(first.Handle(), kSocketMessage, "alpha.test", first.area, sizeof first.area, server),
            0u);
  loop.RunFor(20);
  server.servers = dns.Address();
  Asker second;
  ASSERT_TRUE(ByName(second, "beta.test"));
  ASSERT_EQ(second.error, 0);
  EXPECT_EQ(second.FirstAddress(), "127.0.0.43");
  EXPECT_EQ(ResolverChannelCount(), 2) << "the old server's channel waits for its lookup";
  ASSERT_TRUE(loop.RunUntil([&] { return first.replies > 0; }, 10000));
  EXPECT_EQ(first.error, WSAHOST_NOT_FOUND) << "the answer of the server it asked, not a failure of its own";
  EXPECT_TRUE(loop.RunUntil([&] { return ResolverChannelCount() == 1; }, 2000)) << "and then goes";
}

// A reverse lookup tells an address without a name from a server that refused to say or
// is not there at all.
TEST_F(LookupTest, FailedReverseLookupsSayWhy) {
  testing::StubDnsServer refusing(loop, 5, 0);
  const int closed = [] {
    testing::SilentUdpPort port;
    return port.Port();
  }();
  struct Row {
    const char* name;
    std::string server;
    const char* address;
    int error;
  };
  const Row rows[] = {
      {"a name", dns.Address(), "127.0.0.43", 0},
      {"no name", dns.Address(), "127.0.0.99", WSAHOST_NOT_FOUND},
      {"refused", refusing.Address(), "127.0.0.43", WSATRY_AGAIN},
      {"no server", "127.0.0.1:" + std::to_string(closed), "127.0.0.43", WSATRY_AGAIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.servers = row.server;
    Asker asker;
    ASSERT_TRUE(ByAddr(asker, row.address));
    EXPECT_EQ(asker.error, row.error);
  }
}

// An IPv6 address is asked about by its ip6.arpa name, and its entry is of that family with
// the 16 bytes asked about; it used to be refused as a family the lookup did not know.
TEST_F(LookupTest, ReverseLookupOfAnIPv6Address) {
  testing::ScriptedPtrServer named(loop, {{"2001:db8::43", "beta6.test"}}, {});
  server.servers = named.Address();
  Asker asker;
  ASSERT_TRUE(asker.Create());
  in6_addr address{};
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::43", &address), 1);
  const char* bytes = reinterpret_cast<const char*>(&address);
  EXPECT_EQ(WSAAsyncGetHostByAddr(asker.Handle(), kSocketMessage, bytes, 4, AF_INET6, asker.area, sizeof asker.area,
                                  server),
            0u);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT) << "16 bytes or none";
  ASSERT_NE(WSAAsyncGetHostByAddr(asker.Handle(), kSocketMessage, bytes, 16, AF_INET6, asker.area, sizeof asker.area,
                                  server),
            0u);
  ASSERT_TRUE(loop.RunUntil([&] { return asker.replies > 0; }, 10000));
  ASSERT_EQ(asker.error, 0);
  EXPECT_STREQ(asker.Entry().h_name, "beta6.test");
  EXPECT_EQ(asker.Entry().h_addrtype, AF_INET6);
  ASSERT_EQ(asker.Entry().h_length, 16);
  EXPECT_EQ(std::memcmp(asker.Entry().h_addr_list[0], &address, 16), 0);
  EXPECT_EQ(asker.Entry().h_addr_list[1], nullptr);
  EXPECT_EQ(named.Asked(), std::vector<std::string>{"2001:db8::43"});
}

TEST_F(LookupTest, RefusedAtOnceWithoutStartupOrWithInjectedFault) {
  Asker asker;
  asker.Create();
  InjectFault(FaultPoint::Lookup, WSAENOBUFS);
  EXPECT_EQ(WSAAsyncGetHostByName(asker.Handle(), kSocketMessage, "alpha.test", asker.area, sizeof asker.area, server),
            0u);
  EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
  WSACleanup();
  EXPECT_EQ(WSAAsyncGetHostByName(asker.Handle(), kSocketMessage, "alpha.test", asker.area, sizeof asker.area, server),
            0u);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  ASSERT_EQ(WSAStartup(kWinsockVersion, nullptr), 0);
}

}  // namespace
}  // namespace uvovez::net
