#include "client/query.h"

#include <gtest/gtest.h>

namespace uvovez::client {
namespace {

TEST(ParseQuery, HostAfterLastAtAndTheLineBeforeIt) {
  struct Row {
    const char* query;
    bool verbose;
    const char* host;
    const char* line;
    int port;
  };
  const Row rows[] = {
      {"user@host", false, "host", "user", 0},
      {"@host", false, "host", "", 0},
      {"host", false, "host", "", 0},
      {"user@relay@host", false, "host", "user@relay", 0},
      // The long form is "/W", a blank and the user: what servers parse.
      {"user@host", true, "host", "/W user", 0},
      {"@host", true, "host", "/W", 0},
      // Without '@' the whole query is the host, and the prefix is no part of it.
      {"host", true, "host", "/W", 0},
      {"joe@host:7979", false, "host", "joe", 7979},
      {"10.0.0.1:79", false, "10.0.0.1", "", 79},
      // Not a port: left to the lookup, which will fail on it.
      {"joe@host:99999", false, "host:99999", "joe", 0},
      {"joe@host:", false, "host:", "joe", 0},
      {"finger://host/joe", false, "host", "joe", 0},
      {"FINGER://host:8079/joe", false, "host", "joe", 8079},
      {"finger://joe@host", false, "host", "joe", 0},
      {"finger://host", false, "host", "", 0},
      {"finger://host/", true, "host", "/W", 0},
      {"finger://host/j%6Fe", false, "host", "joe", 0},
      // An escaped line end must not smuggle a second line to the server.
      {"finger://host/joe%0D%0Aroot", false, "host", "joe", 0},
      {"joe\r\nroot@host", false, "host", "joe", 0},
      // IPv6: a bare address keeps every colon; brackets let a port follow.
      {"user@::1", false, "::1", "user", 0},
      {"user@[::1]", false, "[::1]", "user", 0},
      {"user@[::1]:7979", false, "[::1]", "user", 7979},
      {"@[2001:db8::1]", false, "[2001:db8::1]", "", 0},
      {"[::1]:7979", true, "[::1]", "/W", 7979},
      {"user@2001:db8::79", false, "2001:db8::79", "user", 0},
      {"finger://[::1]:7979/user", false, "[::1]", "user", 7979},
      {"finger://user@[::1]", false, "[::1]", "user", 0},
      {"user@[::1]:99999", false, "[::1]:99999", "user", 0},
      {"user@[::1]x", false, "[::1]x", "user", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.query) + (row.verbose ? " verbose" : ""));
    const ParsedQuery parsed = ParseQuery(row.query, row.verbose);
    EXPECT_EQ(parsed.host, row.host);
    EXPECT_EQ(parsed.requestLine, row.line);
    EXPECT_EQ(parsed.port, row.port);
  }
}

// The dotted forms inet_addr reads (127.1 is 127.0.0.1) and IPv6 addresses, bare or in
// brackets; digits and dots, or colons and brackets, that make no address fail clearly
// instead of being connected to or asked of a server.
TEST(ClassifyHost, AddressesAreUsedAsTheyAreOrFailClearly) {
  struct Row {
    const char* host;
    HostKind kind;
    const char* address;  // for an Address
  };
  const Row rows[] = {
      {"192.0.2.7", HostKind::Address, "192.0.2.7"},
      {"127.0.0.1", HostKind::Address, "127.0.0.1"},
      {"127.1", HostKind::Address, "127.0.0.1"},
      {"1.2.3", HostKind::Address, "1.2.0.3"},
      {"::1", HostKind::Address, "::1"},
      {"[::1]", HostKind::Address, "::1"},
      {"[2001:DB8::1]", HostKind::Address, "2001:db8::1"},
      {"[::ffff:127.0.0.1]", HostKind::Address, "127.0.0.1"},
      {"3com.example", HostKind::Name, nullptr},
      {"example.org", HostKind::Name, nullptr},
      {"", HostKind::BadAddress, nullptr},
      {"0.0.0.0", HostKind::BadAddress, nullptr},
      {"1.2.3.999", HostKind::BadAddress, nullptr},
      {"255.255.255.255.1", HostKind::BadAddress, nullptr},
      {"::", HostKind::BadAddress, nullptr},
      {"[::]", HostKind::BadAddress, nullptr},
      {"[127.0.0.1]", HostKind::BadAddress, nullptr},
      {"[example.org]", HostKind::BadAddress, nullptr},
      {"[::1", HostKind::BadAddress, nullptr},
      {"[::1]:99999", HostKind::BadAddress, nullptr},
      {"::1]", HostKind::BadAddress, nullptr},
      {"host:", HostKind::BadAddress, nullptr},
      {"fe80::1%lo", HostKind::BadAddress, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    net::Endpoint address = net::Endpoint::Loopback(79);
    EXPECT_EQ(ClassifyHost(row.host, address), row.kind);
    EXPECT_EQ(address.Address(), row.address != nullptr ? row.address : "0.0.0.0");
    EXPECT_EQ(address.Port(), 0);
  }
}

}  // namespace
}  // namespace uvovez::client
