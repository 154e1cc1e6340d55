#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "daemon/daemon_connection.h"
#include "daemon/daemon_fixture.h"
#include "platform/replace_file.h"
#include "support/finger_peer.h"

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

// 5000 bytes to a client that reads slowly: every byte arrives, in order, sent in pieces
// of 2048 at most.
TEST_F(DaemonTest, LongReplyReachesASlowReaderWhole) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  files.WriteFile("big.fng", "%x" + body);
  Start();
  Client client(daemon->Port(), 1024);
  client.Send("big\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(300); }, 10000));
  EXPECT_EQ(client.received, body);
  EXPECT_EQ(net::LongestSend(), 2048);
}

// A reply goes out in as many pieces as the socket takes at once, each but the last saying
// that more follows: the reader gets full segments, not one a piece, and every byte,
// whether the reply ends inside a piece, on its edge or far beyond one socket buffer.
TEST_F(DaemonTest, LongRepliesGoOutWholeInFullSegments) {
  struct Row {
    const char* name;
    std::size_t bytes;
  };
  const Row rows[] = {{"a byte short of a piece", 2047}, {"one piece", 2048},    {"a piece and a byte", 2049},
                      {"64 KiB", 64 << 10},               {"1 MiB", 1 << 20}};
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string body;
    for (std::size_t i = 0; i < row.bytes; ++i) body += static_cast<char>('a' + i % 26);
    files.WriteFile("big.fng", "%x" + body);
    // Room for the whole reply, so the reader's window does not cut the segments.
    Client client(daemon->Port(), 4 << 20);
    client.Send("big\r\n");
    ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 20000)) << "the reply did not end";
    EXPECT_EQ(client.received.size(), body.size());
    EXPECT_TRUE(client.received == body) << "the reply came back changed";
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(::getsockopt(client.fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    // One segment a piece would be bytes / 2048 of them.
    EXPECT_LE(info.tcpi_data_segs_in, row.bytes / 8192 + 4) << info.tcpi_data_segs_in << " segments";
  }
  EXPECT_EQ(net::LongestSend(), 2048);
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

// A request line that came in pieces is answered at its end; the two seconds' wait for
// more bytes is over then, also while the reply is still under way.
TEST_F(DaemonTest, AnsweredRequestLeavesNoGraceTimerRunning) {
  // More than the kernel's buffers below hold, so the connection outlives its answer.
  files.WriteFile("big.fng", "%x" + std::string(256 << 10, 'b'));
  Start();
  struct Row {
    const char* name;
    bool closeSending;  // else the line end comes in a segment of its own
  };
  const Row rows[] = {{"the line end came later", false}, {"the peer closed its sending side", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);
    Client client(daemon->Port(), 4096);
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
    ASSERT_EQ(daemon->Children().size(), 1u);
    const auto* connection = dynamic_cast<const TDaemonConnectWindow*>(daemon->Children()[0]);
    ASSERT_NE(connection, nullptr);
    const int sendBuffer = 4096;
    ::setsockopt(connection->Socket(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    client.Send("big");
    ASSERT_TRUE(loop.RunUntil([&] { return connection->TimerCount() == 1; }, 2000)) << "no wait for the line end";
    if (row.closeSending) {
      client.StopSending();
    } else {
      client.Send("\r\n");
    }
    ASSERT_TRUE(loop.RunUntil([&] { return Log() == "127.0.0.1\tbig\n"; }, 2000));
    ASSERT_EQ(daemon->OpenConnections(), 1u) << "the reply is still under way";
    EXPECT_EQ(connection->TimerCount(), 0u) << "the grace timer of an answered request still runs";
    client.Reset();
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000));
  }
}

// A request line ends at its 255th byte, answered then and there: the rest of what the
// peer sends is not part of it, and a line without its end waits for no more bytes.
TEST_F(DaemonTest, RequestLineEndsAt255Bytes) {
  files.WriteFile("badreq.fng", "[%r]\n");
  Start();
  const std::string line(255, 'a');
  struct Row {
    const char* name;
    std::string sent;
  };
  const Row rows[] = {{"300 bytes and a line end", std::string(300, 'a') + "\r\n"}, {"255 bytes and no line end", line}};
  // A connection that waits for more of its line has its grace timer running.
  const auto waitsForMore = [&] {
    const auto& children = daemon->Children();
    return std::any_of(children.begin(), children.end(), [](const auto* child) { return child->TimerCount() > 0; });
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);
    Client client(daemon->Port());
    client.Send(row.sent);
    ASSERT_TRUE(loop.RunUntil([&] { return !Log().empty() || waitsForMore(); }, 5000));
    EXPECT_EQ(Log(), "127.0.0.1\t" + line + "\n") << "not answered at the 255th byte";
    ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000));
    EXPECT_EQ(client.received, "[" + line + "]\n");
  }
}

