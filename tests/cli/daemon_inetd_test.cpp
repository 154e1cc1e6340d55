// The daemon started for one connection (inetd, socat, a service manager with Accept=yes):
// it answers that connection as the listening daemon answers one, and a daemon that finds
// a connection on standard input unasked never binds a port of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/daemon_cli_fixture.h"
#include "support/burst.h"
#include "support/finger_peer.h"

namespace uvovez::cli {
namespace {

using namespace testing_support;

const char kSocat[] = "/usr/bin/socat";
const char kActivate[] = "/usr/bin/systemd-socket-activate";

// Requests whose replies and log lines tell the paths apart: a file, the bad request, the
// empty one, verbose, a control byte and a backslash for the log's escapes, a request
// without a line end (answered after the quiet time).
const std::vector<std::string> kRequests = {"joe\r\n", "nobody-here\r\n", "\r\n", "/W joe\r\n", "j\x01o\\e\n",
                                            "joe"};

class DaemonInetdTest : public DaemonCliTest {
 protected:
  void SetUp() override {
    files.WriteFile("joe.fng", "Joe's plan\n%r\n");
    files.WriteFile("default.fng", "everyone\n");
    files.WriteFile("badreq.fng", "no such user\n");
  }
  // The daemon command as a launcher runs it for each connection.
  std::vector<std::string> Daemon(bool inetd) const {
    std::vector<std::string> command = {UVOVEZ_CLI_PATH, "daemon", "-d", files.Path()};
    if (inetd) command.push_back("--inetd");
    if (::geteuid() == 0) command.insert(command.end(), {"--user", "root"});  // the sandbox is root's
    return command;
  }
  static std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
  }
  // socat forking for each connection, the connection itself on the daemon's standard
  // input and output (nofork).
  void StartSocat(const std::vector<std::string>& daemon, const char* listen = "TCP-LISTEN") {
    port = FreePort();
    const std::string address = std::string(listen) + ":" + std::to_string(port) +
                                (std::string(listen) == "TCP6-LISTEN" ? ",bind=[::1]" : ",bind=127.0.0.1") +
                                ",fork,reuseaddr,backlog=512";
    Launch({kSocat, "-d", "-d", address, "EXEC:" + Joined(daemon) + ",nofork"});
    ASSERT_TRUE(RunUntil([&] { return ReadErrors().find("listening on") != std::string::npos; })) << err;
  }
  void StartActivate(const std::vector<std::string>& daemon, bool inetd, const std::string& host = "127.0.0.1") {
    port = FreePort();
    const std::string listen = host + ":" + std::to_string(port);
    // It passes on only the environment it is told to.
    std::vector<std::string> command = {kActivate, "-l", listen, "--accept", "-E", "UVOVEZ_CONFIG_DIR"};
    if (inetd) command.push_back("--inetd");
    command.insert(command.end(), daemon.begin(), daemon.end());
    Launch(command);
    ASSERT_TRUE(RunUntil([&] { return ReadErrors().find("Listening on " + listen) != std::string::npos; })) << err;
  }
  // Every request's reply, and daemon.log once they are answered.
  std::vector<std::string> AskAll(const char* address = "127.0.0.1") {
    std::vector<std::string> replies;
    for (const std::string& request : kRequests) replies.push_back(Ask(request, address));
    return replies;
  }
  std::string TakeLog() {
    const std::string log = files.ReadFile("daemon.log").value_or("");
    ::unlink(files.PathOf("daemon.log").c_str());
    return log;
  }
};

// How many daemons the launcher saw end (systemd-socket-activate says so of each; socat
// only of those that failed), and whether any failed.
int DaemonsEnded(const std::string& said, bool& anyFailed) {
  int ended = 0;
  anyFailed = said.find("exited with status") != std::string::npos;
  const std::string died = "died with code ";
  for (std::size_t at = said.find(died); at != std::string::npos; at = said.find(died, at + 1)) {
    ++ended;
    if (said.compare(at + died.size(), 2, "0\n") != 0) anyFailed = true;
  }
  return ended;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Whatever hands the connection over, its reply and its log line are the listening
// daemon's, byte for byte, and an IPv6 peer is logged as the listener logs it.
TEST_F(DaemonInetdTest, AnswersAsTheListeningDaemonDoes) {
  StartDaemon({});
  const std::vector<std::string> expected = AskAll();
  EXPECT_EQ(Stop(), 0);
  const std::string expectedLog = TakeLog();
  ASSERT_EQ(expected[0], "Joe's plan\r\njoe\r\n");
  ASSERT_EQ(expectedLog, "127.0.0.1\tjoe\n127.0.0.1\tnobody-here\n127.0.0.1\t\n127.0.0.1\t/W joe\n"
                         "127.0.0.1\tj\\x01o\\\\e\n127.0.0.1\tjoe\n");
  const std::string noIPv6 = testing::IPv6LoopbackProblem();
  const struct {
    const char* name;
    const char* needs;
    std::function<void()> start;
    const char* address;
  } rows[] = {
      {"socat, --inetd", kSocat, [&] { StartSocat(Daemon(true)); }, "127.0.0.1"},
      {"socat over IPv6, --inetd", kSocat, [&] { StartSocat(Daemon(true), "TCP6-LISTEN"); }, "::1"},
      {"systemd-socket-activate --inetd --accept", kActivate, [&] { StartActivate(Daemon(true), true); },
       "127.0.0.1"},
      {"systemd-socket-activate --inetd --accept over IPv6", kActivate,
       [&] { StartActivate(Daemon(true), true, "[::1]"); }, "::1"},
      {"systemd-socket-activate --accept, descriptor 3", kActivate, [&] { StartActivate(Daemon(false), false); },
       "127.0.0.1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (::access(row.needs, X_OK) != 0) {
      std::printf("%s skipped: %s is not installed\n", row.name, row.needs);
      continue;
    }
    if (std::string(row.address) == "::1" && !noIPv6.empty()) {
      std::printf("%s skipped: %s\n", row.name, noIPv6.c_str());
      continue;
    }
    err.clear();
    row.start();
    EXPECT_EQ(AskAll(row.address), expected);
    EXPECT_EQ(TakeLog(), Replaced(expectedLog, "127.0.0.1", row.address));
    // Every daemon it started ends of itself once its connection is done, with status 0.
    bool anyFailed = false;
    if (row.needs == std::string(kActivate)) {
      EXPECT_TRUE(RunUntil([&] { return DaemonsEnded(ReadErrors(), anyFailed) == int(kRequests.size()); })) << err;
    }
    Stop();
    DaemonsEnded(err, anyFailed);
    EXPECT_FALSE(anyFailed) << err;
  }
}

// Daemons started side by side, one per connection, each add their line to the one log
// whole: a burst of connections leaves exactly one line each.
TEST_F(DaemonInetdTest, ABurstOfDaemonsLeavesOneWholeLogLineEach) {
  if (::access(kSocat, X_OK) != 0) GTEST_SKIP() << kSocat << " is not installed";
  constexpr int kConnections = 200;
  StartSocat(Daemon(true));
  testing::Burst burst(port, kConnections, "burst\r\n", "no such user\r\n", 60000);
  ASSERT_TRUE(RunUntil([&] { return burst.Done(); }, 90000));
  EXPECT_EQ(burst.Outcome().answered, kConnections) << burst.Outcome().wrong << " wrong, " << burst.Outcome().failed
                                                    << " failed";
  std::string expected;
  for (int i = 0; i < kConnections; ++i) expected += "127.0.0.1\tburst\n";
  EXPECT_EQ(files.ReadFile("daemon.log").value_or(""), expected);
}

// A connection on standard input is answered only when asked for (--inetd): otherwise the
// daemon says so and stops without binding a port, which is free after it. What --inetd
// cannot serve is refused with the reason.
TEST_F(DaemonInetdTest, WhatIsOnStandardInputDecides) {
  int listenerPort = 0;
  const int listener = testing::ListenOnLoopback(8, listenerPort);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const net::Endpoint to = net::Endpoint::Loopback(listenerPort);
  ASSERT_EQ(::connect(client, to.Sockaddr(), to.SockaddrLength()), 0);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const int unused = FreePort();
  const std::string connection =
      "uvovez-cli daemon: standard input is a connection (from 127.0.0.1 port " +
      std::to_string(net::Endpoint::OfPeer(accepted)->Port()) + "), as inetd or socat makes one: give --inetd";
  const struct {
    const char* name;
    int input;
    bool inetd;
    std::string said;
  } rows[] = {
      {"a TCP connection", accepted, false, connection + " to answer it; no port was bound"},
      {"a Unix connection", pair[0], false, "standard input is a connection (over a Unix socket)"},
      {"--inetd, a Unix connection", pair[0], true,
       "uvovez-cli daemon: --inetd: standard input is a Unix socket, not the TCP connection (socat's EXEC gives one "
       "unless told nofork)"},
      {"--inetd, a pipe", pipeEnds[0], true, "uvovez-cli daemon: --inetd: standard input is no TCP connection"},
      {"--inetd, a listening socket", listener, true,
       "uvovez-cli daemon: --inetd: standard input is a listening socket (inetd's wait): give nowait"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int input = row.input;
    inChild = [input] { ::dup2(input, STDIN_FILENO); };
    std::vector<std::string> args = Daemon(row.inetd);
    args.erase(args.begin(), args.begin() + 2);
    if (!row.inetd) args.insert(args.end(), {"-p", std::to_string(unused), "-b", "127.0.0.1"});
    const Outcome outcome = Run(args, false, "daemon");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(row.said), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("listening on"), std::string::npos) << outcome.err;
    EXPECT_TRUE(CanBind(unused));
  }
  // Nothing was sent down the connection it refused.
  ::shutdown(accepted, SHUT_WR);
  const timeval bound{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  EXPECT_EQ(ReadAll(client), "");

  // A listening socket on standard input (inetd's wait) is served as one passed in.
  err.clear();
  inChild = [listener] { ::dup2(listener, STDIN_FILENO); };
  Launch(Daemon(false));
  ASSERT_TRUE(RunUntil([&] { return ReadErrors().find(", socket on standard input\n") != std::string::npos; })) << err;
  port = listenerPort;
  EXPECT_EQ(Ask("joe\r\n"), "Joe's plan\r\njoe\r\n");
  EXPECT_EQ(Stop(), 0);
  for (const int fd : {listener, client, accepted, pair[0], pair[1], pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

// A peer that resets its connection before the daemon has started (a port scan) wants no
// answer: the daemon started for it ends at once, quietly and with status 0, as the
// listening daemon drops such a peer; a service manager records no failure.
TEST_F(DaemonInetdTest, APeerGoneBeforeTheStartIsNoFailure) {
  int listenerPort = 0;
  const int listener = testing::ListenOnLoopback(8, listenerPort);
  for (const bool passed : {false, true}) {
    SCOPED_TRACE(passed ? "descriptor 3 (Accept=yes)" : "--inetd");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const net::Endpoint to = net::Endpoint::Loopback(listenerPort);
    ASSERT_EQ(::connect(client, to.Sockaddr(), to.SockaddrLength()), 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(client);
    ASSERT_TRUE(RunUntil([&] {
      int pending = 0;
      socklen_t length = sizeof pending;
      ::getsockopt(accepted, SOL_SOCKET, SO_ERROR, &pending, &length);
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof peer;
      return ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0;
    }));
    inChild = [accepted, passed] {
      if (!passed) {
        ::dup2(accepted, STDIN_FILENO);
        return;
      }
      ::dup2(accepted, 3);
      ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
      ::setenv("LISTEN_FDS", "1", 1);
    };
    std::vector<std::string> args = Daemon(!passed);
    args.erase(args.begin(), args.begin() + 2);
    const Outcome outcome = Run(args, false, "daemon");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("uvovez-cli daemon:"), std::string::npos) << outcome.err;
    EXPECT_FALSE(files.ReadFile("daemon.log").has_value() && !files.ReadFile("daemon.log")->empty());
    ::close(accepted);
  }
  ::close(listener);
}

// inetd hands the connection over on standard error too: nothing the daemon says reaches
// the peer, only the reply (started as root, it says at once that it serves as nobody; -v
// says something of every connection); a peer that never asks is let go at DAEMONIDLE, and
// the daemon ends with it.
TEST_F(DaemonInetdTest, OnlyTheReplyReachesThePeer) {
  if (::access(kActivate, X_OK) != 0) GTEST_SKIP() << kActivate << " is not installed";
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMONIDLE=1\n");
  for (const std::string& directory : {files.Path(), config.Path()}) ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  std::vector<std::string> daemon = {"/bin/sh", "-c", "exec 2>&1; exec \"$0\" \"$@\"", UVOVEZ_CLI_PATH, "daemon",
                                     "--inetd", "-v", "-d", files.Path()};
  StartActivate(daemon, true);
  EXPECT_EQ(Ask("joe\r\n"), "Joe's plan\r\njoe\r\n");
  const int silent = Connect();
  ASSERT_GE(silent, 0);
  EXPECT_EQ(ReadAll(silent), "");
  ::close(silent);
  bool anyFailed = false;
  EXPECT_TRUE(RunUntil([&] { return DaemonsEnded(ReadErrors(), anyFailed) == 2; })) << err;
  EXPECT_FALSE(anyFailed) << err;
}

}  // namespace
}  // namespace uvovez::cli
