#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "daemon/daemon_fixture.h"
#include "support/finger_peer.h"

namespace uvovez::daemon {
namespace {

using namespace testing_support;

// A reader that takes nothing for the idle time loses its connection, also one that goes
// on sending request lines while its reply is stalled: each line restarts the time, none
// stops it.
TEST_F(DaemonTest, StalledReaderIsClosedAfterTheIdleTime) {
  settings::WriteInt(settings::kDaemonIdle, 1);
  files.WriteFile("huge.fng", "%x" + std::string(4 << 20, 'h'));
  settings::WriteInt(settings::kMaxResponse, 8 << 20);
  Start();
  for (const int lines : {1, 20}) {
    SCOPED_TRACE(lines);
    Client stalled(daemon->Port(), 1024);
    for (int line = 0; line < lines; ++line) {
      stalled.Send("huge\r\n");
      loop.RunFor(30);
    }
    ASSERT_EQ(daemon->OpenConnections(), 1u);
    EXPECT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000));
  }
}

// A request that waits for memory is answered once there is room; a write notice that comes
// meanwhile (its reader took some of an earlier reply) does not end it as if answered.
TEST_F(DaemonTest, ARequestWaitingForMemoryIsAnsweredLater) {
  settings::WriteInt(settings::kDaemonMaxMem, 832 << 10);
  settings::WriteInt(settings::kDaemonIdle, 10);
  files.WriteFile("big.fng", "%x" + std::string(512 << 10, 'b'));
  // More than the kernel's buffers of both ends hold, so the reply is still under way when
  // the next request comes.
  files.WriteFile("mid.fng", "%x" + std::string(256 << 10, 'm'));
  files.WriteFile("joe.fng", "Hi %r\n");
  Start();
  Client stalled(daemon->Port(), 4096);
  stalled.Send("big\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->ReplyBytes() >= (512u << 10); }, 5000));
  Client reader(daemon->Port(), 4096);
  reader.Send("mid\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->ReplyBytes() >= (768u << 10); }, 5000));
  Client waiting(daemon->Port(), 4096);
  waiting.Send("big\r\n");
  const auto threeAsked = [&] { return Log().find("\tbig\n127.0.0.1\tmid\n127.0.0.1\tbig\n") != std::string::npos; };
  ASSERT_TRUE(loop.RunUntil(threeAsked, 5000));
  reader.Send("joe\r\n");  // waits behind the second big, and reads what it has meanwhile
  ASSERT_TRUE(loop.RunUntil([&] { return reader.Pump(); }, 10000)) << "never answered";
  EXPECT_TRUE(reader.received.ends_with("Hi joe\r\n")) << reader.received.size() << " bytes, ending "
                                                         << reader.received.substr(reader.received.size() - 20);
  EXPECT_FALSE(reader.reset);
}

// A socket closing after its reply whose peer resets after its FIN is let go at once: its
// count is no longer the kernel's, and its places (of the cap, of its address) are free.
TEST_F(DaemonTest, AResetAfterTheFinEndsALingeringSocket) {
  settings::WriteInt(settings::kDaemonIdle, 20);
  settings::WriteInt(settings::kDaemonMaxPerAddr, 3);
  files.WriteFile("fit.fng", "%x" + std::string(24 << 10, 'f'));
  files.WriteFile("joe.fng", "Hi %r\n");
  Start();
  std::vector<std::unique_ptr<Client>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<Client>(daemon->Port(), 4096));
    peers.back()->Send("fit\r\n");
    peers.back()->StopSending();
  }
  ASSERT_TRUE(loop.RunUntil([&] { return net::LingeringCount() == 3; }, 5000));
  for (auto& peer : peers) peer->Reset();
  EXPECT_TRUE(loop.RunUntil([&] { return net::LingeringCount() == 0; }, 3000)) << "the resets were not seen";
  EXPECT_EQ(Ask("joe\r\n"), "Hi joe\r\n") << "the address was still refused";
}