// The idle sweep runs while connections are open and stops with the last of them, so a
// daemon with no connections leaves the loop asleep.
TEST_F(DaemonTest, IdleSweepStopsWithTheLastConnection) {
  files.WriteFile("joe.fng", "x\n");
  Start();
  EXPECT_EQ(daemon->TimerCount(), 0u) << "a sweep before any connection";
  Client first(daemon->Port());
  Client second(daemon->Port());
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 2; }, 2000));
  EXPECT_EQ(daemon->TimerCount(), 1u);
  first.Send("joe\r\n");
  ASSERT_TRUE(loop.RunUntil([&] { return first.Pump() && daemon->OpenConnections() == 1; }, 5000));
  EXPECT_EQ(daemon->TimerCount(), 1u) << "the sweep stopped while a connection was left";
  second.Reset();
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000));
  EXPECT_EQ(daemon->TimerCount(), 0u) << "the sweep goes on with no connection";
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

// Bytes that come from the peer after the request, at three moments of a reply larger
// than the client's receive buffer: none of them may cost the client its reply. The
// queued reply fits the daemon's send buffer (32 KiB, fixed) with the client's.
TEST_F(DaemonTest, LateBytesAndResetsLeaveEveryOtherReplyWhole) {
  const std::string queued(16 << 10, 'q');
  files.WriteFile("queued.fng", "%x" + queued);
  files.WriteFile("huge.fng", "%x" + std::string(8 << 20, 'h'));
  files.WriteFile("joe.fng", "Hi %r\n");
  settings::WriteInt(settings::kMaxResponse, 16 << 20);
  Start();
  enum class Moment { kReplyQueued, kReplyUnderWay };
  struct Row {
    const char* name;
    std::string request;
    Moment moment;
    std::string later;  // empty: the client resets instead
    std::string logged;
  };
  const Row rows[] = {
      {"the LF of CR LF after the whole reply is queued", "queued\r", Moment::kReplyQueued, "\n", "\tqueued\n"},
      {"a second request line during the reply", "huge\r\n", Moment::kReplyUnderWay, "joe\r\n", "\thuge\n127.0.0.1\tjoe\n"},
      {"a reset during the reply", "huge\r\n", Moment::kReplyUnderWay, "", "\thuge\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);
    Client client(daemon->Port(), 4096);
    client.Send(row.request);
    if (row.moment == Moment::kReplyQueued) {
      ASSERT_TRUE(loop.RunUntil([&] { return !Log().empty() && daemon->OpenConnections() == 0; }, 5000));
    } else {
      ASSERT_TRUE(loop.RunUntil([&] { return !Log().empty() && daemon->OpenConnections() == 1; }, 5000));
      loop.RunFor(50);
      client.Pump(4096);
    }
    if (row.later.empty()) {
      client.Reset();
      ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 5000)) << "the reset did not end it";
      EXPECT_EQ(Ask("joe\r\n"), "Hi joe\r\n");
      continue;
    }
    loop.RunFor(300);
    client.Send(row.later);
    ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 10000));
    EXPECT_FALSE(client.reset);
    EXPECT_EQ(Log(), "127.0.0.1" + row.logged);
    if (row.moment == Moment::kReplyQueued) {
      EXPECT_EQ(client.received.size(), queued.size());
      EXPECT_TRUE(client.received == queued);
    } else {
      ASSERT_TRUE(client.received.ends_with("Hi joe\r\n"));
      EXPECT_EQ(client.received.find_first_not_of('h'), client.received.size() - 8) << "the first reply, then the second";
    }
  }
}

