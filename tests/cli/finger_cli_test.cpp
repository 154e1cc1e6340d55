#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/daemon_cli_fixture.h"
#include "support/burst.h"
#include "support/dns_server.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"

namespace uvovez::cli {
namespace {

using testing::FingerPeer;
using testing::PeerScript;
using namespace testing_support;

TEST_F(FingerCliTest, PrintsEachBlockAndExitsZeroWhenAllComplete) {
  FingerPeer peer({std::string("Login: joe\x1b]0;owned\x07\r\n", 23)});
  const Outcome outcome = Run({"-p", std::to_string(peer.Port()), "joe@127.0.0.1", "@127.0.0.1"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string dashes(50, '-');
  const std::string reply("Login: joe\x1b]0;owned\x07\n", 22);
  EXPECT_NE(outcome.out.find(dashes + "\njoe@127.0.0.1\n" + dashes + "\n" + reply + "\n"), std::string::npos)
      << "into a pipe only the line ends change";
  EXPECT_NE(outcome.out.find("\n@127.0.0.1\n"), std::string::npos);
  ASSERT_EQ(peer.Requests().size(), 2u);
}

TEST_F(FingerCliTest, OnATerminalControlCharactersAreEscaped) {
  FingerPeer peer({"\x1b[2Jgone\r\n"});
  const Outcome outcome = Run({"-p", std::to_string(peer.Port()), "joe@127.0.0.1"}, true);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("^[[2Jgone"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos);
}

// Standard output has the line ends Linux tools split on (grep 'x$' finds a line ending in
// x), into a pipe and on a terminal alike; --raw has every byte as it came, the block's
// own CR LF too, and escapes nothing even on a terminal.
TEST_F(FingerCliTest, StandardOutputHasLfLineEndsAndRawHasTheBytesAsTheyCame) {
  struct Row {
    const char* name;
    std::string reply;
    std::string piped;     // the reply's part of the block, into a pipe
    std::string terminal;  // and on a terminal
  };
  const Row rows[] = {
      {"CR LF", "a x\r\nb x\r\n", "a x\nb x\n", "a x\nb x\n"},
      {"CR CR LF and no end", "a x\r\r\nb x", "a x\nb x", "a x\nb x"},
      {"a lone CR", "a\rx\n", "a\rx\n", "a^Mx\n"},
      {"an escape and a bare LF", "\x1b[2Jx\ny", "\x1b[2Jx\ny", "^[[2Jx\ny"},
  };
  // The terminal's own CR before each LF would hide what the program wrote.
  inChild = [] {
    termios mode{};
    ::tcgetattr(STDOUT_FILENO, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
  };
  const std::string dashes(50, '-');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FingerPeer peer({row.reply});
    const std::vector<std::string> args = {"-p", std::to_string(peer.Port()), "joe@127.0.0.1"};
    const std::string heading = dashes + "\njoe@127.0.0.1\n" + dashes + "\n";
    const std::string raw = dashes + "\r\njoe@127.0.0.1\r\n" + dashes + "\r\n" + row.reply + "\r\n";
    EXPECT_EQ(Run(args).out, heading + row.piped + "\n");
    EXPECT_EQ(Run(args, true).out, heading + row.terminal + "\n");
    std::vector<std::string> rawArgs = args;
    rawArgs.insert(rawArgs.begin(), "--raw");
    EXPECT_EQ(Run(rawArgs).out, raw);
    EXPECT_EQ(Run(rawArgs, true).out, raw);
  }
}

// Each failure is said as a Linux tool says it: the program and command, the query, and
// the reason in the system's words, never a WinSock number.
TEST_F(FingerCliTest, FailuresGoToStandardErrorAndTheStatusIsOne) {
  testing::DnsServer dns("127.0.0.1 known.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDNSSERVER=" + dns.Address() + "\n");
  FingerPeer peer({"fine"});
  const std::string closed = "no@127.0.0.1:" + std::to_string(FingerPeer().Port());
  Outcome outcome = Run({"-p", std::to_string(peer.Port()), "ok@known.test", closed});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "uvovez-cli finger: " + closed + ": connection refused\n");
  EXPECT_NE(outcome.out.find("fine"), std::string::npos);

  outcome = Run({"joe@nonexistent.invalid"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "uvovez-cli finger: joe@nonexistent.invalid: unknown host\n");
}

// More queries than slots: the rest wait for a slot instead of being dropped.
TEST_F(FingerCliTest, QueriesBeyondTheSlotsWaitTheirTurn) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=2\n");
  FingerPeer peer({"hi"});
  std::vector<std::string> args = {"-p", std::to_string(peer.Port())};
  for (int i = 0; i < 7; ++i) args.push_back("u" + std::to_string(i) + "@127.0.0.1");
  const Outcome outcome = Run(args);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(peer.Accepted(), 7);
}

// With one slot, the second query can start only once the first has let its slot go:
// a completion that tells the run before it frees the slot leaves the second waiting for good.
TEST_F(FingerCliTest, OneSlotRunsTheQueriesOneAfterTheOther) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=1\n");
  FingerPeer peer({"hi\r\n"});
  const Outcome outcome = Run({"-p", std::to_string(peer.Port()), "a@127.0.0.1", "b@127.0.0.1"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(peer.Requests(), (std::vector<std::string>{"a\r\n", "b\r\n"}));
  const std::size_t first = outcome.out.find("\na@127.0.0.1\n");
  const std::size_t second = outcome.out.find("\nb@127.0.0.1\n");
  ASSERT_NE(second, std::string::npos) << outcome.out;
  EXPECT_LT(first, second);
}

TEST_F(FingerCliTest, VerboseAndTimeOutOptionsDoNotTouchTheSettingsFile) {
  FingerPeer peer({"hi"});
  testing::BlackHole hole;
  Outcome outcome = Run({"-v", "-p", std::to_string(peer.Port()), "joe@127.0.0.1"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(peer.Requests().at(0), "/W joe\r\n");
  EXPECT_FALSE(config.Exists("DIZOVODA.INI"));

  outcome = Run({"-t", "1", "joe@127.0.0.1:" + std::to_string(hole.Port())});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "uvovez-cli finger: joe@127.0.0.1:" + std::to_string(hole.Port()) + ": timed out\n");
}

// Queries as users give them: pasted with blanks, starting with '-', in the short dotted
// forms; a query too long for a request is refused whole, never cut into another one.
TEST_F(FingerCliTest, QueriesAreTakenAsTheUserMeansThem) {
  FingerPeer peer({"hi"});
  const std::string tooLong = std::string(250, 'u') + "@fingerhost.test.invalid";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* sent;     // what the server got; nullptr: no connection
    const char* problem;  // on standard error
  };
  const Row rows[] = {
      {"blanks around", {" joe@127.0.0.1\t"}, 0, "joe\r\n", nullptr},
      {"a short dotted address", {"joe@127.1"}, 0, "joe\r\n", nullptr},
      {"-- ends the options", {"--", "-joe@127.0.0.1"}, 0, "-joe\r\n", nullptr},
      {"too long", {tooLong}, 1, nullptr, "...: query too long: at most 254 characters"},
      {"too long with -v", {"-v", std::string(244, 'u') + "@127.0.0.1"}, 1, nullptr,
       "...: query too long: at most 252 characters"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = peer.Accepted();
    std::vector<std::string> args = {"-p", std::to_string(peer.Port())};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, row.status) << outcome.err;
    if (row.sent != nullptr) {
      ASSERT_EQ(peer.Accepted(), before + 1);
      EXPECT_EQ(peer.Requests().back(), row.sent);
    } else {
      EXPECT_EQ(peer.Accepted(), before) << "nothing is sent";
    }
    if (row.problem != nullptr) {
      EXPECT_NE(outcome.err.find(row.problem), std::string::npos) << outcome.err;
    }
  }
}

// Exit status 0 only when every reply came whole and was written.
TEST_F(FingerCliTest, CutRepliesAndUnwritableOutputExitOne) {
  FingerPeer peer({std::string(20, 'x')});
  const std::vector<std::string> args = {"-p", std::to_string(peer.Port()), "joe@127.0.0.1"};
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXREPLY=10\n");
  Outcome outcome = Run(args);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("uvovez-cli finger: joe@127.0.0.1: reply truncated\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.out.find("\n" + std::string(10, 'x') + "\n"), std::string::npos) << "what came is printed";

  config.WriteFile("DIZOVODA.INI", "");
  outputPath = "/dev/full";
  outcome = Run(args);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("uvovez-cli finger: cannot write to standard output: No space left on device\n"),
            std::string::npos)
      << outcome.err;
  outputPath.clear();
  outputClosed = true;
  outcome = Run(args);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("uvovez-cli finger: cannot write to standard output: Bad file descriptor\n"),
            std::string::npos)
      << outcome.err;
}

// With DAEMON set for the desktop program, a finger run still neither listens nor touches
// daemon.log.
TEST_F(FingerCliTest, AFingerRunNeverStartsTheDaemon) {
  FingerPeer peer({"hi"});
  FingerPeer holder;  // holds the daemon's port: a daemon would fail to bind and say so
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMON=1\nAuto Finger=1\nDAEMONADDR=127.0.0.1\nDAEMONPORT=" +
                                       std::to_string(holder.Port()) + "\n");
  testing::Sandbox here;
  here.WriteFile("daemon.log", "kept\n");
  ASSERT_EQ(::chdir(here.Path().c_str()), 0);
  const Outcome outcome = Run({"-p", std::to_string(peer.Port()), "joe@127.0.0.1"});
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(here.ReadFile("daemon.log").value_or(""), "kept\n");
}

// More slots than descriptors: the queries wait for a slot instead of failing.
TEST_F(FingerCliTest, QueriesWaitWhenDescriptorsAreShort) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=1024\n");
  FingerPeer peer({"hi"}, 1024);
  descriptorLimit = 128;
  std::vector<std::string> args = {"-p", std::to_string(peer.Port())};
  for (int i = 0; i < 400; ++i) args.push_back("u" + std::to_string(i) + "@127.0.0.1");
  const Outcome outcome = Run(args);
  EXPECT_EQ(outcome.status, 0) << outcome.err.substr(0, 500);
  EXPECT_EQ(peer.Accepted(), 400);
}

// IPv6 hosts in each form, a name's addresses tried in turn, and -4 and -6: the block is
// headed by the query as it was written, and a failure names the last address's reason.
TEST_F(FingerCliTest, IPv6FormsAndOneFamilyOnly) {
  if (const std::string problem = testing::IPv6LoopbackProblem(); !problem.empty()) GTEST_SKIP() << problem;
  testing::DnsServer dns("::1 both.test\n127.0.0.1 both.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDNSSERVER=" + dns.Address() + "\n");
  FingerPeer ipv6({"six\r\n"}, 16, AF_INET6);
  std::unique_ptr<FingerPeer> peer4;
  std::unique_ptr<testing::RefusingPort> refusing6, closed4, closed6;
  int closed = 0;
  ASSERT_TRUE(testing::MadeOnFreePorts([&] {
    peer4 = std::make_unique<FingerPeer>(PeerScript{"four\r\n"});
    refusing6 = std::make_unique<testing::RefusingPort>("::1", peer4->Port());
    closed = FingerPeer().Port();
    closed4 = std::make_unique<testing::RefusingPort>("127.0.0.1", closed);
    closed6 = std::make_unique<testing::RefusingPort>("::1", closed);
    return refusing6->Held() && closed4->Held() && closed6->Held();
  }));
  FingerPeer& ipv4 = *peer4;
  const std::string four = std::to_string(ipv4.Port());
  const std::string six = std::to_string(ipv6.Port());
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* reply;    // the block's, under the last argument as its heading
    const char* problem;  // on standard error, after the query and ": "
  };
  const Row rows[] = {
      {{"joe@[::1]:" + six}, 0, "six\n", nullptr},
      {{"-p", six, "joe@::1"}, 0, "six\n", nullptr},
      {{"finger://[::1]:" + six + "/joe"}, 0, "six\n", nullptr},
      {{"-p", four, "joe@both.test"}, 0, "four\n", nullptr},
      {{"-4", "-p", four, "joe@both.test"}, 0, "four\n", nullptr},
      {{"-6", "-p", four, "joe@both.test"}, 1, nullptr, "connection refused"},
      {{"-6", "-p", six, "joe@both.test"}, 0, "six\n", nullptr},
      {{"-6", "joe@127.0.0.1:" + four}, 1, nullptr, "address family not supported by protocol"},
      {{"-4", "joe@[::1]:" + six}, 1, nullptr, "address family not supported by protocol"},
      {{"-p", std::to_string(closed), "joe@both.test"}, 1, nullptr, "connection refused"},
  };
  const std::string dashes(50, '-');
  for (const Row& row : rows) {
    const std::string& query = row.args.back();
    SCOPED_TRACE(row.args.front() + " " + query);
    const Outcome outcome = Run(row.args);
    EXPECT_EQ(outcome.status, row.status) << outcome.err;
    if (row.reply != nullptr) {
      EXPECT_EQ(outcome.out, dashes + "\n" + query + "\n" + dashes + "\n" + row.reply + "\n");
    }
    if (row.problem != nullptr) {
      EXPECT_EQ(outcome.err, "uvovez-cli finger: " + query + ": " + row.problem + "\n");
    }
  }
  EXPECT_EQ(Run({"-4", "-6", "joe@::1"}).status, 2);
}

