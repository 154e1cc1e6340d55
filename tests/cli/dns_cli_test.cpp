#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "cli/cli_fixture.h"
#include "support/dns_server.h"

namespace uvovez::cli {
namespace {

using namespace testing_support;

// Why ::1 cannot be used here, or empty when it can.
std::string IPv6LoopbackProblem() {
  std::ifstream interfaces("/proc/net/if_inet6");
  for (std::string line; std::getline(interfaces, line);) {
    if (line.starts_with("00000000000000000000000000000001")) return {};
  }
  return "no ::1 on this machine's loopback (/proc/net/if_inet6)";
}

// Makes the file at path this process's /etc/hosts, in a mount namespace of its own, so
// that the machine's file is left alone. Root only.
bool BindOverHostsFile(const std::string& path) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

std::string HostsFileBindProblem(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(BindOverHostsFile(path) ? 0 : 1);
  int status = 1;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "a hosts file of the test's own cannot be put over /etc/hosts (a mount namespace takes root)";
}

const char* const kIPv6Names = "2001:db8::1 one.test\n2001:db8::a ten.test\n2001:db8::f fifteen.test\n"
                               "2001:db8:0:1:: next.test\n";

class DnsCliTest : public FingerCliTest {
 protected:
  void SetUp() override { ASSERT_TRUE(dns.Ready()) << dns.Problem(); }
  Outcome Dns(std::vector<std::string> args) {
    args.insert(args.begin(), {"--server", dns.Address()});
    return Run(args, false, "dns");
  }
  // An IPv6 block, or a range that crosses into the next /64, of kIPv6Names at the server:
  // the file of an IPv4 run, byte for byte, whatever --parallel is.
  void ExpectIPv6Files(const std::string& server) {
    const std::string block =
        "2001:db8::: Error 11001\r\n2001:db8::1: one.test\r\n2001:db8::2: Error 11001\r\n"
        "2001:db8::3: Error 11001\r\n2001:db8::4: Error 11001\r\n2001:db8::5: Error 11001\r\n"
        "2001:db8::6: Error 11001\r\n2001:db8::7: Error 11001\r\n2001:db8::8: Error 11001\r\n"
        "2001:db8::9: Error 11001\r\n2001:db8::a: ten.test\r\n2001:db8::b: Error 11001\r\n"
        "2001:db8::c: Error 11001\r\n2001:db8::d: Error 11001\r\n2001:db8::e: Error 11001\r\n"
        "2001:db8::f: fifteen.test\r\n";
    const std::string across =
        "2001:db8::ffff:ffff:ffff:fffe: Error 11001\r\n2001:db8::ffff:ffff:ffff:ffff: Error 11001\r\n"
        "2001:db8:0:1::: next.test\r\n2001:db8:0:1::1: Error 11001\r\n";
    struct Row {
      const char* name;
      std::vector<std::string> range;
      const std::string& file;
    };
    const Row rows[] = {
        {"a block", {"2001:db8::/124"}, block},
        {"across a /64", {"2001:db8::ffff:ffff:ffff:fffe", "2001:DB8:0:1:0:0:0:1"}, across},
    };
    for (const Row& row : rows) {
      for (const char* parallel : {"1", "64"}) {
        SCOPED_TRACE(std::string(row.name) + ", --parallel " + parallel);
        std::vector<std::string> args = {"--server", server, "--parallel", parallel};
        args.insert(args.end(), row.range.begin(), row.range.end());
        args.push_back(files.PathOf("out.txt"));
        const Outcome outcome = Dns(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(files.ReadFile("out.txt").value_or(""), row.file);
      }
    }
  }

  uvovez::testing::DnsServer dns{"127.0.1.250 alpha.test\n127.0.1.252 gamma.test\n127.0.1.255 omega.test\n" +
                                 std::string(kIPv6Names)};
  uvovez::testing::Sandbox files;
};

TEST_F(DnsCliTest, RangesAndBlocksIntoTheFile) {
  const std::string six = "127.0.1.250: alpha.test\r\n127.0.1.251: Error 11001\r\n127.0.1.252: gamma.test\r\n"
                          "127.0.1.253: Error 11001\r\n127.0.1.254: Error 11001\r\n127.0.1.255: omega.test\r\n";
  Outcome outcome = Dns({"127.0.1.250", "127.0.1.255", files.PathOf("range.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("range.txt").value_or(""), six);
  EXPECT_NE(outcome.err.find("dns: 6 of 6 addresses"), std::string::npos) << outcome.err;

  // - is standard output, as for batch: the file's bytes, no file named "-".
  outcome = Dns({"127.0.1.250", "127.0.1.255", "-"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, six);

  outcome = Dns({"--parallel", "16", "127.0.1.248/29", files.PathOf("block.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("block.txt").value_or(""), "127.0.1.248: Error 11001\r\n127.0.1.249: Error 11001\r\n" + six);
}

// IPv6 ranges ask the ip6.arpa questions. They used to be refused as no IPv4 address, or
// to crash.
TEST_F(DnsCliTest, IPv6BlocksAndRangesIntoTheFile) { ExpectIPv6Files(dns.Address()); }

// The server asked may be on IPv6 itself ("[::1]:PORT").
TEST_F(DnsCliTest, IPv6RangesOfAServerOnIPv6) {
  if (const std::string problem = IPv6LoopbackProblem(); !problem.empty()) GTEST_SKIP() << problem;
  uvovez::testing::DnsServer overIPv6(kIPv6Names, "::1");
  ASSERT_TRUE(overIPv6.Ready()) << overIPv6.Problem();
  ExpectIPv6Files(overIPv6.Address());
}

// The hosts file is read before DNS is asked, for an IPv6 address as for an IPv4 one: its
// IPv6 lines used to be passed over.
TEST_F(DnsCliTest, IPv6NamesFromTheHostsFileFirst) {
  files.WriteFile("hosts", "127.0.0.1 localhost\n2001:db8::7:1 one.hosts.test\n");
  const std::string hosts = files.PathOf("hosts");
  if (const std::string problem = HostsFileBindProblem(hosts); !problem.empty()) GTEST_SKIP() << problem;
  uvovez::testing::ScriptedPtrServer server(
      loop, {{"2001:db8::7:1", "one.dns.test"}, {"2001:db8::7:2", "two.dns.test"}}, {});
  inChild = [hosts] {
    if (!BindOverHostsFile(hosts)) ::_exit(126);
  };
  const Outcome outcome =
      Dns({"--server", server.Address(), "2001:db8::7:1", "2001:db8::7:3", files.PathOf("out.txt")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""),
            "2001:db8::7:1: one.hosts.test\r\n2001:db8::7:2: two.dns.test\r\n2001:db8::7:3: Error 11001\r\n");
  EXPECT_EQ(server.Asked(), (std::vector<std::string>{"2001:db8::7:2", "2001:db8::7:3"})) << "the hosts file answered";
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

  outcome = Dns({"--server", server.Address(), "127.0.9.1", "127.0.9.3", "/dev/full"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("\nuvovez-cli dns: cannot write /dev/full: No space left on device\n"), std::string::npos)
      << outcome.err;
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
    EXPECT_NE(outcome.err.find("uvovez-cli dns: The DNSSERVER setting is wrong: " + value + " is not a server address such as"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "kept\n");
  }
}

TEST_F(DnsCliTest, WhatCannotRunSaysWhy) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string problem;
  };
  const Row rows[] = {
      {{"127.0.1.250", "127.0.1.255", files.PathOf("no/dir/out.txt")}, 1,
       "uvovez-cli dns: cannot create " + files.PathOf("no/dir/out.txt") + ": No such file or directory\n"},
      {{"127.0.1.250", "127.0.1", files.PathOf("out.txt")}, 2, "END: 127.0.1 is not an IPv4 address"},
      {{"10.9.0.0", "10.9.0.2555", files.PathOf("out.txt")}, 2, "END: 10.9.0.2555 is not an IPv4 address"},
      {{"10.9.0.0/24", "10.9.0.5", files.PathOf("out.txt")}, 2, "START: 10.9.0.0/24 is not an IPv4 address"},
      {{"010.9.0.1", "10.9.0.5", files.PathOf("out.txt")}, 2, "START: 010.9.0.1 is not an IPv4 address"},
      {{"127.0.1.0/33", files.PathOf("out.txt")}, 2, "0 to 32 bits"},
      {{"2001:db8::/129", files.PathOf("out.txt")}, 2, "an IPv6 block is an address, '/' and 0 to 128 bits"},
      {{"2001:db8::/103", files.PathOf("out.txt")}, 2,
       "2001:db8:: to 2001:db8::1ff:ffff is more than 16777216 addresses, the most one run looks up"},
      {{"2001:db8::/64", files.PathOf("out.txt")}, 2, "is more than 16777216 addresses"},
      {{"2001:db8::1", "2001:db8:1::1", files.PathOf("out.txt")}, 2, "is more than 16777216 addresses"},
      {{"2001:db8::5", "2001:db8::4", files.PathOf("out.txt")}, 2, "the last address comes before the first"},
      {{"::ffff:127.0.0.0/120", files.PathOf("out.txt")}, 2, "takes in IPv4-mapped addresses"},
      {{"2001:db8::1", "127.0.0.1", files.PathOf("out.txt")}, 2, "END: 127.0.0.1 is not an IPv6 address"},
      {{"2001:db8::1x", "2001:db8::2", files.PathOf("out.txt")}, 2, "START: 2001:db8::1x is not an IPv6 address"},
      {{"127.0.0.1", "::1", files.PathOf("out.txt")}, 2, "END: ::1 is not an IPv4 address"},
      {{"--parallel", "0", "127.0.1.0/24", files.PathOf("out.txt")}, 2, "1 to 128"},
      {{"127.0.1.250"}, 2, "wants START END OUTPUT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.problem);
    const Outcome outcome = Dns(row.args);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_NE(outcome.err.find(row.problem), std::string::npos) << outcome.err;
    EXPECT_FALSE(files.Exists("out.txt")) << "nothing ran";
  }
}

}  // namespace
}  // namespace uvovez::cli
