#include "net/endpoint.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace uvovez::net {
namespace {

// The strict form is what the command line takes; the dotted forms are how settings and
// queries have always been read. Either writes the address back in the usual form.
TEST(Endpoint, AddressesAreReadStrictlyOrAsDottedFormsAndWrittenInTheUsualForm) {
  struct Row {
    const char* text;
    const char* strict;  // what Parse makes of it, nullptr for nothing
    const char* dotted;  // what ParseDotted makes of it
  };
  const Row rows[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"192.0.2.250", "192.0.2.250", "192.0.2.250"},
      {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
      {"127.1", nullptr, "127.0.0.1"},
      {"10.1.2", nullptr, "10.1.0.2"},
      {"0x7f.1", nullptr, "127.0.0.1"},
      {"017.0.0.1", nullptr, "15.0.0.1"},
      {"127.0.0.1 ", nullptr, "127.0.0.1"},
      {"1.2.3.999", nullptr, nullptr},
      {"1.2.3.4.", nullptr, nullptr},
      {" 127.0.0.1", nullptr, nullptr},
      {"localhost", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"::1", "::1", "::1"},
      {"2001:DB8:0:0::7", "2001:db8::7", "2001:db8::7"},
      {"::", "::", "::"},
      {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},  // an IPv4 peer of an IPv6 socket
      {"[::1]", nullptr, nullptr},
      {"::1%lo", nullptr, nullptr},
      {"1::2::3", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.text + "\"");
    const auto strict = Endpoint::Parse(row.text, 79);
    ASSERT_EQ(strict.has_value(), row.strict != nullptr);
    if (strict) {
      EXPECT_EQ(strict->Address(), row.strict);
      EXPECT_EQ(strict->Port(), 79);
      EXPECT_EQ(strict->Family(), std::string(row.text).find(':') == std::string::npos ? AF_INET : AF_INET6);
    }
    const auto dotted = Endpoint::ParseDotted(row.text, 65535);
    ASSERT_EQ(dotted.has_value(), row.dotted != nullptr);
    if (dotted) {
      EXPECT_EQ(dotted->Address(), row.dotted);
      EXPECT_EQ(dotted->Port(), 65535);
    }
  }
  EXPECT_EQ(Endpoint().Address(), "0.0.0.0");
  EXPECT_EQ(Endpoint().Port(), 0);
  EXPECT_EQ(Endpoint::Any(79).Address(), "0.0.0.0");
  EXPECT_EQ(Endpoint::Loopback(79).Address(), "127.0.0.1");
  EXPECT_EQ(Endpoint::AnyIPv6(79).Address(), "::");
  EXPECT_EQ(Endpoint::LoopbackIPv6(79).HostText(), "[::1]");
  EXPECT_EQ(Endpoint::Loopback(79).HostText(), "127.0.0.1");
  EXPECT_EQ(Endpoint::Parse("::ffff:10.1.2.3", 5)->HostText(), "10.1.2.3");
  EXPECT_EQ(Endpoint::Parse("::ffff:10.1.2.3", 5)->Unmapped().Family(), AF_INET);
  EXPECT_EQ(Endpoint::Parse("::ffff:10.1.2.3", 5)->Unmapped().Port(), 5);
  EXPECT_EQ(Endpoint::LoopbackIPv6(79).WithPort(7979).Port(), 7979);
}

// What the socket calls give back is taken only when it is an address this value holds,
// whole: a short length or another family makes none rather than a made-up one.
TEST(Endpoint, SocketAddressesAreTakenWholeOrNotAtAll) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const Endpoint wanted = Endpoint::Loopback(0);
  ASSERT_EQ(::bind(fd, wanted.Sockaddr(), wanted.SockaddrLength()), 0);
  const auto bound = Endpoint::OfSocket(fd);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->Address(), "127.0.0.1");
  EXPECT_GT(bound->Port(), 0) << "the port the kernel chose";
  const auto again = Endpoint::FromSockaddr(bound->Sockaddr(), bound->SockaddrLength());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Port(), bound->Port());
  EXPECT_FALSE(Endpoint::FromSockaddr(bound->Sockaddr(), bound->SockaddrLength() - 1).has_value());
  ::close(fd);

  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&local), sizeof local).has_value());
  const unsigned char bytes[16] = {};
  EXPECT_FALSE(Endpoint::FromBytes(AF_UNIX, bytes, 79).has_value());
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  EXPECT_FALSE(Endpoint::OfSocket(pipeEnds[0]).has_value());
  EXPECT_FALSE(Endpoint::OfSocket(-1).has_value());
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace uvovez::net