// At the cap a newcomer that its address's bound refuses costs no one else a place.
TEST_F(DaemonTest, ANewcomerRefusedForItsAddressTakesNoPlace) {
  settings::WriteInt(settings::kDaemonMaxConn, 4);
  settings::WriteInt(settings::kDaemonMaxPerAddr, 2);
  settings::WriteInt(settings::kDaemonIdle, 20);
  files.WriteFile("big.fng", "%x" + std::string(1 << 20, 'b'));
  Start();
  std::vector<std::unique_ptr<Client>> readers;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.1", "127.0.0.1"}) {
    readers.push_back(std::make_unique<Client>(daemon->Port(), 4096, from));
    readers.back()->Send("big\r\n");
  }
  ASSERT_TRUE(loop.RunUntil([&] {
    const std::string log = Log();
    return std::count(log.begin(), log.end(), '\n') == 4;
  }, 5000));
  loop.RunFor(1200);  // every reader stalled long enough to give way to a newcomer
  Client refused(daemon->Port(), 0, "127.0.0.1");
  refused.Send("big\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return refused.Pump(); }, 5000));
  EXPECT_EQ(refused.received, "");
  loop.RunFor(100);
  EXPECT_EQ(daemon->OpenConnections(), 4u) << "a reader gave its place to a newcomer that was refused";
  for (auto& reader : readers) EXPECT_FALSE(reader->Pump(1)) << "a reader lost its connection";
}

// A sent reply's socket waits for the peer's close to keep the reply whole, but not for
// ever: a peer that reads its reply and never closes loses the connection after the bound;
// one that takes nothing for DAEMONIDLE is reset, rather than left to the kernel as an
// orphan that holds the rest of its reply for as long as the peer stays silent.
TEST_F(DaemonTest, ClosingAfterTheReplyIsBounded) {
  settings::WriteInt(settings::kDaemonIdle, 1);
  // More than the client's buffer takes, less than the daemon's fixed send buffer.
  const std::string reply(16 << 10, 'j');
  files.WriteFile("joe.fng", "%x" + reply);
  Start();
  const int listening = net::OpenSocketCount();
  struct Row {
    const char* name;
    bool reads;
  };
  for (const Row& row : {Row{"a reader that never closes", true}, Row{"a peer that never reads", false}}) {
    SCOPED_TRACE(row.name);
    Client client(daemon->Port(), 4096);
    client.Send("joe\r\n");
    const auto answered = [&] { return Log().find("\tjoe\n") != std::string::npos && daemon->OpenConnections() == 0; };
    ASSERT_TRUE(loop.RunUntil(answered, 5000));
    EXPECT_EQ(net::OpenSocketCount(), listening + 1) << "closing, the reply on its way";
    EXPECT_TRUE(loop.RunUntil([&] {
      if (row.reads) client.Pump();
      return net::OpenSocketCount() == listening;
    }, 10000));
    client.Pump();
    if (row.reads) {
      EXPECT_TRUE(client.ended && !client.reset) << "an orderly close after the whole reply";
      EXPECT_EQ(client.received.size(), reply.size());
    } else {
      EXPECT_TRUE(client.reset) << "the stalled peer's connection was not reset";
      EXPECT_LT(client.received.size(), reply.size());
    }
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);
  }
}

// Whether bytes the client sent last were answered with a reset: they are either
// acknowledged (a socket still open took them) or reset, and then the client's socket is
// closed. The FIN before a reset still reads as an end, so recv cannot tell.
bool ResetForLateBytes(platform::EventLoop& loop, int fd) {
  const auto closed = [fd] {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
  };
  EXPECT_TRUE(loop.RunUntil([&] {
    int unsent = 0;
    return closed() || (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent == 0);
  }, 5000));
  return closed();
}

