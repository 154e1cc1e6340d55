// uvovez-cli daemon, alone and with workers, under hostile peers and with daemon.log on a
// disk that fills up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/daemon_cli_fixture.h"
#include "support/burst.h"
#include "support/small_disk.h"

namespace uvovez::cli {
namespace {

using namespace testing_support;

// The lines of a log that are not whole: each ends in LF and begins with the peer's
// address and the request's tab or a failed receive; names, when given, are the only
// requests there may be.
int BrokenLines(const std::string& log, const std::vector<std::string>& names = {}) {
  int broken = 0;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    if (end == std::string::npos) return broken + 1;
    const std::string line = log.substr(at, end - at);
    const std::string request = line.substr(std::min<std::size_t>(10, line.size()));
    const bool known = names.empty() || std::find(names.begin(), names.end(), request) != names.end();
    broken += !(line.starts_with("127.0.0.1\t") && known) && line != "127.0.0.1Socket Error\r";
    at = end + 1;
  }
  return broken;
}

int Count(const std::string& text, const std::string& what) {
  int found = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++found;
  return found;
}

using DaemonFaultsTest = DaemonCliTest;

// A full disk under daemon.log loses request lines but never a reply: the daemon says so
// once on standard error (once for all its workers), what of a line fitted the last block
// is taken back, and lines are logged again once there is room.
TEST_F(DaemonFaultsTest, AFullDiskLosesLogLinesButNoReply) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
  };
  const Row rows[] = {{"one process", {}}, {"three workers", {"--workers", "3"}}};
  constexpr int kBefore = 20, kBurst = 600, kAfter = 5;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string directory = files.PathOf(row.name);
    const testing::SmallDisk disk(directory, 256 << 10);
    if (!disk.Problem().empty()) GTEST_SKIP() << "a full disk needs root here: " << disk.Problem();
    files.WriteFile(std::string(row.name) + "/joe.fng", "hi %r\n");
    files.WriteFile(std::string(row.name) + "/bob.fng", "hi %r\n");
    err.clear();
    config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMONMAXPERADDR=0\n");  // the burst comes from one address
    StartDaemon(row.options, directory);
    for (int i = 0; i < kBefore; ++i) ASSERT_EQ(Ask("joe\r\n"), "hi joe\r\n");
    disk.Fill();
    testing::Burst burst(port, kBurst, "joe\r\n", "hi joe\r\n", 10000);
    ASSERT_TRUE(RunUntil([&] { return burst.Done(); }, 15000));
    EXPECT_EQ(burst.Outcome().answered, kBurst) << "replies were lost with the log lines";
    EXPECT_EQ(burst.Outcome().failed, 0);
    disk.Free();
    for (int i = 0; i < kAfter; ++i) EXPECT_EQ(Ask("bob\r\n"), "hi bob\r\n");
    EXPECT_EQ(Stop(), 0) << err;
    EXPECT_EQ(Count(err, "cannot write daemon.log (No space left on device)"), 1) << err;
    const std::string log = files.ReadFile(std::string(row.name) + "/daemon.log").value_or("");
    EXPECT_EQ(BrokenLines(log, {"joe", "bob"}), 0) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
    EXPECT_LT(Count(log, "\tjoe\n"), kBefore + kBurst) << "no line was lost: the disk was not full";
    EXPECT_GE(Count(log, "\tjoe\n"), kBefore);
    EXPECT_EQ(Count(log, "\tbob\n"), kAfter) << "the log did not begin again once there was room";
    std::printf("%s: %d of %d replies whole, %d of %d lines logged, %d message(s) on standard error\n", row.name,
                burst.Outcome().answered + kBefore + kAfter, kBefore + kBurst + kAfter,
                Count(log, "\tjoe\n") + Count(log, "\tbob\n"), kBefore + kBurst + kAfter,
                Count(err, "cannot write daemon.log"));
  }
}

// Worker processes under hostile peers beside a burst of honest clients: peers that reset in
// the middle of a reply, send 10 MiB of request, send every byte value, or open and close
// (or reset) by the thousand. Every honest reply comes whole, and the one log the workers
// share keeps whole lines.
TEST_F(DaemonFaultsTest, WorkersUnderHostilePeersKeepRepliesAndLogWhole) {
  const std::string directory = files.PathOf("www");
  files.WriteFile("www/joe.fng", "hi %r\n");
  files.WriteFile("www/default.fng", "D\n");
  files.WriteFile("www/badreq.fng", "B\n");
  files.WriteFile("www/long.fng", "%x" + std::string(256 << 10, 'l'));
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMONMAXCONN=4000\nDAEMONMAXPERADDR=0\n");
  testing::RaiseDescriptorLimit();
  StartDaemon({"--workers", "4"}, directory);
  constexpr int kHonest = 2000;
  testing::Burst honest(port, kHonest, "joe\r\n", "hi joe\r\n", 20000);

  std::vector<int> readers;
  for (int i = 0; i < 200; ++i) readers.push_back(Connect(4096));
  for (int fd : readers) ::send(fd, "long\r\n", 6, MSG_NOSIGNAL);
  for (int fd : readers) {
    EXPECT_EQ(ReadAll(fd, 1024).size(), 1024u);
    Reset(fd);
  }
  std::string every;
  for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
  for (int value = 0; value < 256; ++value) {
    const std::string reply = Ask(std::string(1, static_cast<char>(value)) + "x\r\n");
    EXPECT_TRUE(reply == "B\r\n" || reply.starts_with("D")) << value << ": " << reply;
  }
  EXPECT_EQ(Ask(every), "D\n");
  const std::string flood(10 << 20, 'f');
  for (int i = 0; i < 4; ++i) {
    const int fd = Connect();
    std::size_t sent = 0;
    for (ssize_t n; sent < flood.size() && (n = ::send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL)) > 0;) {
      sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(ReadAll(fd), "B\n") << "after " << sent << " bytes of request";
    ::close(fd);
  }
  for (int i = 0; i < 3000; ++i) {
    const int fd = Connect();
    if (i % 2 == 0) {
      ::close(fd);
    } else {
      Reset(fd);
    }
  }
  ASSERT_TRUE(RunUntil([&] { return honest.Done(); }, 25000));
  EXPECT_EQ(honest.Outcome().answered, kHonest);
  EXPECT_EQ(honest.Outcome().failed, 0);
  EXPECT_EQ(Ask("joe\r\n"), "hi joe\r\n");
  EXPECT_EQ(Stop(), 0) << err;
  const std::string log = files.ReadFile("www/daemon.log").value_or("");
  EXPECT_EQ(BrokenLines(log), 0);
  EXPECT_EQ(Count(log, "127.0.0.1\tjoe\n"), kHonest + 1);
}