TEST_F(FingerCliTest, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-p", "0", "x"}, {"-t", "soon", "x"},
                                               {"--bogus", "x"}}) {
    EXPECT_EQ(Run(args).status, 2);
  }
}

// The daemon in the foreground: serves, logs, and stops cleanly on SIGTERM.
TEST_F(DaemonCliTest, ServesUntilTerminated) {
  files.WriteFile("default.fng", "hello %i\n");
  StartDaemon({});
  EXPECT_NE(err.find("daemon: listening on 127.0.0.1 port " + std::to_string(port) + ", files in " + files.Path()),
            std::string::npos)
      << err;
  EXPECT_EQ(Ask("\r\n"), "hello 127.0.0.1\r\n");
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(err.ends_with("daemon: stopping\n")) << err;
  EXPECT_EQ(files.ReadFile("daemon.log").value_or(""), "127.0.0.1\t\n");
}

// A port the daemon cannot have is said as Linux tools say it, with what usually lies
// behind it: another server on it, or a port below 1024 without the privilege.
TEST_F(FingerCliTest, TheDaemonSaysWhyItCannotListen) {
  FingerPeer holder;
  const std::string held = std::to_string(holder.Port());
  Outcome outcome = Run({"-b", "127.0.0.1", "-p", held}, false, "daemon");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.ends_with("uvovez-cli daemon: cannot listen on 127.0.0.1 port " + held +
                                    ": address already in use (another finger server?)\n"))
      << outcome.err;

  std::ifstream unprivileged("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int firstFree = 0;
  if (!(unprivileged >> firstFree) || firstFree <= 79) GTEST_SKIP() << "port 79 needs no privilege here";
  // As the user nobody, whom no capability is left.
  if (::geteuid() == 0) inChild = [] { (void)!::setgid(65534), (void)!::setuid(65534); };
  outcome = Run({"-b", "127.0.0.1", "-p", "79"}, false, "daemon");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("uvovez-cli daemon: cannot listen on 127.0.0.1 port 79: permission denied; a "
                                      "port below 1024 needs root"))
      << outcome.err;
  EXPECT_NE(outcome.err.find("CAP_NET_BIND_SERVICE"), std::string::npos) << outcome.err;
}

