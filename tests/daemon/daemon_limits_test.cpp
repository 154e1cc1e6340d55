#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/daemon_fixture.h"

namespace uvovez::daemon {
namespace {

using namespace testing_support;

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

}  // namespace
}  // namespace uvovez::daemon
