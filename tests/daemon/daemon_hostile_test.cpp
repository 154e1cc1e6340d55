// Peers that attack the daemon rather than ask it: by the hundred and the thousand, beside
// a burst of honest clients in a process of their own. Whatever they do, every honest reply
// comes whole, the daemon's table empties again, and daemon.log holds whole lines only.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon_fixture.h"
#include "support/burst.h"

namespace uvovez::daemon {
namespace {

using namespace testing_support;

// This process's resident memory, in bytes.
long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

// Kernel memory of every TCP socket on the machine, in bytes (/proc/net/sockstat "mem", in
// pages).
long TcpKernelBytes() {
  std::ifstream sockstat("/proc/net/sockstat");
  for (std::string word; sockstat >> word;) {
    if (word != "TCP:") continue;
    for (std::string key; sockstat >> key && key != "mem";) {
    }
    long pages = -1;
    sockstat >> pages;
    return pages * ::sysconf(_SC_PAGESIZE);
  }
  return -1;
}

// The lines of daemon.log that are not whole: every line ends in LF and begins with the
// peer's address and either the request's tab or a failed receive.
int BrokenLines(const std::string& log) {
  int broken = 0;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    if (end == std::string::npos) return broken + 1;
    const std::string_view line(log.data() + at, end - at);
    if (!line.starts_with("127.0.0.1\t") && line != "127.0.0.1Socket Error\r") ++broken;
    at = end + 1;
  }
  return broken;
}

// What the hostile peers of a row do, each in its own way.
enum class Attack {
  kResetMidReply,   // ask for a long reply, take a little of it, reset
  kFloodRequest,    // 10 MiB of request bytes without a line end, reading the reply
  kEveryByteValue,  // a request led by each byte value 0 to 255, and one of all of them
  kOpenAndClose,    // connect and close at once, without a byte
  kOpenAndReset,    // connect and reset at once
};

class DaemonHostileTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    descriptors = testing::RaiseDescriptorLimit();
    files.WriteFile("joe.fng", "Hi %r\n");
    files.WriteFile("default.fng", "D\n");
    files.WriteFile("badreq.fng", "B\n");
  }
  // Opens count connections to the daemon in rounds the listener's queue holds.
  std::vector<std::unique_ptr<Client>> Open(int count, int receiveBuffer = 0) {
    std::vector<std::unique_ptr<Client>> opened;
    for (int i = 0; i < count; ++i) {
      opened.push_back(std::make_unique<Client>(daemon->Port(), receiveBuffer));
      if (i % 500 == 499) loop.RunFor(5);
    }
    return opened;
  }
  bool Drained(int milliseconds = 10000) {
    return loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, milliseconds);
  }
  // Runs one row's peers to their end; the hostile peers' whole replies, for those that read.
  int RunAttack(Attack attack, int peers);
  long Lines() const {
    const std::string log = Log();
    return std::count(log.begin(), log.end(), '\n');
  }
  long descriptors = 0;
};

