// Peers that attack the daemon rather than ask it: by the hundred and the thousand, beside
// a burst of honest clients in a process of their own. Whatever they do, every honest reply
// comes whole, the daemon's table empties again, and daemon.log holds whole lines only.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon_fixture.h"
#include "support/burst.h"

namespace uvovez::daemon {
namespace {

using namespace testing_support;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts its live blocks (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes this process's heap holds in live blocks. Not the resident size: freed blocks that
// the allocator keeps, or a sanitizer's quarantine of freed blocks (a quarter of a GiB),
// would count in that.
long HeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
#endif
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

// A counter of the kernel's TCP statistics (/proc/net/netstat, "TcpExt:"), for this
// network namespace; -1 when it is not there.
long TcpExtCounter(const std::string& name) {
  std::ifstream netstat("/proc/net/netstat");
  for (std::string names, values; std::getline(netstat, names) && std::getline(netstat, values);) {
    if (!names.starts_with("TcpExt:")) continue;
    std::istringstream nameWords(names), valueWords(values);
    for (std::string key, value; nameWords >> key && valueWords >> value;) {
      if (key == name) return std::stol(value);
    }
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
    // Every peer here comes from 127.0.0.1; the bound per address has tests of its own.
    settings::WriteInt(settings::kDaemonMaxPerAddr, 0);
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
// memory until DAEMONIDLE ends it (the kernel's buffers hold a part of it too): times the
// cap, that is the most such peers can cost. A hundred show the cost per reader as well as
// a thousand would, at a tenth of the host's TCP memory.
TEST_F(DaemonHostileTest, ReadersThatNeverReadCostTheirReplyUntilTheIdleTime) {
  constexpr int kReaders = 100;
  constexpr std::size_t kReply = 1 << 20;
  if (descriptors < 2 * kReaders + 100) GTEST_SKIP() << "no descriptors for " << kReaders << " readers here";
  settings::WriteInt(settings::kDaemonIdle, 2);
  settings::WriteInt(settings::kMaxResponse, kReply);
  settings::WriteInt(settings::kDaemonMaxMem, 0);  // the cost of each, with no bound on all
  files.WriteFile("big.fng", "%x" + std::string(kReply, 'b'));
  Start();
  Ask("big\r\n");  // what the first request brings in, once
  const long memoryBefore = HeapBytes();
  const long kernelBefore = TcpKernelBytes();
  std::vector<std::unique_ptr<Client>> readers = Open(kReaders, 4096);
  for (auto& reader : readers) reader->Send("big\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return Lines() == kReaders + 1; }, 20000)) << Lines() << " answered";
  // Every reply made and stuck on a full buffer.
  loop.RunFor(200);
  const long memoryHeld = HeapBytes() - memoryBefore;
  const long kernelHeld = TcpKernelBytes() - kernelBefore;
  const std::size_t held = daemon->OpenConnections();
  std::printf("%d readers of 1 MiB: %zu held; heap +%ld KiB (%ld bytes each); TCP kernel memory +%ld KiB (%ld each)\n",
              kReaders, held, memoryHeld / 1024, memoryHeld / kReaders, kernelHeld / 1024, kernelHeld / kReaders);
  // The reply once, and little more: a second copy, or room grown by doubling, would not fit.
  EXPECT_LE(memoryHeld, static_cast<long>(kReaders * kReply * 5 / 4)) << "more than its reply per reader";
  EXPECT_EQ(BrokenLines(Log()), 0);
  // DAEMONIDLE is 2 s; the rest is room for a machine that is busy.
  ASSERT_TRUE(Drained(15000)) << "DAEMONIDLE left stalled readers open";
  EXPECT_TRUE(loop.RunUntil([&] { return net::OpenSocketCount() == 1; }, 10000)) << "only the listener";
  EXPECT_EQ(Ask("joe\r\n"), "Hi joe\r\n");
}

// One row of this network namespace's /proc/net/tcp.
struct TcpRow {
  unsigned localPort = 0, remotePort = 0, state = 0, sendQueue = 0, receiveQueue = 0;
};

std::vector<TcpRow> TcpTable() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::vector<TcpRow> rows;
  while (std::getline(table, line)) {
    TcpRow row;
    if (std::sscanf(line.c_str(), "%*d: %*8x:%x %*8x:%x %x %x:%x", &row.localPort, &row.remotePort, &row.state,
                    &row.sendQueue, &row.receiveQueue) == 5) {
      rows.push_back(row);
    }
  }
  return rows;
}

// Sockets of this port that the kernel still holds bytes for after the daemon closed them
// (FIN-WAIT-1, CLOSING or LAST-ACK with bytes in the send queue): orphans that a silent
// peer can keep.
int Orphans(int port) {
  int orphans = 0;
  for (const TcpRow& row : TcpTable()) {
    const bool closed = row.state == 0x04 || row.state == 0x0B || row.state == 0x09;
    // The FIN takes a place in the queue too, until the peer acknowledges it.
    orphans += static_cast<int>(row.localPort) == port && closed && row.sendQueue > 1;
  }
  return orphans;
}

// Bytes in the send and receive queues of every socket of this network namespace that has
// the port at either end: what the kernel still holds for the test's own connections. The
// host's TCP memory (sockstat) is every namespace's, so another program moves it.
long QueuedBytesOnPort(int port) {
  long queued = 0;
  for (const TcpRow& row : TcpTable()) {
    if (static_cast<int>(row.localPort) == port || static_cast<int>(row.remotePort) == port) {
      queued += row.sendQueue + row.receiveQueue;
    }
  }
  return queued;
}

// Takes the daemon's notices for the operator.
class NoticeTaker : public DaemonListener {
 public:
  void DaemonNotice(const std::string& text) override { notices.push_back(text); }
  std::vector<std::string> notices;
};

// Peers that take a place, a reply or memory and never read, from one address, beside
// honest clients from another: each row's bound holds, honest clients are answered within
// a second, and when it is over no socket is left to the kernel with bytes to deliver or
// to be read.
TEST_F(DaemonHostileTest, StalledReadersAndOneAddressStayWithinTheirBounds) {
  const std::string big(1 << 20, 'b');
  files.WriteFile("big.fng", "%x" + big);
  files.WriteFile("mid.fng", "%x" + std::string(256 << 10, 'm'));
  files.WriteFile("fit.fng", "%x" + std::string(24 << 10, 'f'));  // the kernel takes it whole
  settings::WriteInt(settings::kDaemonIdle, 2);
  enum class Peers { kNeverRead, kSilent };
  struct Row {
    const char* name;
    int cap, perAddress, memory;  // 0: no bound
    int peers;
    Peers kind;
    const char* peerRequest;
    const char* honestRequest;
    // An honest request for memory waits behind those that came before it, which get
    // their room as stalled readers give way, a second after they stalled.
    int honestWithin;
  };
  const Row rows[] = {
      {"never-readers at the cap", 40, 0, 0, 40, Peers::kNeverRead, "big\r\n", "joe\r\n", 1000},
      {"never-readers past the cap", 40, 0, 0, 80, Peers::kNeverRead, "big\r\n", "joe\r\n", 1000},
      {"never-readers of replies the kernel takes whole", 40, 0, 0, 80, Peers::kNeverRead, "fit\r\n", "joe\r\n", 1000},
      {"one address past DAEMONMAXPERADDR", 1000, 10, 0, 30, Peers::kSilent, "", "joe\r\n", 1000},
      {"replies past DAEMONMAXMEM", 1000, 0, 4 << 20, 12, Peers::kNeverRead, "big\r\n", "mid\r\n", 3000},
  };
  NoticeTaker taker;
  Start();
  daemon->SetListener(&taker);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings::WriteInt(settings::kDaemonMaxConn, row.cap);
    settings::WriteInt(settings::kDaemonMaxPerAddr, row.perAddress);
    settings::WriteInt(settings::kDaemonMaxMem, row.memory);
    taker.notices.clear();
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);  // a log not made yet is empty too
    const long tcpBefore = TcpKernelBytes();
    const long heapBefore = HeapBytes();
    const std::int64_t began = platform::EventLoop::NowMilliseconds();
    std::vector<std::unique_ptr<Client>> peers = Open(row.peers, 4096);
    std::size_t mostHeld = 0;
    long mostHeap = 0;
    long mostTcp = 0;
    const auto watch = [&] {
      mostHeld = std::max(mostHeld, daemon->ReplyBytes());
      mostHeap = std::max(mostHeap, HeapBytes() - heapBefore);
      mostTcp = std::max(mostTcp, TcpKernelBytes() - tcpBefore);
    };
    if (row.kind == Peers::kNeverRead) {
      for (auto& peer : peers) peer->Send(row.peerRequest);
      // Every one of them answered or waiting, and stalled for more than a second.
      ASSERT_TRUE(loop.RunUntil([&] {
        watch();
        return Lines() == row.peers;
      }, 20000)) << Lines() << " of " << row.peers << " requests read";
    } else {
      ASSERT_TRUE(loop.RunUntil([&] {
        int ended = 0;
        for (auto& peer : peers) ended += peer->Pump();
        return ended == row.peers - row.perAddress;
      }, 5000)) << "the connections beyond the bound were not closed at once";
      for (auto& peer : peers) EXPECT_EQ(peer->received, "");
      EXPECT_EQ(daemon->OpenConnections(), static_cast<std::size_t>(row.perAddress));
    }
    loop.RunUntil([&] {
      watch();
      return false;
    }, 1200);
    for (int i = 0; i < 3; ++i) {
      Client honest(daemon->Port(), 0, "127.0.0.2");
      honest.Send(row.honestRequest);
      const std::int64_t start = platform::EventLoop::NowMilliseconds();
      ASSERT_TRUE(loop.RunUntil([&] {
        watch();
        return honest.Pump();
      }, 10000)) << "no reply for an honest client";
      EXPECT_LT(platform::EventLoop::NowMilliseconds() - start, row.honestWithin) << "an honest client waited";
      EXPECT_EQ(honest.received, row.honestRequest[0] == 'j' ? "Hi joe\r\n" : std::string(256 << 10, 'm'));
    }
    if (row.memory > 0) {
      EXPECT_LE(mostHeld, static_cast<std::size_t>(row.memory));
      EXPECT_LE(mostHeap, static_cast<long>(row.memory) * 5 / 4 + (2 << 20)) << "the replies' memory passed its bound";
    }
    if (row.perAddress > 0) {
      // Once a second at most, and every refusal told: the first at once, the rest of the
      // burst a second later.
      const auto seconds = static_cast<std::size_t>((platform::EventLoop::NowMilliseconds() - began) / 1000);
      EXPECT_LE(taker.notices.size(), 2u + seconds);
      int told = 0;
      for (const std::string& notice : taker.notices) {
        EXPECT_TRUE(notice.starts_with("refused ") && notice.ends_with("beyond DAEMONMAXPERADDR 10, the last from "
                                                                        "127.0.0.1, which holds 10"))
            << notice;
        told += std::atoi(notice.c_str() + 8);
      }
      EXPECT_EQ(told, row.peers - row.perAddress);
    }
    // DAEMONIDLE ends every stalled peer, with a reset: nothing is left to the kernel.
    ASSERT_TRUE(loop.RunUntil([&] { return net::OpenSocketCount() == 1; }, 20000))
        << net::OpenSocketCount() - 1 << " sockets left";
    EXPECT_EQ(Orphans(daemon->Port()), 0);
    std::printf("%s: replies held %zu KiB at most, heap +%ld KiB, the host's TCP memory +%ld KiB\n", row.name,
                mostHeld / 1024, mostHeap / 1024, mostTcp / 1024);
    peers.clear();
    EXPECT_TRUE(loop.RunUntil([&] { return QueuedBytesOnPort(daemon->Port()) == 0; }, 10000))
        << QueuedBytesOnPort(daemon->Port()) << " bytes still queued on the daemon's port";
  }
  daemon->SetListener(nullptr);
}

// A daemon kept busy past DAEMONIDLE (here by a loop that does not run; a flood of long
// replies under a sanitizer did it) finds more peers waiting on it than one pass takes in:
// the idle sweep in between must leave them be, requests waiting to be read and readers
// that made room for more of their reply, and close only the connection that sent nothing.
TEST_F(DaemonHostileTest, PeersWaitingOnABusyDaemonAreNotIdle) {
  constexpr int kPeers = 200;
  // Larger than what the kernel's buffers take (the daemon's send buffer is fixed, the
  // readers' receive buffers set), so the daemon holds the rest of each.
  const std::string reply(256 << 10, 'l');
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
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);  // a log not made yet is empty too
  }
}

// The listener's queue of this network namespace (net.core.somaxconn) at least this long
// while it lives, where the tests run in a namespace of their own as root; else as it is.
class ScopedListenQueue {
 public:
  explicit ScopedListenQueue(int length) {
    if (std::getenv("UVOVEZ_IN_NETNS") == nullptr || ::geteuid() != 0 || ListenBacklog() >= length) return;
    saved = ListenBacklog();
    Write(length);
  }
  ~ScopedListenQueue() {
    if (saved > 0) Write(saved);
  }