// How a request's name is read: blanks and tabs after it are no part of it (the log keeps
// them), and a name at another host is a forwarding request, which the sample badreq.fng
// refuses in RFC 1288's words; every other name without a file keeps its old answer.
TEST_F(DaemonTest, NamesWithTrailingBlanksAndForwardingRequests) {
  for (const char* sample : {"badreq.fng", "default.fng"}) {
    std::ifstream file(std::string(UVOVEZ_FNG_DIR) + "/" + sample, std::ios::binary);
    files.WriteFile(sample, std::string(std::istreambuf_iterator<char>(file), {}));
  }
  files.WriteFile("banner.txt", "");
  files.WriteFile("joe.fng", "Hi %r.\n");
  Start();
  const std::string unknown = "There is no user called \"nobody\" on ";
  struct Row {
    const char* request;
    const char* replyBegins;
    const char* logged;
  };
  const Row rows[] = {
      {"joe \r\n", "Hi joe.\r\n", "joe "},
      {"joe\t\r\n", "Hi joe.\r\n", "joe\t"},
      {"/W joe \t \r\n", "Hi joe.\r\n", "/W joe \t "},
      {" \t\r\n", "Hello 127.0.0.1", " \t"},
      {"joe@otherhost\r\n", "Finger forwarding service denied.\r\n", "joe@otherhost"},
      {"/W joe@a@b\n", "Finger forwarding service denied.\n", "/W joe@a@b"},
      {"nobody\r\n", unknown.c_str(), "nobody"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    ASSERT_TRUE(::truncate("daemon.log", 0) == 0 || errno == ENOENT);
    const std::string reply = Ask(row.request);
    EXPECT_TRUE(reply.starts_with(row.replyBegins)) << reply;
    if (std::string_view(row.replyBegins).starts_with("Finger")) {
      EXPECT_EQ(reply, row.replyBegins);
    }
    EXPECT_EQ(Log(), std::string("127.0.0.1\t") + row.logged + "\n");
  }
}

// daemon.log cannot drive the terminal of whoever reads it: a control byte (but TAB) and DEL
// are written as \xHH, a backslash as \\; bytes from 0x80 up stay as they came.
TEST_F(DaemonTest, LogLinesShowControlBytesAsEscapes) {
  files.WriteFile("default.fng", "D\n");
  Start();
  std::string request = "x";
  std::string logged = "x";
  for (int value = 1; value < 0x20; ++value) {
    if (value == '\r' || value == '\n') continue;  // they end the line
    request += static_cast<char>(value);
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", value);
    logged += value == '\t' ? std::string("\t") : std::string(escape);
  }
  request += "\x7F\\\xC3\xA9\x1B]0;owned\x07";
  logged += "\\x7F\\\\\xC3\xA9\\x1B]0;owned\\x07";
  Ask(request + "\r\n");
  EXPECT_EQ(Log(), "127.0.0.1\t" + logged + "\n");
}

// procfs and sysfs give a size of 0 for files that do hold bytes: a response file linked
// there, or an inclusion of one, is read to its end.
TEST_F(DaemonTest, ProcfsFilesAreReadToTheirEnd) {
  ASSERT_EQ(::symlink("/proc/sys/kernel/ostype", files.PathOf("sys.fng").c_str()), 0);
  files.WriteFile("joe.fng", "[\\u/proc/sys/kernel/ostype!]\n");
  Start();
  EXPECT_EQ(Ask("sys\r\n"), "Linux\r\n");
  EXPECT_EQ(Ask("sys\r\n"), "Linux\r\n") << "read again, not kept empty";
  EXPECT_EQ(Ask("joe\r\n"), "[Linux\r\n]\r\n");
}

// Response files are kept in memory, but a file changed or removed between two requests
// answers the second one as it is then.
TEST_F(DaemonTest, ChangedResponseFileIsReadAgain) {
  files.WriteFile("joe.fng", "one\n");
  files.WriteFile("badreq.fng", "none\n");
  Start();
  EXPECT_EQ(Ask("joe\r\n"), "one\r\n");
  files.WriteFile("joe.fng", "two\n");  // the same length
  EXPECT_EQ(Ask("joe\r\n"), "two\r\n");
  // As the desktop's editor saves it: a new file renamed over the old one.
  ASSERT_EQ(platform::ReplaceFileAtomically("joe.fng", "six\n"), "");
  EXPECT_EQ(Ask("joe\r\n"), "six\r\n");
  ASSERT_EQ(::unlink("joe.fng"), 0);
  EXPECT_EQ(Ask("joe\r\n"), "none\r\n");
}

// A file of text alone is expanded once and its reply kept: what is sent must still be
// what its expansion makes, for each line end and each bound, and a directive added to the
// file is seen at once. A file is kept only once the clock's tick it was written in is
// over (a write later in that tick would leave its times as they are), so each version
// waits for that before it is asked for twice.
TEST_F(DaemonTest, AFileOfTextAloneIsAnsweredAsItsExpansionWould) {
  const auto write = [&](const char* bytes) {
    files.WriteFile("joe.fng", bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  write("one\r\ntwo\r\r\nthree\nno end");
  Start();
  EXPECT_EQ(Ask("joe\r\n"), "one\r\ntwo\r\nthree\r\nno end");
  EXPECT_EQ(Ask("joe\n"), "one\ntwo\nthree\nno end");
  EXPECT_EQ(Ask("joe\r\n"), "one\r\ntwo\r\nthree\r\nno end");
  EXPECT_EQ(Ask("joe\n"), "one\ntwo\nthree\nno end");
  settings::WriteInt(settings::kMaxResponse, 7);
  EXPECT_EQ(Ask("joe\r\n"), "one\r\ntw");
  EXPECT_EQ(Ask("joe\n"), "one\ntwo");
  settings::WriteInt(settings::kMaxResponse, 4096);
  EXPECT_EQ(Ask("joe\r\n"), "one\r\ntwo\r\nthree\r\nno end");
  write("one\r\ntwo\r\r\nthree\nno end%?VERBOSE: verbose::");
  EXPECT_EQ(Ask("joe\r\n"), "one\r\ntwo\r\nthree\r\nno end");
  EXPECT_EQ(Ask("/W joe\r\n"), "one\r\ntwo\r\nthree\r\nno end verbose");
  write("one\r\ntwo\r\r\nthree\nno \\r");
  EXPECT_EQ(Ask("joe\r\n"), "one\r\ntwo\r\nthree\r\nno \r");
  // A kept reply holds no more room than its bytes: this one, a fifth longer than its file
  // with CR LF line ends, fits DAEMONMAXMEM, made and kept alike.
  std::string lines, crlf;
  for (int i = 0; i < 25000; ++i) {
    lines += "abc\n";
    crlf += "abc\r\n";
  }
  write(lines.c_str());
  settings::WriteInt(settings::kMaxResponse, 1 << 20);
  settings::WriteInt(settings::kDaemonMaxMem, 150000);
  EXPECT_EQ(Ask("joe\r\n"), crlf);
  EXPECT_EQ(Ask("joe\r\n"), crlf);
}

// A burst's lines are written together, into a FIFO in the log's place too: more of them
// than the pipe holds, read only at the end, so that the pipe fills. Lines that do not fit
// are lost, but every line that gets in is whole.
TEST_F(DaemonTest, ABurstsLinesGetIntoAFullFifoWholeOrNotAtAll) {
  files.WriteFile("default.fng", "x\n");
  settings::WriteInt(settings::kDaemonMaxPerAddr, 0);
  constexpr int kClients = 400;  // of 110 to 250 bytes a line: more than the pipe's 64 KiB
  Start();  // begins a new log: the FIFO comes after
  ASSERT_EQ(::mkfifo(files.PathOf("daemon.log").c_str(), 0600), 0);
  const int reader = ::open(files.PathOf("daemon.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(daemon->Port()));
  ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == kClients; }, 10000));
  // All asked at once, so that one pass of the loop reads many requests.
  std::set<std::string> asked;
  for (int i = 0; i < kClients; ++i) {
    const std::string name = std::to_string(i) + std::string(100 + i * 37 % 140, 'n');
    asked.insert("127.0.0.1\t" + name);
    clients[i]->Send(name + "\r\n");
  }
  ASSERT_TRUE(loop.RunUntil([&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& client) { return client->Pump(); });
  }, 20000));
  std::string read;
  char chunk[4096];
  for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) read.append(chunk, static_cast<std::size_t>(got));
  ::close(reader);
  ASSERT_TRUE(read.ends_with("\n")) << "a line was cut";
  std::size_t lines = 0;
  for (std::size_t at = 0; at < read.size(); ++lines) {
    const std::size_t end = read.find('\n', at);
    EXPECT_EQ(asked.erase(read.substr(at, end - at)), 1u) << "not a whole line of its own: " << read.substr(at, 40);
    at = end + 1;
  }
  EXPECT_GT(lines, 100u);
  EXPECT_LT(lines, static_cast<std::size_t>(kClients)) << "the pipe never filled";
}

