// uvovez-cli daemon in the foreground, serving a directory, its standard error collected
// from a pipe whenever the test looks; every wait on it is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "net/endpoint.h"
#include "support/finger_peer.h"

namespace uvovez::cli::testing_support {

// A port of 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  int port = 0;
  ::close(uvovez::testing::ListenOnLoopback(1, port));
  return port;
}

// Whether nothing holds the port of 127.0.0.1 (a daemon that bound it would).
inline bool CanBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const net::Endpoint address = net::Endpoint::Loopback(port);
  const bool bound = ::bind(fd, address.Sockaddr(), address.SockaddrLength()) == 0;
  ::close(fd);
  return bound;
}

class DaemonCliTest : public FingerCliTest {
 protected:
  // Serves the sandbox unless another directory is given. As root, and unless the test
  // names a user or asks for the default, the daemon keeps root, so that it can read the
  // sandbox (which only root may enter) and the tests' settings.
  void StartDaemon(std::vector<std::string> options, const std::string& directory = {}) {
    std::vector<std::string> args = {UVOVEZ_CLI_PATH, "daemon", "-p", "0", "-d",
                                     directory.empty() ? files.Path() : directory};
    if (!bindAddress.empty()) args.insert(args.end(), {"-b", bindAddress});
    args.insert(args.end(), options.begin(), options.end());
    if (keepRoot && ::geteuid() == 0 && std::find(args.begin(), args.end(), "--user") == args.end()) {
      args.insert(args.end(), {"--user", "root"});
    }
    Launch(std::move(args));
    port = 0;
    ASSERT_TRUE(RunUntil([&] {
      const std::size_t listening = ReadErrors().find("daemon: listening on ");
      const std::size_t at = listening == std::string::npos ? listening : err.find(" port ", listening);
      if (at != std::string::npos) port = std::atoi(err.c_str() + at + 6);
      return port > 0;
    })) << err;
  }
  // Runs args[0] as the child, its standard error into a pipe; inChild runs before the exec.
  void Launch(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (errFd >= 0) ::close(errFd);
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC | O_NONBLOCK), 0);
    child = ::fork();
    if (child == 0) {
      ::dup2(errPipe[1], STDERR_FILENO);
      if (inChild) inChild();
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(errPipe[1]);
    errFd = errPipe[0];
  }
  const std::string& ReadErrors() {
    char chunk[4096];
    for (ssize_t n; errFd >= 0 && (n = ::read(errFd, chunk, sizeof chunk)) > 0;) {
      err.append(chunk, static_cast<std::size_t>(n));
    }
    return err;
  }
  // The loop, woken every few milliseconds: a child's output does not wake it.
  bool RunUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    const auto poll = loop.AddTimer(5, true, [] {});
    const bool met = loop.RunUntil(done, milliseconds);
    loop.RemoveTimer(poll);
    return met;
  }
  // A blocking connection to the daemon at address, every wait on it bounded; -1 when refused.
  int Connect(int receiveBuffer = 0, const char* address = "127.0.0.1") const {
    const net::Endpoint daemon = net::Endpoint::Parse(address, port).value_or(net::Endpoint::Loopback(port));
    const int fd = ::socket(daemon.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (::connect(fd, daemon.Sockaddr(), daemon.SockaddrLength()) == 0) return fd;
    ::close(fd);
    return -1;
  }
  // What comes to the daemon's close (or the most given).
  static std::string ReadAll(int fd, std::size_t most = 1 << 20) {
    std::string reply;
    char chunk[4096];
    for (ssize_t n; reply.size() < most && (n = ::recv(fd, chunk, std::min(sizeof chunk, most - reply.size()), 0)) > 0;) {
      reply.append(chunk, static_cast<std::size_t>(n));
    }
    return reply;
  }
  static void Reset(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
  }
  // One request, answered to the daemon's close.
  std::string Ask(const std::string& request, const char* address = "127.0.0.1") const {
    const int fd = Connect(0, address);
    std::string reply;
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) reply = ReadAll(fd);
    if (fd >= 0) ::close(fd);
    return reply;
  }
  // SIGTERM; the exit status, or -1 when it had to be killed.
  int Stop() {
    ::kill(child, SIGTERM);
    int status = 0;
    const bool ended = RunUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    child = -1;
    ReadErrors();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void TearDown() override {
    if (child > 0) Stop();
    if (errFd >= 0) ::close(errFd);
    errFd = -1;
  }

  uvovez::testing::Sandbox files;
  bool keepRoot = true;
  // -b for StartDaemon; empty gives none.
  std::string bindAddress = "127.0.0.1";
  pid_t child = -1;
  int errFd = -1;
  int port = 0;
  std::string err;
};

}  // namespace uvovez::cli::testing_support
