// The command-line tool's tests share this: uvovez-cli run as a child process, its
// standard output and error collected, while the test's own loop serves the peers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "support/sandbox.h"

namespace uvovez::cli::testing_support {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Drain(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
  return bytes;
}

class FingerCliTest : public ::testing::Test {
 protected:
  // Runs uvovez-cli while the test's loop serves the peers. With a terminal, standard
  // output is a pseudo-terminal.
  Outcome Run(std::vector<std::string> args, bool terminal = false, const char* command = "finger") {
    args.insert(args.begin(), {program, command});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int outPipe[2], errPipe[2];
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    int master = -1;
    const pid_t child = terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
    if (child == 0) {
      if (!terminal) ::dup2(outPipe[1], STDOUT_FILENO);
      if (!outputPath.empty()) ::dup2(::open(outputPath.c_str(), O_WRONLY), STDOUT_FILENO);
      if (outputClosed) ::close(STDOUT_FILENO);
      if (!terminal || !errorsToTerminal) ::dup2(errPipe[1], STDERR_FILENO);
      if (descriptorLimit > 0) {
        const rlimit limit{descriptorLimit, descriptorLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (inChild) inChild();
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    Outcome outcome;
    int status = 0;
    std::string fromTerminal;
    // Read while the child runs: a pipe holds 64 KiB, and a child kept waiting on a full
    // one would never end.
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    // The child's end does not wake the loop; look every few milliseconds. A run may take
    // long on a busy machine: it is given up only when it has said nothing for a while (a
    // long run shows its progress every few seconds), or after a bound for all.
    const auto poll = loop.AddTimer(5, true, [] {});
    const std::int64_t began = platform::EventLoop::NowMilliseconds();
    std::int64_t heardAt = began;
    std::size_t heard = 0;
    bool ended = false;
    while (!ended) {
      const std::int64_t now = platform::EventLoop::NowMilliseconds();
      if (now - heardAt > kQuietMilliseconds || now - began > kMostMilliseconds) break;
      ended = loop.RunUntil([&] {
        if (master >= 0) {
          char chunk[4096];
          ::fcntl(master, F_SETFL, O_NONBLOCK);
          ssize_t got;
          while ((got = ::read(master, chunk, sizeof chunk)) > 0) fromTerminal.append(chunk, static_cast<std::size_t>(got));
        }
        if (!terminal) outcome.out += Drain(outPipe[0]);
        outcome.err += Drain(errPipe[0]);
        if (duringRun) duringRun(child);
        return ::waitpid(child, &status, WNOHANG) == child;
      }, 500);
      const std::size_t said = fromTerminal.size() + outcome.out.size() + outcome.err.size();
      if (said != heard) {
        heard = said;
        heardAt = platform::EventLoop::NowMilliseconds();
      }
    }
    loop.RemoveTimer(poll);
    if (master >= 0) {
      // What the child wrote just before it ended.
      char chunk[4096];
      ssize_t got;
      while ((got = ::read(master, chunk, sizeof chunk)) > 0) fromTerminal.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_TRUE(ended) << "uvovez-cli did not end";
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // What the child wrote just before it ended (its write ends are closed by now).
    ::fcntl(outPipe[0], F_SETFL, 0);
    ::fcntl(errPipe[0], F_SETFL, 0);
    outcome.out = terminal ? fromTerminal : outcome.out + Drain(outPipe[0]);
    outcome.err += Drain(errPipe[0]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (master >= 0) ::close(master);
    return outcome;
  }

  // A run that says nothing for this long, or runs this long in all, is given up.
  static constexpr std::int64_t kQuietMilliseconds = 20000;
  static constexpr std::int64_t kMostMilliseconds = 180000;

  uvovez::testing::Sandbox config;
  uvovez::testing::ScopedConfigDir configDir{config};
  platform::EventLoop loop;
  // How the next Run sets up the child: standard output to this file, or closed; a
  // descriptor limit (soft and hard) other than the test's own.
  std::string outputPath;
  bool outputClosed = false;
  rlim_t descriptorLimit = 0;
  // With a terminal, standard error goes to it too (and so into Outcome::out).
  bool errorsToTerminal = false;
  // Called again and again while the child runs, with its process id.
  std::function<void(pid_t)> duringRun;
  // Called in the child between fork and exec (the environment, descriptors, ids).
  std::function<void()> inChild;
  // The uvovez-cli that Run starts.
  std::string program = UVOVEZ_CLI_PATH;
};

}  // namespace uvovez::cli::testing_support