// A reply whose bytes the peer's kernel has all acknowledged, on a socket with nothing
// unread, is closed at once when the peer is done: a FIN, no reset, nothing left lingering.
// Otherwise the socket lingers, and bytes the peer sends late are dropped, not reset.
TEST_F(DaemonTest, ADeliveredReplyClosesAtOnceOnlyWhenNothingMoreCanCome) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const net::Endpoint any = net::Endpoint::Loopback(0);
  ASSERT_EQ(::bind(listener, any.Sockaddr(), any.SockaddrLength()), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  const int port = net::Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&bound), boundLength)->Port();
  const std::string reply = "Hi joe\r\n";
  struct Row {
    const char* name;
    bool peerDone;
    std::string unread;  // the peer's bytes waiting when the socket is closed
    bool atOnce;
  };
  const Row rows[] = {
      {"the peer is done and nothing waits", true, "", true},
      {"a byte waits to be read", true, "x", false},
      {"the peer may send more", false, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client(port);
    const net::SOCKET s = net::AdoptConnectedSocket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_NE(s, net::INVALID_SOCKET);
    ASSERT_EQ(::send(s, reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
    client.Send(row.unread);
    ASSERT_TRUE(loop.RunUntil([&] {
      int unread = 0;
      return net::UnsentBytes(s) == 0 && ::ioctl(s, FIONREAD, &unread) == 0 && static_cast<std::size_t>(unread) == row.unread.size();
    }, 5000));
    const int open = net::OpenSocketCount();
    net::Lingering bounds;
    bounds.peerDone = row.peerDone;
    ASSERT_EQ(net::CloseGracefully(s, bounds), 0);
    EXPECT_EQ(net::OpenSocketCount(), row.atOnce ? open - 1 : open);
    EXPECT_EQ(net::LingeringCount(), row.atOnce ? 0 : 1);
    ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000));
    EXPECT_FALSE(client.reset);
    EXPECT_EQ(client.received, reply);
    if (!row.atOnce) {
      client.Send("late\r\n");
      EXPECT_FALSE(ResetForLateBytes(loop, client.fd)) << "a lingering socket reset the peer's late bytes";
    }
    client.Close();
    ASSERT_TRUE(loop.RunUntil([&] { return net::LingeringCount() == 0; }, 5000));
  }
  ::close(listener);
}

// How the daemon tells a peer that is done from one whose bytes may still come: a lone CR
// (its LF may follow) or bytes after the line end. Whatever comes late, the reply is whole
// and ends with a FIN; only a peer that was done may see a reset for bytes sent after it.
TEST_F(DaemonTest, BytesAfterTheRequestNeverCutItsReply) {
  files.WriteFile("joe.fng", "Hi %r\n");
  Start();
  struct Row {
    const char* request;
    const char* later;
    const char* reply;
    bool mayReset;
  };
  const Row rows[] = {
      {"joe\r", "\n", "Hi joe\r\n", false},
      {"joe\r\nx", "yz\r\n", "Hi joe\r\n", false},
      {"joe\n", "more\r\n", "Hi joe\n", true},
      {"joe\r\n", "more\r\n", "Hi joe\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.request)));
    Client client(daemon->Port());
    client.Send(row.request);
    const std::string reply = row.reply;
    ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000));
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000));
    client.Send(row.later);
    const bool reset = ResetForLateBytes(loop, client.fd);
    EXPECT_EQ(client.received, reply);
    if (!row.mayReset) {
      EXPECT_FALSE(reset) << "a peer whose bytes may still come was reset";
    }
    client.Close();
    ASSERT_TRUE(loop.RunUntil([&] { return net::LingeringCount() == 0; }, 5000));
  }
}