// The log stays open between requests; a log that was rotated away or removed is begun
// again, and the old one keeps what it had.
TEST_F(DaemonTest, RotatedOrRemovedLogIsBegunAgain) {
  files.WriteFile("joe.fng", "x\n");
  Start();
  Ask("joe\r\n");
  ASSERT_EQ(::rename("daemon.log", "daemon.log.1"), 0);
  Ask("bob\r\n");
  EXPECT_EQ(files.ReadFile("daemon.log.1").value_or(""), "127.0.0.1\tjoe\n");
  EXPECT_EQ(Log(), "127.0.0.1\tbob\n");
  ASSERT_EQ(::unlink("daemon.log"), 0);
  Ask("carol\r\n");
  EXPECT_EQ(Log(), "127.0.0.1\tcarol\n");
}

// A peer that closes its sending side without a byte has made the empty request.
TEST_F(DaemonTest, HalfCloseWithoutAByteIsTheEmptyRequest) {
  files.WriteFile("default.fng", "everyone [%r]\n");
  Start();
  Client client(daemon->Port());
  client.StopSending();
  ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000));
  EXPECT_EQ(client.received, "everyone []\n");
  EXPECT_EQ(Log(), "127.0.0.1\t\n");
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
    Client silent(daemon->Port());  // ends without a request
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
    silent.Reset();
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
  // The same text again, from another host: the accept already named that host as the last
  // one, so no new finger-back (the flag drops)...
  {
    Client again(daemon->Port(), 0, "127.0.0.3");
    again.Send("dave\r\n");
    ASSERT_TRUE(loop.RunUntil([&] { return again.Pump(); }, 5000));
  }
  loop.RunFor(50);
  EXPECT_EQ(owner.queries.size(), 4u);
  // ...unless a connection from another host came in between: then the host answered is new.
  {
    Client first(daemon->Port(), 0, "127.0.0.4");
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 1; }, 2000));
    Client second(daemon->Port(), 0, "127.0.0.5");
    ASSERT_TRUE(loop.RunUntil([&] { return daemon->OpenConnections() == 2; }, 2000));
    first.Send("dave\r\n");
    ASSERT_TRUE(loop.RunUntil([&] { return first.Pump(); }, 5000));
    second.Reset();
  }
  ASSERT_TRUE(loop.RunUntil([&] { return owner.queries.size() >= 5; }, 2000));
  EXPECT_EQ(owner.queries[4], "@127.0.0.4");
  settings::WriteSwitch(settings::kAutoFinger, false);
  Ask("carol\r\n");
  loop.RunFor(50);
  EXPECT_EQ(owner.queries.size(), 5u);
}

