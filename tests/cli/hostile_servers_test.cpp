// uvovez-cli finger against servers that misbehave on purpose: each run must end, within
// its time-out or its bound, with every query reported exactly once and the right status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/finger_peer.h"

namespace uvovez::cli {
namespace {

using testing::FingerPeer;
using testing::PeerScript;
using namespace testing_support;

// A server on 127.0.0.1, on the test's loop, that does one wrong thing with every
// connection it accepts.
class HostileServer {
 public:
  enum class Kind {
    kTrickle,     // one byte a second, for ever
    kFlood,       // bytes without end, as fast as they are taken
    kNeverRead,   // accepts, then neither reads nor sends
    kRefuseHalf,  // answers users with an even number, resets the others unanswered
  };
  explicit HostileServer(Kind kind) : kind(kind), loop(platform::EventLoop::Current()) {
    listener = testing::ListenOnLoopback(1024, port);
    loop.Watch(listener, EPOLLIN, [this](std::uint32_t) { Accept(); });
    if (kind == Kind::kTrickle) trickle = loop.AddTimer(1000, true, [this] { Trickle(); });
  }
  ~HostileServer() {
    if (trickle != 0) loop.RemoveTimer(trickle);
    for (const auto& [fd, request] : open) Drop(fd, false, false);
    loop.Unwatch(listener);
    ::close(listener);
  }
  int Port() const { return port; }
  int Accepted() const { return accepted; }
  std::size_t Sent() const { return sent; }

 private:
  void Accept() {
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      ++accepted;
      open[fd];
      if (kind == Kind::kNeverRead) continue;
      const std::uint32_t events = kind == Kind::kFlood ? EPOLLIN | EPOLLOUT : EPOLLIN;
      loop.Watch(fd, events, [this, fd](std::uint32_t ready) { OnReady(fd, ready); });
    }
  }
  void OnReady(int fd, std::uint32_t ready) {
    char buffer[4096];
    if ((ready & EPOLLIN) != 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN)) return Drop(fd, false, true);
      if (got > 0) open[fd].append(buffer, static_cast<std::size_t>(got));
      const bool asked = got > 0 && open[fd].find('\n') != std::string::npos;
      if (kind == Kind::kRefuseHalf && asked) return Refuse(fd);
      // The first byte at once, then one with each second.
      if (kind == Kind::kTrickle && asked && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) ++sent;
    }
    if (kind == Kind::kFlood && (ready & EPOLLOUT) != 0) {
      static const std::string chunk(64 << 10, 'z');
      ssize_t put;
      while ((put = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL)) > 0) sent += static_cast<std::size_t>(put);
      if (errno != EAGAIN) return Drop(fd, false, true);
    }
  }
  void Refuse(int fd) {
    const std::string request = open[fd];
    const int number = std::atoi(request.c_str() + 1);  // "uN\r\n"
    if (number % 2 == 1) return Drop(fd, true, true);
    const std::string reply = "ok " + request.substr(0, request.find('\r')) + "\r\n";
    (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    Drop(fd, false, true);
  }
  void Trickle() {
    for (const auto& [fd, request] : open) {
      if (request.find('\n') != std::string::npos && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) ++sent;
    }
  }
  // erase: false while open is being walked; the destructor's loop erases nothing.
  void Drop(int fd, bool reset, bool erase) {
    if (kind != Kind::kNeverRead) loop.Unwatch(fd);
    if (reset) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
    if (erase) open.erase(fd);
  }

  Kind kind;
  platform::EventLoop& loop;
  int listener = -1;
  int port = 0;
  int accepted = 0;
  std::size_t sent = 0;
  platform::EventLoop::TimerId trickle = 0;
  std::map<int, std::string> open;  // descriptor -> what it sent
};

// Standard output to a file, so that a reply larger than a pipe holds never stalls the run.
class HostileServersTest : public FingerCliTest {
 protected:
  Outcome RunIntoFile(const std::vector<std::string>& args) {
    files.WriteFile("out.txt", "");
    outputPath = files.PathOf("out.txt");
    Outcome outcome = Run(args);
    outputPath.clear();
    outcome.out = files.ReadFile("out.txt").value_or("");
    return outcome;
  }
  uvovez::testing::Sandbox files;
};

int Count(const std::string& text, const std::string& what) {
  int found = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++found;
  return found;
}

// AddressSanitizer keeps freed memory in a quarantine, 256 MiB at most, before reuse.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kQuarantineKilobytes = 256 * 1024;
#else
constexpr long kQuarantineKilobytes = 0;
#endif

long LargestChildKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// Servers that would hold a client for ever are ended by the total time-out (-t 1 here),
// one that never stops sending by MAXREPLY, with the client's memory bounded by it.
TEST_F(HostileServersTest, HostileServersAreEndedByTheirBound) {
  constexpr int kMaxReply = 16 << 20;
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXREPLY=" + std::to_string(kMaxReply) + "\n");
  struct Row {
    const char* name;
    HostileServer::Kind kind;
    std::vector<std::string> options;
    const char* problem;  // after "joe@127.0.0.1:PORT" on standard error
    int mostMilliseconds;
  };
  const Row rows[] = {
      {"one byte a second for ever", HostileServer::Kind::kTrickle, {"-t", "1"}, ": timed out\n", 3000},
      {"accepts and never reads", HostileServer::Kind::kNeverRead, {"-t", "1"}, ": timed out\n", 3000},
      {"sends without end", HostileServer::Kind::kFlood, {}, ": reply truncated\n", 10000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostileServer server(row.kind);
    const std::string query = "joe@127.0.0.1:" + std::to_string(server.Port());
    std::vector<std::string> args = row.options;
    args.push_back(query);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunIntoFile(args);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "uvovez-cli finger: " + query + row.problem);
    EXPECT_LT(took.count(), row.mostMilliseconds);
    EXPECT_EQ(server.Accepted(), 1);
    if (row.kind != HostileServer::Kind::kFlood) continue;
    const std::string dashes(50, '-');
    const std::string expected = dashes + "\n" + query + "\n" + dashes + "\n" + std::string(kMaxReply, 'z') + "\n";
    EXPECT_EQ(outcome.out.size(), expected.size());
    EXPECT_TRUE(outcome.out == expected) << "the reply, cut at MAXREPLY";
    // The reply and a few copies of it on the way to standard output, and nothing more.
    const long kilobytes = LargestChildKilobytes();
    std::printf("a server that sends without end, MAXREPLY %d MiB: %zu MiB sent, client peak RSS %ld KiB\n",
                kMaxReply >> 20, server.Sent() >> 20, kilobytes);
    EXPECT_LT(kilobytes, 6L * (kMaxReply >> 10) + 32 * 1024 + kQuarantineKilobytes);
  }
}

// A reset before any byte fails the query; terminal controls of every kind reach a
// terminal escaped (caret notation; no lone CR), however the server mixes them.
TEST_F(HostileServersTest, ResetsAndTerminalAttacksAreHarmless) {
  FingerPeer resets({"", PeerScript::End::Reset, true});
  const std::string resetQuery = "joe@127.0.0.1:" + std::to_string(resets.Port());
  Outcome outcome = Run({resetQuery});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "uvovez-cli finger: " + resetQuery + ": connection reset by peer\n");
  EXPECT_EQ(outcome.out, "");

  std::string every;
  for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
  FingerPeer escapes({"\x1b]0;owned\x07\x1b[2J\x1b" "c\x1bP1$r\x1b\\\x9b" "31m\xc2\x9b" "2Jsafe\roverprint\r\n" + every + "\r"});
  outcome = Run({"-p", std::to_string(escapes.Port()), "joe@127.0.0.1"}, true);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("^[]0;owned^G^[[2J^[c^[P1$r^[\\M-^[31mM-^[2Jsafe^Moverprint"), std::string::npos) << outcome.out;
  for (std::size_t at = 0; at < outcome.out.size(); ++at) {
    const auto byte = static_cast<unsigned char>(outcome.out[at]);
    const bool lineEnd = byte == '\n' || (byte == '\r' && outcome.out.find_first_not_of('\r', at) != std::string::npos &&
                                          outcome.out[outcome.out.find_first_not_of('\r', at)] == '\n');
    const bool c1 = (byte >= 0x80 && byte <= 0x9F && (at == 0 || static_cast<unsigned char>(outcome.out[at - 1]) != 0xC2)) ||
                    (byte == 0xC2 && at + 1 < outcome.out.size() && static_cast<unsigned char>(outcome.out[at + 1]) <= 0x9F);
    EXPECT_FALSE(((byte < 0x20 || byte == 0x7F) && byte != '\t' && !lineEnd) || c1)
        << "control byte " << static_cast<int>(byte) << " at " << at << " reached the terminal";
  }
}

// A thousand queries, MAXSOCKS at a time, against a server that refuses every other one:
// each is reported exactly once, the answered on standard output, the refused on standard
// error, and the run says it was not all well.
TEST_F(HostileServersTest, AThousandQueriesHalfRefusedAreEachReportedOnce) {
  constexpr int kQueries = 1000;
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=64\n");
  HostileServer server(HostileServer::Kind::kRefuseHalf);
  std::vector<std::string> args = {"-p", std::to_string(server.Port())};
  for (int i = 0; i < kQueries; ++i) args.push_back("u" + std::to_string(i) + "@127.0.0.1");
  const Outcome outcome = RunIntoFile(args);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(server.Accepted(), kQueries);
  int wrong = 0;
  for (int i = 0; i < kQueries; ++i) {
    const std::string query = "u" + std::to_string(i) + "@127.0.0.1";
    const bool refused = i % 2 == 1;
    wrong += Count(outcome.out, "\n" + query + "\n") != (refused ? 0 : 1);
    wrong += Count(outcome.out, "ok u" + std::to_string(i) + "\n") != (refused ? 0 : 1);
    wrong += Count(outcome.err, "finger: " + query + ": connection reset by peer\n") != (refused ? 1 : 0);
  }
  EXPECT_EQ(wrong, 0) << outcome.err.substr(0, 1000);
  EXPECT_EQ(Count(outcome.err, "\n"), kQueries / 2) << "lines beyond the refusals";
}

}  // namespace
}  // namespace uvovez::cli