// Requests leave no trace on standard error unless asked for: a service manager's journal
// stays quiet, and a pipe nobody reads never fills and stalls the daemon.
TEST_F(DaemonCliTest, RequestsAreOnStandardErrorOnlyWhenVerbose) {
  files.WriteFile("joe.fng", "hi\n");
  StartDaemon({});
  const std::string started = err;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(Ask("joe\r\n"), "hi\r\n") << "request " << i;
  }
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(err, started + "daemon: stopping\n");

  err.clear();
  StartDaemon({"-v"});
  EXPECT_EQ(Ask("joe\r\n"), "hi\r\n");
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(err.find("daemon: 127.0.0.1\ndaemon: Request complete...\n"), std::string::npos) << err;

  // What goes wrong is said without -v: here the finger-back finds no server.
  err.clear();
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nPORT=" + std::to_string(FingerPeer().Port()) + "\n");
  StartDaemon({"--auto-finger"});
  EXPECT_EQ(Ask("joe\r\n"), "hi\r\n");
  const auto poll = loop.AddTimer(5, true, [] {});
  EXPECT_TRUE(loop.RunUntil([&] {
    ReadErrors();
    return err.find("uvovez-cli daemon: @127.0.0.1: connection refused\n") != std::string::npos;
  }, 5000)) << err;
  loop.RemoveTimer(poll);
  EXPECT_EQ(Stop(), 0);
}

