/*
 * Runs a program as a child process and collects its standard output and error through two pipes.
 * One loop takes turns emptying the pipes, checking for the child's exit, enforcing the time bound
 * and calling back into the test, so the test's own work goes on while the child runs. What is
 * still in the pipes is read after the child has been reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>

extern char** environ;

namespace uvovez::testing {

namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The environment the child gets, made before the fork so the child only calls exec.
std::vector<std::string> Environment(const ChildRun& run) {
  // Keyed by name so that the run's changes replace or remove inherited entries; of two changes to
  // one name the later wins.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : run.environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// False once the pipe has ended, so it is no longer watched (an ended pipe is always ready).
bool Drain(int fd, std::string& into) {
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) into.append(chunk, static_cast<std::size_t>(got));
  // A read of -1, as from an empty nonblocking pipe, still counts as open; only 0 means that every
  // write end is closed.
  return got != 0;
}

}  // namespace

ChildOutcome RunChild(const ChildRun& run, int milliseconds, const std::function<bool()>& between) {
  std::vector<std::string> argvText = run.argv;
  std::vector<std::string> envText = Environment(run);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  for (std::string& entry : envText) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int outPipe[2];
  int errPipe[2];
  ChildOutcome outcome;
  // Close-on-exec drops the original descriptors at execve, while the dup2 copies on 1 and 2 stay
  // open; nonblocking lets Drain return once a pipe is empty.
  if (::pipe2(outPipe, O_CLOEXEC | O_NONBLOCK) != 0) return outcome;
  if (::pipe2(errPipe, O_CLOEXEC | O_NONBLOCK) != 0) return outcome;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    // Done before execve, so a relative argv[0] is looked up from the new directory; status 126
    // marks a failed chdir and 127 a failed exec.
    if (!run.directory.empty() && ::chdir(run.directory.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  const std::int64_t deadline = Now() + milliseconds;
  std::int64_t killAt = deadline;
  bool stopped = false;
  int status = 0;
  pollfd fds[] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  while (true) {
    if (fds[0].fd >= 0 && !Drain(outPipe[0], outcome.out)) fds[0].fd = -1;
    if (fds[1].fd >= 0 && !Drain(errPipe[0], outcome.err)) fds[1].fd = -1;
    if (::waitpid(child, &status, WNOHANG) == child) {
      outcome.ended = !stopped;
      break;
    }
    if (Now() >= killAt) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    if (!stopped && between && between()) {
      ::kill(child, SIGTERM);
      stopped = true;
      // The grace second never extends the bound: a stop 300 ms before the deadline leaves 300 ms,
      // not 1000.
      killAt = std::min(killAt, Now() + 1000);
    }
    ::poll(fds, 2, between ? 5 : 20);
  }
  Drain(outPipe[0], outcome.out);
  Drain(errPipe[0], outcome.err);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace uvovez::testing
