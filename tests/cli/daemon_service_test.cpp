// The daemon as a system service: it gives up root once bound, and serves the listening
// socket a service manager passes in instead of binding its own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/daemon_cli_fixture.h"
#include "support/finger_peer.h"

namespace uvovez::cli {
namespace {

using namespace testing_support;

// A "Uid:", "Gid:" or "Groups:" line of /proc/PID/status, without its key.
std::string StatusField(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":\t")) return line.substr(key.size() + 2);
  }
  return {};
}

std::vector<pid_t> Children(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

// The Groups line the kernel shows for a process with exactly this user's groups.
std::string GroupsLine(const passwd& user) {
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  ::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count);
  groups.resize(static_cast<std::size_t>(count));
  std::sort(groups.begin(), groups.end());
  std::string line;
  for (const gid_t group : groups) line += std::to_string(group) + " ";
  return line;
}

// In the child before the exec: fd as descriptor 3, announced as a service manager does.
// pidOffset 0 names the child itself; anything else names another process.
void PassAsDescriptorThree(int fd, int pidOffset = 0) {
  if (fd == 3) {
    ::fcntl(3, F_SETFD, 0);
  } else {
    ::dup2(fd, 3);
  }
  ::setenv("LISTEN_FDS", "1", 1);
  ::setenv("LISTEN_PID", std::to_string(::getpid() + pidOffset).c_str(), 1);
}

class DaemonServiceTest : public DaemonCliTest {
 protected:
  void SetUp() override {
    nobody = ::getpwnam("nobody");
    files.WriteFile("default.fng", "open to all\n");
    files.WriteFile("badreq.fng", "no such file\n");
    files.WriteFile("secret.fng", "root only\n");
    ASSERT_EQ(::chmod(files.PathOf("secret.fng").c_str(), 0600), 0);
  }
  bool SkipUnlessRootWithNobody() const { return ::geteuid() != 0 || nobody == nullptr; }

  const passwd* nobody = nullptr;
};

// A port below 1024, which only root may bind, that was free a moment ago.
int FreePrivilegedPort() {
  for (int port = 1023; port >= 600; --port) {
    if (CanBind(port)) return port;
  }
  return 0;
}