int DaemonHostileTest::RunAttack(Attack attack, int peers) {
  int whole = 0;
  switch (attack) {
    case Attack::kResetMidReply: {
      auto readers = Open(peers, 4096);
      for (auto& reader : readers) reader->Send("long\r\n");
      loop.RunUntil([&] { return Lines() >= peers; }, 10000);
      for (auto& reader : readers) {
        reader->Pump(8192);
        reader->Reset();
      }
      return 0;
    }
    case Attack::kFloodRequest: {
      // They go on sending after the reply, as an attacker would, until the daemon resets.
      auto flooders = Open(peers);
      const std::string chunk(64 << 10, 'f');
      std::vector<std::size_t> sent(flooders.size());
      loop.RunUntil([&] {
        bool more = false;
        for (std::size_t i = 0; i < flooders.size(); ++i) {
          flooders[i]->Pump();
          if (sent[i] >= (10u << 20) || flooders[i]->fd < 0) continue;
          const ssize_t put = ::send(flooders[i]->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
          if (put > 0) sent[i] += static_cast<std::size_t>(put);
          if (put < 0 && errno != EAGAIN) flooders[i]->Close();
          more = more || flooders[i]->fd >= 0;
        }
        return !more;
      }, 20000);
      for (std::size_t i = 0; i < flooders.size(); ++i) {
        EXPECT_GE(sent[i], 10u << 20) << "the flood was cut short";
        // The first 255 bytes are the request; the rest is dropped unread.
        whole += flooders[i]->received == "B\n";
      }
      return whole;
    }
    case Attack::kEveryByteValue: {
      std::string every;
      for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
      auto askers = Open(peers);
      for (int value = 0; value < peers - 1; ++value) askers[value]->Send(std::string(1, static_cast<char>(value)) + "x\r\n");
      askers.back()->Send(every);
      for (std::size_t value = 0; value < askers.size(); ++value) {
        SCOPED_TRACE(value);
        Client& asker = *askers[value];
        EXPECT_TRUE(loop.RunUntil([&] { return asker.Pump(); }, 5000));
        // A NUL, CR or LF first is the empty request (what follows a NUL is never seen, its
        // CR LF neither); all else is a name without a file.
        const bool empty = value == 0 || value == '\r' || value == '\n';
        const bool crlf = value != 0 && value != '\n' && value != askers.size() - 1;
        const std::string expected = std::string(empty || value == askers.size() - 1 ? "D" : "B") + (crlf ? "\r\n" : "\n");
        EXPECT_EQ(asker.received, expected);
        whole += asker.received == expected;
      }
      return whole;
    }
    case Attack::kOpenAndClose:
    case Attack::kOpenAndReset:
      for (int opened = 0; opened < peers; opened += 500) {
        for (auto& client : Open(std::min(500, peers - opened))) {
          if (attack == Attack::kOpenAndReset) client->Reset();
        }
        loop.RunFor(5);
      }
      return 0;
  }
  return whole;
}

// A peer that asks for a 1 MiB reply and never reads it holds the reply in the daemon's
// memory until DAEMONIDLE ends it (the kernel's buffers hold a part of it too). At the
// default cap of a thousand connections that is the most such peers can cost.
TEST_F(DaemonHostileTest, ReadersThatNeverReadCostTheirReplyUntilTheIdleTime) {
  constexpr int kReaders = 1000;
  constexpr std::size_t kReply = 1 << 20;
  if (descriptors < 2 * kReaders + 100) GTEST_SKIP() << "no descriptors for " << kReaders << " readers here";
  settings::WriteInt(settings::kDaemonIdle, 2);
  settings::WriteInt(settings::kMaxResponse, kReply);
  files.WriteFile("big.fng", "%x" + std::string(kReply, 'b'));
  Start();
  Ask("big\r\n");  // what the first request brings in, once
  const long memoryBefore = ResidentBytes();
  const long kernelBefore = TcpKernelBytes();
  std::vector<std::unique_ptr<Client>> readers = Open(kReaders, 4096);
  for (auto& reader : readers) reader->Send("big\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return Lines() == kReaders + 1; }, 20000)) << Lines() << " answered";
  loop.RunFor(200);
  const long memoryHeld = ResidentBytes() - memoryBefore;
  const long kernelHeld = TcpKernelBytes() - kernelBefore;
  const std::size_t held = daemon->OpenConnections();
  std::printf("%d readers of 1 MiB: %zu held; RSS +%ld KiB (%ld bytes each); TCP kernel memory +%ld KiB (%ld each)\n",
              kReaders, held, memoryHeld / 1024, memoryHeld / kReaders, kernelHeld / 1024, kernelHeld / kReaders);
  // Twice the reply leaves room for a sanitizer's quarantine; a copy per piece sent would not fit.
  EXPECT_LE(memoryHeld, static_cast<long>(kReaders * 2 * kReply)) << "more than its reply per reader";
  EXPECT_EQ(BrokenLines(Log()), 0);
  ASSERT_TRUE(Drained(6000)) << "DAEMONIDLE left stalled readers open";
  loop.RunFor(2500);  // the bound of a socket closing after its reply
  EXPECT_EQ(net::OpenSocketCount(), 1) << "only the listener";
  EXPECT_EQ(Ask("joe\r\n"), "Hi joe\r\n");
}

// A daemon kept busy past DAEMONIDLE (here by a loop that does not run; a flood of long
// replies under a sanitizer did it) finds more peers waiting on it than one pass takes in:
// the idle sweep in between must leave them be, requests waiting to be read and readers
// that made room for more of their reply, and close only the connection that sent nothing.
TEST_F(DaemonHostileTest, PeersWaitingOnABusyDaemonAreNotIdle) {
  constexpr int kPeers = 200;
  // Larger than what the kernel's buffers take, so the daemon holds the rest of each.
  const std::string reply(1 << 20, 'l');
  files.WriteFile("long.fng", "%x" + reply);
  settings::WriteInt(settings::kDaemonIdle, 1);
  settings::WriteInt(settings::kMaxResponse, 2 << 20);
  struct Row {
    const char* name;
    const char* request;
    int receiveBuffer;
    std::string reply;
  };
  const Row rows[] = {
      {"requests waiting to be read", "joe\r\n", 0, "Hi joe\r\n"},
      {"readers that made room", "long\r\n", 4096, reply},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<Client>> peers = Open(kPeers, row.receiveBuffer);
    Client silent(daemon->Port());
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == kPeers + 1; }, 2000));
    const bool reading = row.receiveBuffer > 0;
    for (auto& peer : peers) peer->Send(row.request);
    if (reading) {
      // Every reply under way and stuck on a full buffer; then the readers take what the
      // kernel holds, which leaves room for more.
      ASSERT_TRUE(loop.RunUntil([&] { return Lines() == kPeers; }, 5000));
      loop.RunFor(100);
      for (int round = 0; round < 50; ++round) {
        for (auto& peer : peers) peer->Pump();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // All at once: a reader left waiting for a second is idle, rightly.
    loop.RunUntil([&] {
      bool all = silent.Pump();
      for (auto& peer : peers) all = peer->Pump() && all;
      return all;
    }, 10000);
    int whole = 0;
    for (auto& peer : peers) whole += peer->received == row.reply;
    EXPECT_TRUE(silent.ended);
    EXPECT_EQ(whole, kPeers);
    EXPECT_EQ(silent.received, "");
    EXPECT_EQ(Lines(), kPeers);
    ASSERT_TRUE(Drained());
    (void)::truncate("daemon.log", 0);
  }
}

// Each row's hostile peers beside a burst of two thousand honest ones.
TEST_F(DaemonHostileTest, HostilePeersCostNoHonestReplyAndNoLogLine) {
  if (descriptors < 8000) GTEST_SKIP() << "no descriptors for thousands of peers here";
  files.WriteFile("long.fng", "%x" + std::string(256 << 10, 'l'));
  settings::WriteInt(settings::kDaemonMaxConn, 4000);
  struct Row {
    const char* name;
    Attack attack;
    int peers;
  };
  const Row rows[] = {
      {"resets in the middle of a reply", Attack::kResetMidReply, 300},
      {"10 MiB of request bytes", Attack::kFloodRequest, 4},
      {"every byte value", Attack::kEveryByteValue, 257},
      {"open and close at once", Attack::kOpenAndClose, 3000},
      {"open and reset at once", Attack::kOpenAndReset, 3000},
  };
  Start();
  constexpr int kHonest = 2000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)::truncate("daemon.log", 0);  // none before the first request
    testing::Burst honest(daemon->Port(), kHonest, "joe\r\n", "Hi joe\r\n", 20000);
    const int replies = RunAttack(row.attack, row.peers);
    ASSERT_TRUE(loop.RunUntil([&] { return honest.Done(); }, 25000));
    EXPECT_EQ(honest.Outcome().answered, kHonest);
    EXPECT_EQ(honest.Outcome().failed, 0);
    EXPECT_EQ(replies, row.attack == Attack::kFloodRequest || row.attack == Attack::kEveryByteValue ? row.peers : 0)
        << "hostile peers that read got no whole reply";
    EXPECT_TRUE(Drained()) << daemon->OpenConnections() << " connections left";
    const std::string log = Log();
    EXPECT_EQ(BrokenLines(log), 0) << log.substr(0, 2000);
    std::size_t honestLines = 0;
    for (std::size_t at = 0; (at = log.find("127.0.0.1\tjoe\n", at)) != std::string::npos; ++at) ++honestLines;
    EXPECT_EQ(honestLines, static_cast<std::size_t>(kHonest));
  }
  loop.RunFor(2500);  // the bound of a socket closing after its reply
  EXPECT_EQ(net::OpenSocketCount(), 1) << "only the listener";
}

}  // namespace
}  // namespace uvovez::daemon