 private:
  static void Write(int length) {
    std::ofstream("/proc/sys/net/core/somaxconn") << length << "\n";
  }
  int saved = 0;
};

// A burst far beyond the connection cap: every client is answered, none is left to the
// kernel's SYN retries. The kernel counts what it dropped from a full queue, and those
// counts, unlike a time, do not depend on how busy the machine is, as long as the burst
// fits the queue: a busy daemon takes longer to empty it, but the kernel drops nothing.
TEST_F(DaemonHostileTest, BurstOfConnectionsIsAnsweredWhole) {
  files.WriteFile("joe.fng", "Hi %r\n");
  const ScopedListenQueue queue(16384);
  struct Row {
    const char* name;
    int connections;
    int cap;  // 0: the default
  };
  const Row rows[] = {{"the default cap and a thousand more", 2000, 0}, {"ten thousand under a raised cap", 10000, 10000}};
  Start();
  std::string skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The daemon holds up to the cap, and some more closing.
    if (descriptors < std::max(row.cap, 1000) + row.connections / 4) {
      skipped += std::string(row.name) + ": no descriptors for it here; ";
      continue;
    }
    if (row.cap > 0) settings::WriteInt(settings::kDaemonMaxConn, row.cap);
    const long overflowsBefore = TcpExtCounter("ListenOverflows");
    const long dropsBefore = TcpExtCounter("ListenDrops");
    const long synRetriesBefore = TcpExtCounter("TCPSynRetrans");
    testing::Burst burst(daemon->Port(), row.connections, "joe\r\n", "Hi joe\r\n", 20000);
    ASSERT_TRUE(loop.RunUntil([&] { return burst.Done(); }, 30000));
    EXPECT_EQ(burst.Outcome().answered, row.connections);
    EXPECT_EQ(burst.Outcome().failed, 0);
    EXPECT_EQ(burst.Outcome().wrong, 0);
    const long overflows = TcpExtCounter("ListenOverflows") - overflowsBefore;
    const long drops = TcpExtCounter("ListenDrops") - dropsBefore;
    const long synRetries = TcpExtCounter("TCPSynRetrans") - synRetriesBefore;
    if (ListenBacklog() >= row.connections) {
      EXPECT_EQ(overflows, 0) << "the listener's queue overflowed";
      EXPECT_EQ(drops, 0) << "connections were dropped at the listener";
    } else {
      std::printf("%s: the kernel's queue holds %d here, so its drops are said, not judged\n", row.name, ListenBacklog());
    }
    std::printf("%s: %d of %d answered whole, the last after %d ms; %ld queue overflows, %ld drops, %ld SYN retries\n",
                row.name, burst.Outcome().answered, row.connections, burst.Outcome().lastMilliseconds, overflows, drops,
                synRetries);
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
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
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);  // none before the first request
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
  // Sockets closing after their reply end within the bound of 2 s.
  EXPECT_TRUE(loop.RunUntil([&] { return net::OpenSocketCount() == 1; }, 10000)) << "only the listener";
}

}  // namespace
}  // namespace uvovez::daemon
