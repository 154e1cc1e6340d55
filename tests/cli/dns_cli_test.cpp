#include <gtest/gtest.h>
#include <signal.h>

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
    args.insert(args.begin(), {"--server", dns.Address()});
    return Run(args, false, "dns");
  }
  uvovez::testing::DnsServer dns{"127.0.1.250 alpha.test\n127.0.1.252 gamma.test\n127.0.1.255 omega.test\n"};
  uvovez::testing::Sandbox files;
};

TEST_F(DnsCliTest, RangesAndBlocksIntoTheFile) {
  const std::string six = "127.0.1.250: alpha.test\r\n127.0.1.251: Error 11001\r\n127.0.1.252: gamma.test\r\n"
                          "127.0.1.253: Error 11001\r\n127.0.1.254: Error 11001\r\n127.0.1.255: omega.test\r\n";
  Outcome outcome = Dns({"127.0.1.250", "127.0.1.255", files.PathOf("range.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("range.txt").value_or(""), six);
  EXPECT_NE(outcome.err.find("dns: 6 of 6 addresses"), std::string::npos) << outcome.err;

  outcome = Dns({"--parallel", "16", "127.0.1.248/29", files.PathOf("block.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("block.txt").value_or(""), "127.0.1.248: Error 11001\r\n127.0.1.249: Error 11001\r\n" + six);
}

// 0 only when every lookup was answered, an address without a name (no such name, or no
// PTR record) being an answer; a refusal makes it 3 once the range is done, with the count
// on standard error. Every run used to end with 0.
TEST_F(DnsCliTest, ExitStatusSaysWhetherEveryLookupWasAnswered) {
  uvovez::testing::ScriptedPtrServer server(loop, {{"127.0.9.1", "one.test"}}, {});
  server.AnswerWith("127.0.9.3", {});
  const std::string answered =
      "127.0.9.1: one.test\r\n127.0.9.2: Error 11001\r\n127.0.9.3: No data of record type found\r\n";
  Outcome outcome = Dns({"--server", server.Address(), "127.0.9.1", "127.0.9.3", files.PathOf("answered.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("answered.txt").value_or(""), answered);
  EXPECT_EQ(outcome.err.find("failed"), std::string::npos) << outcome.err;

  server.Refuse("127.0.9.4");
  outcome = Dns({"--server", server.Address(), "127.0.9.1", "127.0.9.4", files.PathOf("refused.txt")});
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_EQ(files.ReadFile("refused.txt").value_or(""), answered + "127.0.9.4: Error 11002\r\n");
  EXPECT_NE(outcome.err.find("uvovez-cli dns: 1 of 4 lookups failed\n"), std::string::npos) << outcome.err;
}

// A server that does not answer costs --timeout or DNSTIMEOUT an address, two questions in
// all, and the run says where it stands at once. It used to cost c-ares' own 75 seconds
// and four questions an address, with nothing shown before the first answer.
TEST_F(DnsCliTest, ASilentServerCostsTheTimeoutAndTheRunShowsAtOnce) {
  constexpr int kNever = 3600000;
  struct Row {
    const char* name;
    std::vector<std::string> options;
    const char* settings;
  };
  const Row rows[] = {
      {"--timeout, over the setting", {"--timeout", "1"}, "[SETUP]\nDNSTIMEOUT=600\n"},
      {"DNSTIMEOUT", {}, "[SETUP]\nDNSTIMEOUT=1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uvovez::testing::ScriptedPtrServer silent(loop, {}, {{"127.0.9.1", kNever}, {"127.0.9.2", kNever}});
    config.WriteFile("DIZOVODA.INI", row.settings);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"--server", silent.Address(), "--parallel", "2", "127.0.9.1", "127.0.9.2",
                             files.PathOf("out.txt")});
    const Outcome outcome = Dns(args);
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "127.0.9.1: Error 11002\r\n127.0.9.2: Error 11002\r\n");
    EXPECT_EQ(silent.Asked().size(), 4u) << "each address asked twice";
    EXPECT_TRUE(outcome.err.starts_with("dns: 0 of 2 addresses")) << outcome.err;
  }
}

// Ctrl+C writes every answer that came, in order, also those held back behind an address
// still unanswered (it used to write none of them), and leaves the count of lines written
// on standard error (on a terminal it used to erase the progress and leave nothing). Four
// in flight: once the last address is asked, the answers of 2 to 17 are in, and 1, 18, 19
// and 20 never come.
TEST_F(DnsCliTest, InterruptWritesEveryAnswerThatCameAndSaysHowMany) {
  constexpr int kNever = 3600000;
  std::string expected = "127.0.7.2: two.test\r\n";
  for (int last = 3; last <= 17; ++last) expected += "127.0.7." + std::to_string(last) + ": Error 11001\r\n";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "into a pipe");
    uvovez::testing::ScriptedPtrServer server(
        loop, {{"127.0.7.2", "two.test"}},
        {{"127.0.7.1", kNever}, {"127.0.7.18", kNever}, {"127.0.7.19", kNever}, {"127.0.7.20", kNever}});
    bool interrupted = false;
    duringRun = [&](pid_t child) {
      if (interrupted || server.Asked().empty() || server.Asked().back() != "127.0.7.20") return;
      interrupted = true;
      ::kill(child, SIGINT);
    };
    errorsToTerminal = terminal;
    const Outcome outcome = Run({"--server", server.Address(), "--parallel", "4", "--timeout", "600", "127.0.7.1",
                                 "127.0.7.20", files.PathOf("out.txt")},
                                terminal, "dns");
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_EQ(files.ReadFile("out.txt").value_or(""), expected);
    if (!terminal) {
      EXPECT_NE(outcome.err.find("\ndns: 16 of 20 addresses"), std::string::npos) << outcome.err;
      continue;
    }
    const std::size_t lastBar = outcome.out.rfind("\r[");
    ASSERT_NE(lastBar, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("] 16 of 20 addresses", lastBar), std::string::npos) << outcome.out;
    // The bar clears what a longer one left after it; nothing erases the line afterwards.
    EXPECT_EQ(outcome.out.find("\r\033[K", lastBar), std::string::npos) << "the count is not erased";
  }
}

// A DNSSERVER setting that is no server address is named before the run, which then does
// not start and leaves the file alone. A port of 99999 used to run and end with 0, and
// "garbage" to empty the file and stop with "Network not ready for connections".
TEST_F(DnsCliTest, AWrongServerSettingIsNamedBeforeTheRun) {
  for (const std::string value : {"127.0.0.1:99999", "garbage", "127.0.0.1:53,x"}) {
    SCOPED_TRACE(value);
    config.WriteFile("DIZOVODA.INI", "[SETUP]\nDNSSERVER=" + value + "\n");
    files.WriteFile("out.txt", "kept\n");
    const Outcome outcome = Run({"127.0.1.250", "127.0.1.255", files.PathOf("out.txt")}, false, "dns");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("The DNSSERVER setting is wrong: " + value + " is not a server address such as"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "kept\n");
  }
}

TEST_F(DnsCliTest, WhatCannotRunSaysWhy) {
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* problem;
  };
  const Row rows[] = {
      {{"127.0.1.250", "127.0.1.255", files.PathOf("no/dir/out.txt")}, 1, "Could not open output file!"},
      {{"127.0.1.250", "127.0.1", files.PathOf("out.txt")}, 2, "END: 127.0.1 is not an IPv4 address"},
      {{"10.9.0.0", "10.9.0.2555", files.PathOf("out.txt")}, 2, "END: 10.9.0.2555 is not an IPv4 address"},
      {{"10.9.0.0/24", "10.9.0.5", files.PathOf("out.txt")}, 2, "START: 10.9.0.0/24 is not an IPv4 address"},
      {{"010.9.0.1", "10.9.0.5", files.PathOf("out.txt")}, 2, "START: 010.9.0.1 is not an IPv4 address"},
      {{"127.0.1.0/33", files.PathOf("out.txt")}, 2, "0 to 32 bits"},
      {{"--parallel", "0", "127.0.1.0/24", files.PathOf("out.txt")}, 2, "1 to 128"},
      {{"127.0.1.250"}, 2, "wants START END OUTPUT"},
  };
  for (const Row& row : rows) {
    const Outcome outcome = Dns(row.args);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_NE(outcome.err.find(row.problem), std::string::npos) << outcome.err;
    EXPECT_FALSE(files.Exists("out.txt")) << "nothing ran";
  }
}

}  // namespace
}  // namespace uvovez::cli
