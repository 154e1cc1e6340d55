#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/daemon_fixture.h"

namespace uvovez::daemon {
namespace {

using namespace testing_support;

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

// Out of descriptors: no window, no message, no spinning; it serves again afterwards.

}  // namespace
}  // namespace uvovez::daemon