// On :: the daemon takes both families: an IPv4 peer is its plain address in the reply, the
// log and the finger-back, an IPv6 one is ::1 there and bracketed in the query.
TEST_F(DaemonTest, OnTheIPv6AnyAddressBothFamiliesAreServed) {
  if (const std::string why = testing::IPv6LoopbackProblem(); !why.empty()) GTEST_SKIP() << why;
  settings::WriteText(settings::kDaemonAddr, "::");
  settings::WriteSwitch(settings::kAutoFinger, true);
  files.WriteFile("default.fng", "from %i\n");
  files.WriteFile("joe.fng", "joe, asked from %i\n");
  Start();
  EXPECT_EQ(daemon->Address(), "::");
  const struct {
    const char* to;
    const char* request;
    const char* reply;
    const char* query;
  } rows[] = {
      {"127.0.0.1", "joe\r\n", "joe, asked from 127.0.0.1\r\n", "@127.0.0.1"},
      {"::1", "\r\n", "from ::1\r\n", "@[::1]"},
  };
  std::size_t asked = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.to);
    Client client(daemon->Port(), 0, nullptr, row.to);
    ASSERT_TRUE(client.connected);
    client.Send(row.request);
    ASSERT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000));
    EXPECT_EQ(client.received, row.reply);
    ASSERT_TRUE(loop.RunUntil([&] { return owner.queries.size() == asked + 1; }, 2000));
    EXPECT_EQ(owner.queries[asked++], row.query);
  }
  EXPECT_EQ(Log(), "127.0.0.1\tjoe\n::1\t\n");
  settings::WriteSwitch(settings::kAutoFinger, false);
}

}  // namespace
}  // namespace uvovez::daemon