// Several worker processes on one port: a burst is answered whole, every request has its
// line in the one log, and SIGTERM ends them all.
TEST_F(DaemonCliTest, WorkersShareThePortAndTheLog) {
  files.WriteFile("joe.fng", "hi %r\n");
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMONMAXPERADDR=0\n");  // the burst comes from one address
  StartDaemon({"--workers", "3"});
  EXPECT_NE(err.find(", 3 workers"), std::string::npos) << err;
  testing::Burst burst(port, 600, "joe\r\n", "hi joe\r\n", 10000);
  const auto poll = loop.AddTimer(5, true, [] {});
  ASSERT_TRUE(loop.RunUntil([&] { return burst.Done(); }, 20000));
  loop.RemoveTimer(poll);
  EXPECT_EQ(burst.Outcome().answered, 600);
  EXPECT_EQ(burst.Outcome().failed, 0);
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "127.0.0.1\tjoe\n";
  EXPECT_TRUE(files.ReadFile("daemon.log").value_or("") == expected) << "600 whole lines";
  EXPECT_EQ(Stop(), 0);
  // The sandbox's name is in every worker's command line, and in no other process's.
  int left = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    try {
      line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // a process of the machine's that ended while it was read (ESRCH)
    }
    if (line.find(files.Path()) != std::string::npos && line.find("--workers") != std::string::npos) ++left;
  }
  EXPECT_EQ(left, 0) << "workers left running";
}

