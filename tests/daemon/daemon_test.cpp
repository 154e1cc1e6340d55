#include "daemon/daemon_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/winsock.h"
#include "settings/keys.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

namespace uvovez::daemon {
namespace {

using namespace std::string_literals;

// A finger client on the test's own loop: connects, sends, and collects what comes.
class Client {
 public:
  explicit Client(int port, int receiveBuffer = 0, const char* from = nullptr) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = ::inet_addr(from);
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Client() { Close(); }
  void Send(const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Takes what waits; true once the daemon has closed.
  bool Pump(std::size_t most = 1 << 20) {
    char chunk[4096];
    while (!ended && most > 0) {
      const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, most), 0);
      if (got > 0) {
        received.append(chunk, static_cast<std::size_t>(got));
        most -= static_cast<std::size_t>(got);
      } else {
        ended = got == 0 || errno != EAGAIN;
        break;
      }
    }
    return ended;
  }
  void StopSending() { ::shutdown(fd, SHUT_WR); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  bool connected = false;
  bool ended = false;
  std::string received;
};

// Stands in for the main window: takes the Auto Finger queries.
class MainWindowDouble : public platform::Window {
 public:
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM, platform::LPARAM lParam) override {
    if (message == kAutoFingerMessage) queries.push_back(reinterpret_cast<const char*>(lParam));
    return 0;
  }
  std::vector<std::string> queries;
};

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chdir(files.Path().c_str()), 0);
    settings::WriteInt(settings::kDaemonPort, 0);
    settings::WriteText(settings::kDaemonAddr, "127.0.0.1");
    ASSERT_EQ(net::WSAStartup(0x0101, nullptr), 0);
    ASSERT_TRUE(owner.Create());
    // A wake-up now and then, so waits that watch a client see its bytes.
    tick = loop.AddTimer(5, true, [] {});
  }
  void TearDown() override {
    daemon.reset();
    owner.Destroy();
    loop.RemoveTimer(tick);
    net::WSACleanup();
    EXPECT_EQ(net::OpenSocketCount(), 0);
    ASSERT_EQ(::chdir("/"), 0);
  }
  void Start() {
    daemon = std::make_unique<TDaemonWindow>(&owner);
    daemon->SetPlacementKept(false);
    ASSERT_TRUE(daemon->Create());
    ASSERT_TRUE(daemon->Listening());
  }
  // The whole reply to one request, once the daemon has closed.
  std::string Ask(const std::string& request) {
    Client client(daemon->Port());
    client.Send(request);
    EXPECT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000)) << "no end to the reply";
    loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 2000);
    return client.received;
  }
  std::string Log() const { return files.ReadFile("daemon.log").value_or(""); }

  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  testing::Sandbox files;
  testing::ScriptedDesktop desktop;
  platform::EventLoop loop;
  platform::EventLoop::TimerId tick = 0;
  MainWindowDouble owner;
  std::unique_ptr<TDaemonWindow> daemon;
};

TEST_F(DaemonTest, AnswersFromTheUsersFileWithTheRequestsLineEnds) {
  files.WriteFile("joe.fng", "Hi %r\r\nbye\n");
  Start();
  EXPECT_EQ(Ask("joe\r\n"), "Hi joe\r\nbye\r\n");
  EXPECT_EQ(Ask("joe\n"), "Hi joe\nbye\n");
  EXPECT_EQ(Log(), "127.0.0.1\tjoe\n127.0.0.1\tjoe\n");
  EXPECT_EQ(daemon->StatusText(), "Request complete...");
}

TEST_F(DaemonTest, ChoosesTheResponseFile) {
  files.WriteFile("joe.fng", "joe%?VERBOSE: verbose::\n");
  files.WriteFile("default.fng", "everyone [%r]\n");
  files.WriteFile("badreq.fng", "no %r here\n");
  Start();
  struct Row {
    const char* request;
    const char* reply;
  };
  const Row rows[] = {
      {"\r\n", "everyone []\r\n"},
      {"   \r\n", "everyone []\r\n"},
      {"/W joe\r\n", "joe verbose\r\n"},
      {"/w joe\r\n", "no w joe here\r\n"},
      {"nobody\r\n", "no nobody here\r\n"},
      {"../joe\r\n", "no ../joe here\r\n"},
      {"a\\joe\r\n", "no a\\joe here\r\n"},
      {"c:joe\r\n", "no c:joe here\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(Ask(row.request), row.reply);
  }
  EXPECT_NE(Log().find("127.0.0.1\t/W joe\n"), std::string::npos);
}

TEST_F(DaemonTest, WithoutAnyFileTheConnectionClosesSilently) {
  Start();
  EXPECT_EQ(Ask("nobody\r\n"), "");
  EXPECT_EQ(daemon->StatusText(), "Request complete...");
}

// 5000 bytes to a client that reads slowly: every byte arrives, in order.
TEST_F(DaemonTest, LongReplyReachesASlowReaderWhole) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  files.WriteFile("big.fng", "%x" + body);
  Start();
  Client client(daemon->Port(), 1024);
  client.Send("big\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(300); }, 10000));
  EXPECT_EQ(client.received, body);
}

// Clients send the line and its end in separate segments; that is one request.
TEST_F(DaemonTest, RequestInPiecesIsAnsweredOnce) {
  files.WriteFile("joe.fng", "Hi %r\n");
  files.WriteFile("default.fng", "everyone\n");
  Start();
  for (const std::vector<std::string>& pieces : {std::vector<std::string>{"jo", "e\r\n"}, {"joe", "\r\n"}, {"joe\r", "\n"}}) {
    SCOPED_TRACE(pieces[0]);
    Client client(daemon->Port());
    client.Send(pieces[0]);
    loop.RunFor(100);
    client.Send(pieces[1]);
    ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000));
    EXPECT_EQ(client.received, "Hi joe\r\n");
  }
  // No line end at all: answered once the client has been quiet for a while.
  Client quiet(daemon->Port());
  quiet.Send("joe");
  ASSERT_TRUE(loop.RunUntil([&] { return quiet.Pump(); }, 5000));
  EXPECT_EQ(quiet.received, "Hi joe\n");
}