// Every process that serves has nobody's ids, and only those, by the time the port
// answers: a response file only root may read is refused (badreq.fng answers), a
// world-readable one is served, and daemon.log is nobody's. The port is one only root may
// bind, so a drop made before the bind would fail to listen.
TEST_F(DaemonServiceTest, UserGivesUpRootOnceThePortIsBound) {
  if (SkipUnlessRootWithNobody()) GTEST_SKIP() << "needs root and a user named nobody";
  const std::string uid = std::to_string(nobody->pw_uid);
  const std::string gid = std::to_string(nobody->pw_gid);
  ASSERT_EQ(::chown(files.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const int privileged = FreePrivilegedPort();
  ASSERT_GT(privileged, 0);
  const std::string low = std::to_string(privileged);
  const std::vector<std::string> runs[] = {{"--user", "nobody", "-p", low},
                                           {"--user", "nobody", "-p", low, "--workers", "2"}};
  for (const std::vector<std::string>& options : runs) {
    SCOPED_TRACE(options.size() > 4 ? "workers" : "one process");
    err.clear();
    StartDaemon(options);
    EXPECT_EQ(port, privileged) << err;
    std::vector<pid_t> servers = {child};
    if (options.size() > 4) {
      ASSERT_TRUE(RunUntil([&] { return Children(child).size() == 2; }));
      servers = Children(child);
      servers.push_back(child);
    }
    for (const pid_t server : servers) {
      EXPECT_EQ(StatusField(server, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
      EXPECT_EQ(StatusField(server, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
      EXPECT_EQ(StatusField(server, "Groups"), GroupsLine(*nobody));
    }
    EXPECT_EQ(Ask("secret\r\n"), "no such file\r\n");
    EXPECT_EQ(Ask("\r\n"), "open to all\r\n");
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(err.find("root's privileges"), std::string::npos) << err;
    EXPECT_EQ(files.ReadFile("daemon.log").value_or(""), "127.0.0.1\tsecret\n127.0.0.1\t\n");
    struct stat log {};
    EXPECT_EQ(::stat(files.PathOf("daemon.log").c_str(), &log), 0);
    EXPECT_EQ(log.st_uid, nobody->pw_uid);
  }
  // Without --user, root serves as nobody all the same, and cannot take privileges back;
  // only --user root keeps root, and says what that means.
  err.clear();
  keepRoot = false;
  StartDaemon({});
  EXPECT_NE(err.find("daemon: started as root: serving as nobody before any request is read"), std::string::npos) << err;
  EXPECT_EQ(StatusField(child, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(StatusField(child, "NoNewPrivs"), "1");
  EXPECT_EQ(Ask("secret\r\n"), "no such file\r\n");
  EXPECT_EQ(Stop(), 0);
  err.clear();
  StartDaemon({"--user", "root"});
  EXPECT_NE(
      err.find("daemon: serving as root (--user root): whoever reaches the port may be sent any file root can read"),
      std::string::npos)
      << err;
  EXPECT_EQ(StatusField(child, "Uid"), "0\t0\t0\t0");
  EXPECT_EQ(Ask("secret\r\n"), "root only\r\n");
}

// What the user cannot do is said at start: a directory it cannot write leaves requests
// unlogged (said once), one it cannot enter stops the daemon, and a daemon that cannot
// change its ids never serves.
TEST_F(DaemonServiceTest, WhatTheUserCannotDoIsSaidAtStart) {
  if (SkipUnlessRootWithNobody()) GTEST_SKIP() << "needs root and a user named nobody";
  ASSERT_EQ(::chmod(files.Path().c_str(), 0755), 0);
  StartDaemon({"--user", "nobody"});
  EXPECT_EQ(Ask("\r\n"), "open to all\r\n");
  EXPECT_EQ(Stop(), 0);
  const std::string told = "daemon: cannot create daemon.log in " + files.Path() + " as nobody (Permission denied)";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot write daemon.log"), std::string::npos) << "said twice:\n" << err;

  ASSERT_EQ(::chmod(files.Path().c_str(), 0700), 0);
  Outcome outcome = Run({"--user", "nobody", "-p", "0", "-b", "127.0.0.1", "-d", files.Path()}, false, "daemon");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("cannot reach the response files in " + files.Path() + " as nobody"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("listening"), std::string::npos) << outcome.err;

  // Started as nobody, it cannot become root: it stops before serving. Nobody may not reach
  // the build tree, so a copy of the program in the sandbox runs.
  ASSERT_EQ(::chmod(files.Path().c_str(), 0755), 0);
  program = files.PathOf("uvovez-cli");
  ASSERT_TRUE(std::filesystem::copy_file(UVOVEZ_CLI_PATH, program));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  inChild = [uid, gid] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(99);
  };
  outcome = Run({"--user", "root", "-p", "0", "-b", "127.0.0.1", "-d", files.Path()}, false, "daemon");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("uvovez-cli daemon: cannot serve as root: setting the supplementary groups failed: "
                             "Operation not permitted; --user needs the daemon started as root"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("listening"), std::string::npos) << outcome.err;
}

// systemd-socket-activate binds the port and execs the daemon on the first connection:
// the daemon answers that connection on the socket it was given, of either family.
TEST_F(DaemonServiceTest, ServesTheSocketOfSystemdSocketActivate) {
  const char* activate = "/usr/bin/systemd-socket-activate";
  if (::access(activate, X_OK) != 0) GTEST_SKIP() << activate << " is not installed";
  const std::string noIPv6 = testing::IPv6LoopbackProblem();
  const struct {
    const char* address;
    const char* listen;
  } rows[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.listen);
    if (std::string(row.address) == "::1" && !noIPv6.empty()) {
      std::printf("IPv6 row skipped: %s\n", noIPv6.c_str());
      continue;
    }
    err.clear();
    const int free = FreePort();
    const std::string listen = std::string(row.listen) + ":" + std::to_string(free);
    std::vector<std::string> command = {activate, "-l", listen, UVOVEZ_CLI_PATH, "daemon", "-d", files.Path()};
    if (::geteuid() == 0) command.insert(command.end(), {"--user", "root"});  // the sandbox is root's
    Launch(command);
    ASSERT_TRUE(RunUntil([&] { return ReadErrors().find("Listening on " + listen) != std::string::npos; })) << err;
    port = free;
    EXPECT_EQ(Ask("\r\n", row.address), "open to all\r\n");
    ASSERT_TRUE(RunUntil([&] { return ReadErrors().find(", socket passed in\n") != std::string::npos; })) << err;
    EXPECT_NE(err.find(std::string("daemon: listening on ") + row.address + " port " + std::to_string(free)),
              std::string::npos)
        << err;
    EXPECT_EQ(Stop(), 0);
  }
}

// With neither -b nor DAEMONADDR the daemon listens on :: and takes both families, one
// process or several; -b names one address of either family, and only it answers.
TEST_F(DaemonServiceTest, ListensOnBothFamiliesUnlessAnAddressIsGiven) {
  if (const std::string why = testing::IPv6LoopbackProblem(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* bind;
    std::vector<std::string> options;
    const char* listening;
    bool overIPv4;
    bool overIPv6;
  } rows[] = {
      {"", {}, "::", true, true},
      {"", {"--workers", "2"}, "::", true, true},
      {"::", {}, "::", true, true},
      {"::1", {}, "::1", false, true},
      {"127.0.0.1", {}, "127.0.0.1", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("-b '") + row.bind + "'" + (row.options.empty() ? "" : " --workers 2"));
    err.clear();
    bindAddress = row.bind;
    StartDaemon(row.options);
    EXPECT_NE(err.find(std::string("daemon: listening on ") + row.listening + " port "), std::string::npos) << err;
    EXPECT_EQ(Ask("\r\n", "127.0.0.1"), row.overIPv4 ? "open to all\r\n" : "");
    EXPECT_EQ(Ask("\r\n", "::1"), row.overIPv6 ? "open to all\r\n" : "");
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(files.ReadFile("daemon.log").value_or("?"),
              std::string(row.overIPv4 ? "127.0.0.1\t\n" : "") + (row.overIPv6 ? "::1\t\n" : ""));
  }
}

// A passed socket is served in place of binding one: -p and -b are left aside (that port
// stays free) and the workers share the passed socket. One passed to another process is
// not taken.
TEST_F(DaemonServiceTest, APassedSocketIsServedInsteadOfBinding) {
  int passedPort = 0;
  const int passed = testing::ListenOnLoopback(64, passedPort);
  ASSERT_GE(passed, 0);
  const int asked = FreePort();
  const std::vector<std::string> runs[] = {{"-p", std::to_string(asked)},
                                           {"-p", std::to_string(asked), "--workers", "3"}};
  for (const std::vector<std::string>& options : runs) {
    SCOPED_TRACE(options.size() > 2 ? "workers" : "one process");
    err.clear();
    inChild = [passed] { PassAsDescriptorThree(passed); };
    StartDaemon(options);
    EXPECT_EQ(port, passedPort) << err;
    EXPECT_NE(err.find("daemon: -p and -b are left aside: serving the socket passed in\n"), std::string::npos) << err;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Ask("\r\n"), "open to all\r\n") << i;
    EXPECT_TRUE(CanBind(asked)) << "the daemon bound the port it was asked for";
    EXPECT_EQ(Stop(), 0);
  }
  err.clear();
  inChild = [passed] { PassAsDescriptorThree(passed, 1); };
  StartDaemon({});
  EXPECT_NE(port, passedPort);
  EXPECT_EQ(err.find("socket passed in"), std::string::npos) << err;
  EXPECT_EQ(Ask("\r\n"), "open to all\r\n");
  ::close(passed);
}

// Descriptor 3 must be a listening TCP socket or a TCP connection; anything else is refused
// before any serving, with the reason.
TEST_F(DaemonServiceTest, APassedDescriptorThatCannotServeIsRefused) {
  int port = 0;
  const int udp = testing::BindOnLoopback(SOCK_DGRAM, port);
  const int unlistened = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct Row {
    const char* name;
    int fd;
    const char* problem;
  };
  const char* notListening =
      "descriptor 3, passed in as a socket, is neither a listening TCP socket nor a TCP connection";
  const Row rows[] = {
      {"a file", file, "descriptor 3, passed in as a socket, is not a socket (Socket operation on non-socket)"},
      {"UDP", udp, notListening},
      {"not listening", unlistened, notListening},
  };
  for (const Row& row : rows) {
    if (row.fd < 0) continue;
    SCOPED_TRACE(row.name);
    const int fd = row.fd;
    inChild = [fd] { PassAsDescriptorThree(fd); };
    const Outcome outcome = Run({"-p", "0", "-b", "127.0.0.1", "-d", files.Path()}, false, "daemon");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(std::string("uvovez-cli daemon: ") + row.problem), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("listening on"), std::string::npos) << outcome.err;
  }
  for (const int fd : {udp, unlistened, file}) ::close(fd);
}

}  // namespace
}  // namespace uvovez::cli