// An operator's preview: the same bytes the daemon would send for that request.
TEST_F(FingerCliTest, ExpandWritesTheReplyForARequest) {
  using namespace std::string_literals;
  testing::Sandbox files;
  files.WriteFile("joe.fng", "Hi %r from %i%?VERBOSE: (long):: [%e]\n\\ushared.txt!\\000end");
  files.WriteFile("shared.txt", "100%\t\n");
  const std::string joe = files.PathOf("joe.fng");
  ASSERT_EQ(::chdir(files.Path().c_str()), 0);
  Outcome outcome = Run({joe, "--request", "/W joe", "--peer", "192.0.2.7", "--crlf"}, false, "expand");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Hi joe from 192.0.2.7 (long) [/W joe]\r\n100%\t\r\n\0end"s);
  outcome = Run({joe}, false, "expand");
  EXPECT_EQ(outcome.out, "Hi  from 127.0.0.1 []\n100%\t\n\0end"s);
  EXPECT_EQ(Run({files.PathOf("nobody.fng")}, false, "expand").status, 1);
  EXPECT_EQ(Run({}, false, "expand").status, 2);
  ASSERT_EQ(::chdir("/"), 0);
}

// The daemon's own generator, not a copy: from seed 1 at every start, the C standard's
// example gives 16838 5758 10113 17515 31051 5627 23010 7419, so RAND50 goes 10110111.
TEST_F(FingerCliTest, RandomOutcomesAreTheSameAfterEveryStart) {
  testing::Sandbox files;
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "%?RAND50:1:0:";
  files.WriteFile("rand.fng", eight);
  for (int start = 0; start < 2; ++start) {
    const Outcome outcome = Run({files.PathOf("rand.fng")}, false, "expand");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "10110111");
  }
}