// A client that closes its sending side still reads: its request is answered whole, also
// one without a line end.
TEST_F(DaemonTest, HalfClosedClientGetsItsWholeReply) {
  files.WriteFile("joe.fng", "Hi %r\n");
  files.WriteFile("big.fng", "%x" + std::string(20000, 'b'));
  Start();
  Client bare(daemon->Port());
  bare.Send("joe");
  bare.StopSending();
  ASSERT_TRUE(loop.RunUntil([&] { return bare.Pump(); }, 5000));
  EXPECT_EQ(bare.received, "Hi joe\n");
  Client big(daemon->Port(), 1024);
  big.Send("big\r\n");
  big.StopSending();
  ASSERT_TRUE(loop.RunUntil([&] { return big.Pump(500); }, 10000));
  EXPECT_EQ(big.received, std::string(20000, 'b'));
  EXPECT_EQ(Log(), "127.0.0.1\tjoe\n127.0.0.1\tbig\n");
}

// A reader that takes nothing for the idle time loses its connection.
TEST_F(DaemonTest, StalledReaderIsClosedAfterTheIdleTime) {
  settings::WriteInt(settings::kDaemonIdle, 1);
  files.WriteFile("huge.fng", "%x" + std::string(4 << 20, 'h'));
  settings::WriteInt(settings::kMaxResponse, 8 << 20);
  Start();
  Client stalled(daemon->Port(), 1024);
  stalled.Send("huge\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
  EXPECT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000));
}

// A failed receive is logged and answers nothing; the connection stays, and its next
// read notice (here: the bytes the failed receive left) is a request of its own.
TEST_F(DaemonTest, FailedReceiveIsLoggedAndTheConnectionStays) {
  files.WriteFile("joe.fng", "x\n");
  Start();
  Client client(daemon->Port());
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
  net::InjectFault(net::FaultPoint::Recv, net::WSAECONNRESET);
  client.Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 2000));
  EXPECT_EQ(Log(), "127.0.0.1Socket Error\r\n127.0.0.1\tjoe\n");
  EXPECT_EQ(client.received, "x\r\n");
}

// The daemon's window is a popup: its place is kept in screen coordinates, wherever the
// main window stands.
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

TEST_F(DaemonTest, PeerThatClosesMidReplyEndsOnlyItsConnection) {
  files.WriteFile("big.fng", "%x" + std::string(2 << 20, 'z'));
  files.WriteFile("joe.fng", "fine\n");
  settings::WriteInt(settings::kMaxResponse, 4 << 20);
  Start();
  {
    Client client(daemon->Port(), 1024);
    client.Send("big\r\n");
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 5000));
    loop.RunFor(50);
  }
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000));
  EXPECT_EQ(Ask("joe\r\n"), "fine\r\n");
}

TEST_F(DaemonTest, AutoFingerAsksBackForNewRequestsOnly) {
  settings::WriteSwitch(settings::kAutoFinger, true);
  files.WriteFile("default.fng", "x\n");
  Start();
  Ask("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return owner.queries.size() == 1; }, 2000));
  EXPECT_EQ(owner.queries[0], "@127.0.0.1");
  Ask("joe\r\n");  // the same text from the same host
  loop.RunFor(50);
  EXPECT_EQ(owner.queries.size(), 1u);
  Ask("bob\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return owner.queries.size() == 2; }, 2000));
  {
    Client silent(daemon->Port());  // closes without a request
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
  }
  ASSERT_TRUE(loop.RunUntil([&] { return owner.queries.size() == 3; }, 2000)) << "the flag stays set";
  // The query names the host of the request.
  {
    Client other(daemon->Port(), 0, "127.0.0.2");
    other.Send("dave\r\n");
    ASSERT_TRUE(loop.RunUntil([&] { return other.Pump(); }, 5000));
  }
  ASSERT_TRUE(loop.RunUntil([&] { return owner.queries.size() == 4; }, 2000));
  EXPECT_EQ(owner.queries[3], "@127.0.0.2");
  settings::WriteSwitch(settings::kAutoFinger, false);
  Ask("carol\r\n");
  loop.RunFor(50);
  EXPECT_EQ(owner.queries.size(), 4u);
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

TEST_F(DaemonTest, AtMostMaxConnectionsAreOpenAtOnce) {
  settings::WriteInt(settings::kDaemonMaxConn, 2);
  files.WriteFile("joe.fng", "ok\n");
  Start();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(daemon->Port()));
  loop.RunFor(100);
  EXPECT_EQ(daemon->OpenConnections(), 2u);
  idle[0]->Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return idle[0]->Pump(); }, 2000));
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 2; }, 2000)) << "the third one came in";
  idle[2]->Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return idle[2]->Pump(); }, 2000));
  EXPECT_EQ(idle[2]->received, "ok\r\n");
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

}  // namespace
}  // namespace uvovez::daemon