// At the cap, a new connection takes the place of the one that has waited longest without
// a request; one that is being answered keeps its place, and when every place is being
// answered the newcomer waits in the kernel's queue.
TEST_F(DaemonTest, AtTheCapIdleConnectionsGiveWayAndRepliesKeepTheirPlace) {
  settings::WriteInt(settings::kDaemonMaxConn, 2);
  files.WriteFile("joe.fng", "ok\n");
  files.WriteFile("big.fng", "%x" + std::string(8 << 20, 'b'));
  settings::WriteInt(settings::kMaxResponse, 16 << 20);
  Start();
  Client oldest(daemon->Port());
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
  Client younger(daemon->Port());
  younger.Send("jo");  // a request line begun is not yet a request
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 2; }, 2000));
  Client asking(daemon->Port());
  asking.Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return asking.Pump(); }, 2000)) << "the newcomer waited for an idle time-out";
  EXPECT_EQ(asking.received, "ok\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return oldest.Pump(); }, 2000)) << "the oldest idle connection is closed";
  EXPECT_EQ(oldest.received, "");
  EXPECT_FALSE(younger.Pump());

  // Both places busy with replies: a newcomer is not answered until one of them ends.
  Client reading(daemon->Port(), 4096);
  reading.Send("big\r\n");
  Client reading2(daemon->Port(), 4096);
  reading2.Send("big\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return younger.Pump(); }, 2000)) << "the partial request gave way";
  ASSERT_TRUE(loop.RunUntil([&] { return Log().find("\tbig\n127.0.0.1\tbig\n") != std::string::npos; }, 2000));
  Client waiting(daemon->Port());
  waiting.Send("joe\r\n");
  loop.RunFor(300);
  EXPECT_FALSE(waiting.Pump());
  EXPECT_EQ(waiting.received, "");
  EXPECT_FALSE(reading.Pump(1)) << "a connection being answered was closed";
  reading.Close();
  ASSERT_TRUE(loop.RunUntil([&] { return waiting.Pump(); }, 5000));
  EXPECT_EQ(waiting.received, "ok\r\n");
}

TEST_F(DaemonTest, ClosingWithConnectionsOpenEndsThemAndKeepsTheLog) {
  files.WriteFile("big.fng", "%x" + std::string(1 << 20, 'z'));
  Start();
  Client reading(daemon->Port(), 1024);
  reading.Send("big\r\n");
  Client waiting(daemon->Port());
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 2 && !Log().empty(); }, 5000));
  daemon.reset();
  EXPECT_EQ(net::OpenSocketCount(), 0);
  EXPECT_EQ(Log(), "127.0.0.1\tbig\n");
  loop.RunFor(20);
  waiting.Pump();
  EXPECT_TRUE(waiting.ended);
}

// A real finger client against the daemon, where port 79 on loopback is free (the tests
// run in a network namespace of their own as root).
TEST_F(DaemonTest, TheSystemsFingerClientReadsOurReply) {
  if (::access("/usr/bin/finger", X_OK) != 0) GTEST_SKIP() << "no finger client installed";
  // It finds its port by name; a minimal system has no /etc/services (package netbase).
  if (::getservbyname("finger", "tcp") == nullptr) {
    GTEST_SKIP() << "no tcp/finger in /etc/services, which the client needs";
  }
  files.WriteFile("joe.fng", "Login: %r\nPlan: interoperate.\n");
  settings::WriteInt(settings::kDaemonPort, 79);
  daemon = std::make_unique<TDaemonWindow>(&owner);
  daemon->SetPlacementKept(false);
  daemon->Create();
  if (!daemon->Listening()) GTEST_SKIP() << "port 79 is not ours here";
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::execl("/usr/bin/finger", "finger", "joe@127.0.0.1", nullptr);
    ::_exit(127);
  }
  ::close(output[1]);
  int status = 0;
  ASSERT_TRUE(loop.RunUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
  std::string got;
  char chunk[1024];
  for (ssize_t n; (n = ::read(output[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  ::close(output[0]);
  EXPECT_NE(got.find("Login: joe"), std::string::npos) << got;
  EXPECT_NE(got.find("Plan: interoperate."), std::string::npos) << got;
  EXPECT_EQ(Log(), "127.0.0.1\tjoe\n");
}

TEST_F(DaemonTest, PlacementRoundTripsWithTheMainWindowAnywhere) {
  owner.MoveWindow(300, 200, 640, 480);
  settings::WriteText(settings::kDaemonWindowRect, "10 20 210 70");
  for (int run = 0; run < 2; ++run) {
    TDaemonWindow placed(&owner);
    placed.Create();
    EXPECT_EQ(placed.GetWindowRect(), (platform::Rect{10, 20, 210, 70}));
  }
  EXPECT_EQ(settings::ReadText(settings::kDaemonWindowRect), "10 20 210 70");
}

TEST_F(DaemonTest, SecondDaemonOnTheSamePortFailsAndTheFirstServesOn) {
  files.WriteFile("joe.fng", "first\n");
  Start();
  EXPECT_EQ(Ask("joe\r\n"), "first\r\n");
  settings::WriteInt(settings::kDaemonPort, daemon->Port());
  TDaemonWindow second(&owner);
  second.SetPlacementKept(false);
  second.Create();
  EXPECT_FALSE(second.Listening());
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Error 10048");
  loop.RunFor(20);
  EXPECT_FALSE(second.IsCreated()) << "it closes itself";
  EXPECT_EQ(Ask("joe\r\n"), "first\r\n");
  EXPECT_EQ(Log(), "127.0.0.1\tjoe\n127.0.0.1\tjoe\n") << "the failed daemon left the log alone";
}

TEST_F(DaemonTest, IdleConnectionIsClosed) {
  settings::WriteInt(settings::kDaemonIdle, 1);
  Start();
  Client idle(daemon->Port());
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
  EXPECT_TRUE(loop.RunUntil([&] { return idle.Pump(); }, 4000));
  EXPECT_EQ(daemon->OpenConnections(), 0u);
}

// Out of descriptors: no window, no message, no spinning; it serves again afterwards.
TEST_F(DaemonTest, FailedAcceptPausesAndRecovers) {
  files.WriteFile("joe.fng", "back\n");
  Start();
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  std::vector<int> spare;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0 && spare.size() < 64;) spare.push_back(fd);
  Client client(daemon->Port());  // connected through the kernel's backlog
  // Use up every descriptor there is.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(spare.back() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) spare.push_back(fd);
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  loop.RunFor(600);
  ::getrusage(RUSAGE_SELF, &after);
  const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                     ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
  EXPECT_LT(cpu, 0.3) << "the listener spun";
  EXPECT_EQ(daemon->OpenConnections(), 0u);
  EXPECT_TRUE(desktop.boxes.empty());
  for (int fd : spare) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  client.Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000));
  EXPECT_EQ(client.received, "back\r\n");
}

TEST(PeerGroupTest, IsTheIPv4AddressOrTheIPv6Slash64) {
  const struct {
    const char* address;
    const char* group;
  } rows[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"fe80::1", "fe80::/64"},
  };
  for (const auto& row : rows) EXPECT_EQ(PeerGroup(row.address), row.group) << row.address;
}