// Standard error on a pipe whose reader has gone (a log pipeline restarted): a status line,
// or the parent's word about a worker it starts again, is lost, and the service goes on.
TEST_F(DaemonFaultsTest, StandardErrorWithoutAReaderEndsNothing) {
  files.WriteFile("joe.fng", "hi\n");
  const std::vector<std::string> runs[] = {{"-v"}, {"-v", "--workers", "2"}};
  for (const std::vector<std::string>& options : runs) {
    SCOPED_TRACE(options.size() > 1 ? "workers" : "one process");
    err.clear();
    StartDaemon(options);
    ::close(errFd);  // nobody reads standard error from now on
    errFd = -1;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Ask("joe\r\n"), "hi\r\n") << "request " << i;
    if (options.size() > 1) {
      std::ifstream list("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children");
      pid_t worker = 0;
      ASSERT_TRUE(list >> worker);
      ::kill(worker, SIGKILL);  // the parent says it starts another, to nobody
      RunUntil([] { return false; }, 300);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(Ask("joe\r\n"), "hi\r\n") << "after the worker's end, request " << i;
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the daemon ended, status " << status;
    EXPECT_EQ(Stop(), 0);
  }
}

// A deploy that replaces the response directory (rm -rf DIR && cp -r new DIR) leaves the
// daemon in a directory that is gone: it finds DIR again by name, says once while it is
// missing, and its log goes on in the new one.
TEST_F(DaemonFaultsTest, AReplacedDirectoryIsFoundAgain) {
  const std::string directory = files.PathOf("www");
  files.WriteFile("www/joe.fng", "one\n");
  StartDaemon({}, directory);
  EXPECT_EQ(Ask("joe\r\n"), "one\r\n");
  std::filesystem::remove_all(directory);
  EXPECT_EQ(Ask("joe\r\n"), "");
  EXPECT_EQ(Ask("joe\r\n"), "");
  files.WriteFile("www/joe.fng", "two\n");
  EXPECT_EQ(Ask("joe\r\n"), "two\r\n");
  EXPECT_EQ(Ask("joe\r\n"), "two\r\n");
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Count(err, "daemon: the response directory " + directory + " is gone (No such file or directory)"), 1)
      << err;
  EXPECT_EQ(Count(err, "daemon: the response directory " + directory + " is back"), 1) << err;
  EXPECT_EQ(files.ReadFile("www/daemon.log").value_or(""), "127.0.0.1\tjoe\n127.0.0.1\tjoe\n");
}

// A service appends to its log across restarts, wherever --log puts it, and SIGHUP (what
// logrotate sends) opens it again by name instead of ending the daemon; with workers too.
TEST_F(DaemonFaultsTest, AppendedLogAndHangUp) {
  files.WriteFile("joe.fng", "hi\n");
  const std::string log = files.PathOf("logs/requests.log");
  files.WriteFile("logs/requests.log", "earlier\n");
  const std::vector<std::string> runs[] = {{"--append-log", "--log", log},
                                           {"--append-log", "--log", log, "--workers", "2"}};
  std::string expected = "earlier\n";
  for (const std::vector<std::string>& options : runs) {
    SCOPED_TRACE(options.size() > 3 ? "workers" : "one process");
    err.clear();
    StartDaemon(options);
    ASSERT_EQ(Ask("joe\r\n"), "hi\r\n");
    expected += "127.0.0.1\tjoe\n";
    EXPECT_EQ(files.ReadFile("logs/requests.log").value_or(""), expected);
    ASSERT_EQ(::rename(log.c_str(), (log + ".1").c_str()), 0);
    ::kill(child, SIGHUP);
    // Made anew at once, before any request, as logrotate expects.
    EXPECT_TRUE(RunUntil([&] { return files.Exists("logs/requests.log"); }, 5000)) << "SIGHUP did not open the log";
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Ask("joe\r\n"), "hi\r\n") << "after SIGHUP";
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "SIGHUP ended the daemon";
    std::string four;
    for (int i = 0; i < 4; ++i) four += "127.0.0.1\tjoe\n";
    EXPECT_EQ(files.ReadFile("logs/requests.log").value_or(""), four) << "not begun again by its name";
    EXPECT_EQ(Stop(), 0);
    ASSERT_EQ(::rename((log + ".1").c_str(), log.c_str()), 0);
    expected = files.ReadFile("logs/requests.log").value_or("");
  }
  EXPECT_FALSE(files.Exists("daemon.log")) << "--log was not followed";
}

}  // namespace
}  // namespace uvovez::cli
