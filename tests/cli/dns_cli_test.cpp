/*
 * Runs the dns command against a private DNS server that knows three names, and checks the output
 * file, the summary on standard error and the exit status, both for lookups that run and for
 * arguments that are refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_fixture.h"
#include "support/dns_server.h"

namespace uvovez::cli {
namespace {

using namespace testing_support;

class DnsCliTest : public FingerCliTest {
 protected:
  void SetUp() override { ASSERT_TRUE(dns.Ready()) << dns.Problem(); }
  Outcome Dns(std::vector<std::string> args) {
    // The server option goes in front, so each test's own arguments keep their order behind it.
    args.insert(args.begin(), {"--server", dns.Address()});
    return Run(args, false, "dns");
  }
  uvovez::testing::DnsServer dns{"127.0.1.250 alpha.test\n127.0.1.252 gamma.test\n127.0.1.255 omega.test\n"};
  uvovez::testing::Sandbox files;
};

TEST_F(DnsCliTest, RangesAndBlocksIntoTheFile) {
  // Only 250, 252 and 255 have a name in the fixture's table; the other three still get a line,
  // and the run still exits 0.
  const std::string six = "127.0.1.250: alpha.test\r\n127.0.1.251: Error 11001\r\n127.0.1.252: gamma.test\r\n"
                          "127.0.1.253: Error 11001\r\n127.0.1.254: Error 11001\r\n127.0.1.255: omega.test\r\n";
  Outcome outcome = Dns({"127.0.1.250", "127.0.1.255", files.PathOf("range.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("range.txt").value_or(""), six);
  EXPECT_NE(outcome.err.find("dns: 6 of 6 addresses"), std::string::npos) << outcome.err;

  // A /29 holds 8 addresses, 248 to 255, so the file is two nameless lines and then the same six.
  // With 16 lookups allowed at once, the lines must still come in address order.
  outcome = Dns({"--parallel", "16", "127.0.1.248/29", files.PathOf("block.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("block.txt").value_or(""), "127.0.1.248: Error 11001\r\n127.0.1.249: Error 11001\r\n" + six);
}

TEST_F(DnsCliTest, WhatCannotRunSaysWhy) {
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* problem;
  };
  // Status 2 goes with arguments that are wrong in themselves, 1 with a well-formed run whose
  // output file cannot be opened.
  const Row rows[] = {
      {{"127.0.1.250", "127.0.1.255", files.PathOf("no/dir/out.txt")}, 1, "Could not open output file!"},
      {{"127.0.1.250", "127.0.1", files.PathOf("out.txt")}, 2, "four octets"},
      {{"127.0.1.0/33", files.PathOf("out.txt")}, 2, "0 to 32 bits"},
      {{"--parallel", "0", "127.0.1.0/24", files.PathOf("out.txt")}, 2, "1 to 128"},
      {{"127.0.1.250"}, 2, "wants START END OUTPUT"},
  };
  for (const Row& row : rows) {
    const Outcome outcome = Dns(row.args);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_NE(outcome.err.find(row.problem), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace uvovez::cli