// The facts the templates read from the running system, each checked against the system
// itself: the kernel's version, the uptime in milliseconds (modulo 2^32, as the tick count
// wraps), system.ini of the settings directory, today's date and the reply's bound.
TEST_F(FingerCliTest, TemplatesReadTheRealSystemsFacts) {
  testing::Sandbox files;
  testing::ScopedConfigDir config(files);
  files.WriteFile("system.ini", "[boot]\nshell=Explorer.exe\n");
  files.WriteFile("facts.fng", "%wv|%td %th %tm %ts|%s|%k|%acy %acm %acdm|" + std::string(64, 'x'));
  const auto uptimeSeconds = [] {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms) / 1000u;
  };
  const auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900) + " " + std::to_string(local.tm_mon + 1) + " " + std::to_string(local.tm_mday);
  };
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(system.release, "%d.%d", &major, &minor), 2);

  const std::uint32_t upBefore = uptimeSeconds();
  const std::string dayBefore = today();
  Outcome outcome = Run({files.PathOf("facts.fng")}, false, "expand");
  const std::uint32_t upAfter = uptimeSeconds();
  const std::string dayAfter = today();
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t bar; (bar = outcome.out.find('|', from)) != std::string::npos; from = bar + 1) {
    fields.push_back(outcome.out.substr(from, bar - from));
  }
  fields.push_back(outcome.out.substr(from));
  ASSERT_EQ(fields.size(), 6u) << outcome.out;
  EXPECT_EQ(fields[0], std::to_string(major) + "." + std::to_string(minor));
  unsigned days = 0, hours = 0, minutes = 0, seconds = 0;
  ASSERT_EQ(std::sscanf(fields[1].c_str(), "%u %u %u %u", &days, &hours, &minutes, &seconds), 4) << fields[1];
  EXPECT_LT(hours, 24u);
  EXPECT_LT(minutes, 60u);
  EXPECT_LT(seconds, 60u);
  const std::uint32_t up = ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
  if (upBefore <= upAfter) {  // else the tick count wrapped during the run
    EXPECT_GE(up, upBefore);
    EXPECT_LE(up, upAfter);
  }
  EXPECT_EQ(fields[2], "Explorer.exe");
  EXPECT_EQ(fields[3], "None");
  EXPECT_TRUE(fields[4] == dayBefore || fields[4] == dayAfter) << fields[4];
  EXPECT_EQ(fields[5], std::string(64, 'x'));

  files.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXRESPONSE=20\n");
  outcome = Run({files.PathOf("facts.fng")}, false, "expand");
  EXPECT_EQ(outcome.out.size(), 20u) << outcome.out;
  EXPECT_EQ(outcome.out.substr(0, fields[0].size() + 1), fields[0] + "|");
}

}  // namespace
}  // namespace uvovez::cli
