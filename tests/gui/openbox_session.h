// A private X server with openbox on it, for the tests that need a window manager: it
// frames a window only after the window is shown, which the offscreen platform never
// makes anyone wait for. Tests of this binary are run there as a child process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace uvovez::gui {

// A process of the test's own, ended and reaped when the test is done with it.
class ChildProcess {
 public:
  // environment: NAME=value entries that replace or add to ours. keepFd, if not -1,
  // becomes its descriptor 3; output, if not -1, its standard output and error.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int keepFd = -1,
               int output = -1) {
    std::vector<std::string> env = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('=') + 1);
      const auto replaced = [&](const std::string& e) { return e.rfind(name, 0) == 0; };
      if (std::none_of(environment.begin(), environment.end(), replaced)) env.push_back(text);
    }
    std::vector<char*> args, envs;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& e : env) envs.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    if (output >= 0) {
      posix_spawn_file_actions_adddup2(&actions, output, 1);
      posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (WaitForExit(5000) >= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status (128 and the signal for a killed one), or -1 while it still runs.
  int WaitForExit(int timeoutMs) {
    for (int waited = 0; pid > 0 && waited <= timeoutMs; waited += 20) {
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
  }

 private:
  pid_t pid = -1;
  int status = -1;
};

// The program of that name on PATH; empty when there is none.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs the tests of this binary that the filter names in a child process whose
// environment adds or replaces the given entries (what the process reads once, at its
// start, such as fontconfig's file); their exit status (-1 for a time-out) and output,
// kept in logFile.
inline int RunTestsOfThisBinary(const std::string& filter, const std::vector<std::string>& environment,
                                const std::string& logFile, std::string& output) {
  const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildProcess tests({"/proc/self/exe", "--gtest_filter=" + filter}, environment, -1, log);
  ::close(log);
  const int status = tests.WaitForExit(60000);
  std::ifstream written(logFile, std::ios::binary);
  output.assign(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>());
  return status;
}

class OpenboxSession {
 public:
  static bool Installed() { return !FindProgram("Xvfb").empty() && !FindProgram("openbox").empty(); }

  // Starts the server and the window manager; Error() says why when they did not start.
  explicit OpenboxSession(const testing::Sandbox& sandbox) : home(sandbox) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      error = "no pipe";
      return;
    }
    processes.emplace_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{FindProgram("Xvfb"), "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, ready[1]));
    ::close(ready[1]);
    std::string number;
    pollfd readable{ready[0], POLLIN, 0};
    char c = 0;
    while (number.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1) {
      number += c;
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
      error = "Xvfb gave no display";
      return;
    }
    display = "DISPLAY=:" + number.substr(0, number.find('\n'));
    const std::string started = home.PathOf("openbox-started");
    const int log = ::open(home.PathOf("openbox.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    processes.emplace_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{FindProgram("openbox"), "--sm-disable", "--startup", "touch " + started},
        std::vector<std::string>{display, "HOME=" + home.Path()}, -1, log));
    ::close(log);
    for (int waited = 0; waited < 10000 && !std::filesystem::exists(started); waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(started)) error = "openbox did not start";
  }
  ~OpenboxSession() {
    // The window manager goes before its server.
    while (!processes.empty()) processes.pop_back();
  }

  const std::string& Error() const { return error; }

  // Runs the tests of this binary that the filter names on the session's display, with
  // the xcb platform; their exit status (-1 for a time-out) and their output.
  int RunTests(const std::string& filter, const std::vector<std::string>& environment, std::string& output) {
    std::vector<std::string> env = environment;
    env.push_back(display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    return RunTestsOfThisBinary(filter, env, home.PathOf("tests.log"), output);
  }

 private:
  const testing::Sandbox& home;
  std::vector<std::unique_ptr<ChildProcess>> processes;
  std::string display;
  std::string error;
};

}  // namespace uvovez::gui