// A host handed a /64 may take a new address for every connection: DAEMONMAXPERADDR bounds
// the /64, and a peer of another network still gets its place. The addresses are put on
// the loopback of a network namespace of this test process alone: on a loopback others
// share, a global IPv6 address changes how their lookups choose a family.
TEST_F(DaemonTest, AnIPv6PeerIsBoundedWithItsSlash64) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  if (const std::string why = testing::IPv6LoopbackProblem(); !why.empty()) GTEST_SKIP() << why;
  for (const char* address : {"2001:db8:7::1", "2001:db8:7::2", "2001:db8:7::3", "2001:db8:8::1"}) {
    const std::string add = std::string("ip -6 addr replace ") + address + "/128 dev lo nodad";
    ASSERT_EQ(std::system(add.c_str()), 0) << add;
  }
  settings::WriteText(settings::kDaemonAddr, "::");
  settings::WriteInt(settings::kDaemonMaxPerAddr, 2);
  settings::WriteInt(settings::kDaemonIdle, 20);
  files.WriteFile("joe.fng", "Hi %r from %i\n");
  Start();
  const char* to = "2001:db8:7::1";
  Client first(daemon->Port(), 0, "2001:db8:7::1", to);
  Client second(daemon->Port(), 0, "2001:db8:7::2", to);
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 2; }, 5000));
  Client refused(daemon->Port(), 0, "2001:db8:7::3", to);
  refused.Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return refused.Pump(); }, 5000));
  EXPECT_EQ(refused.received, "") << "a third address of the /64 was served";
  Client other(daemon->Port(), 0, "2001:db8:8::1", to);
  other.Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return other.Pump(); }, 5000));
  EXPECT_EQ(other.received, "Hi joe from 2001:db8:8::1\r\n");
  first.Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return first.Pump(); }, 5000));
  EXPECT_EQ(first.received, "Hi joe from 2001:db8:7::1\r\n");
}

}  // namespace
}  // namespace uvovez::daemon
