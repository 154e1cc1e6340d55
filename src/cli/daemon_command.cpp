#include "cli/daemon_command.h"

#include <signal.h>
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/finger_window.h"
#include "client/socket_errors.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "settings/keys.h"

namespace uvovez::cli {

namespace {

constexpr const char* kDaemonUsage =
    "usage: uvovez-cli daemon [-p PORT] [-b ADDR] [-d DIR] [-v] [--auto-finger] [--workers N]\n"
    "  -p PORT        listen on PORT (default: DAEMONPORT setting, 79)\n"
    "  -b ADDR        listen on this address only (default: DAEMONADDR setting, all)\n"
    "  -d DIR         response files and daemon.log live in DIR (default: here)\n"
    "  -v             a status line on standard error for every connection and request\n"
    "  --auto-finger  finger every new requester back and print what comes\n"
    "  --workers N    N processes (1 to 64) share the port; each holds DAEMONMAXCONN at most\n"
    "Runs in the foreground until interrupted. Standard error says where it listens, when\n"
    "it stops, and what fails; daemon.log is the record of requests.\n";

int Usage(const char* problem) { return cli::Usage("daemon", kDaemonUsage, problem); }

constexpr int kMostWorkers = 64;

// The results of Auto Finger, and what went wrong with them; with -v, the daemon's status
// line too. That changes with every connection and request: by default it stays off
// standard error, which a service manager keeps and a pipe nobody reads would fill.
class DaemonRun : public app::FingerWindowListener, public daemon::DaemonListener {
 public:
  bool verbose = false;
  // In memory the workers share, when there are workers.
  std::atomic<bool>* logFailureTold = nullptr;
  void DaemonStatusChanged(const std::string& status) override {
    if (verbose) std::fprintf(stderr, "daemon: %s\n", status.c_str());
  }
  // Once for the whole daemon, its workers included; a full disk would otherwise say so
  // with every request.
  void DaemonLogFailed(const std::string& reason) override {
    if (logFailureTold != nullptr && logFailureTold->exchange(true)) return;
    std::fprintf(stderr, "daemon: cannot write daemon.log (%s): requests go unlogged, replies are still sent\n",
                 reason.c_str());
  }
  // Only finger-backs put lines here: their failures, cut replies, a busy window.
  void StatusChanged(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
  void RequestCollected(int, int, const std::string& query, const std::string& reply) override {
    if (!reply.empty()) PrintResult(query, reply);
  }
};

std::string WorkingDirectory() {
  char path[4096];
  return ::getcwd(path, sizeof path) != nullptr ? path : ".";
}

// One process's daemon: the loop, a headless main window and its daemon, until SIGINT or
// SIGTERM. listener is a socket handed down (a worker's), or -1 to make one.
int Serve(DaemonRun& run, int listener, bool announce) {
  // SIGINT and SIGTERM end the loop like any other event, so the close is a clean one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

  platform::EventLoop loop;
  loop.Watch(signalFd, EPOLLIN, [&](std::uint32_t) { loop.Quit(0); });
  app::TFingerWindow window;
  if (listener >= 0) window.HandDaemonListener(listener, false);
  if (!StartHeadless(window, run)) return 1;
  daemon::TDaemonWindow* daemon = window.Daemon();
  if (daemon == nullptr || !daemon->Listening()) {
    window.SetListener(nullptr);
    return 1;  // the reason is on standard error already
  }
  daemon->SetListener(&run);
  if (announce) {
    std::fprintf(stderr, "daemon: listening on %s port %d, files in %s\n", daemon->Address().c_str(), daemon->Port(),
                 WorkingDirectory().c_str());
  }
  const int status = loop.Run();
  if (announce) std::fputs("daemon: stopping\n", stderr);
  window.Destroy();
  window.SetListener(nullptr);
  loop.Unwatch(signalFd);
  ::close(signalFd);
  return status;
}

pid_t StartWorker(DaemonRun& run, int listener) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child != 0) return child;
  // A worker does not outlive the daemon that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(0);
  ::_exit(Serve(run, listener, false));
}

// Several processes on one listening socket: the kernel hands each connection to one of
// them. Each keeps its own cap of DAEMONMAXCONN; all append to the one daemon.log.
int ServeWithWorkers(DaemonRun& run, int workers) {
  int error = 0;
  const int listener = daemon::OpenSharedListener(error);
  if (listener < 0) {
    std::fprintf(stderr, "%s\n", client::SocketErrorText(static_cast<std::int16_t>(error)));
    return 1;
  }
  ::unlink("daemon.log");  // one new log for the whole run
  void* shared = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) run.logFailureTold = new (shared) std::atomic<bool>(false);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::vector<pid_t> running;
  for (int i = 0; i < workers; ++i) running.push_back(StartWorker(run, listener));
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  char dotted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
  std::fprintf(stderr, "daemon: listening on %s port %d, files in %s, %d workers\n", dotted, ntohs(address.sin_port),
               WorkingDirectory().c_str(), workers);
  int status = 0;
  for (bool stopping = false; !stopping;) {
    int signal = 0;
    ::sigwait(&signals, &signal);
    if (signal != SIGCHLD) {
      stopping = true;
      continue;
    }
    // A worker that ended of itself is started again, unless it could not even start.
    for (pid_t& worker : running) {
      int workerStatus = 0;
      if (::waitpid(worker, &workerStatus, WNOHANG) != worker) continue;
      if (WIFEXITED(workerStatus) && WEXITSTATUS(workerStatus) != 0) {
        std::fputs("daemon: a worker could not serve; stopping\n", stderr);
        status = 1;
        stopping = true;
        worker = -1;
        continue;
      }
      std::fputs("daemon: a worker ended; starting another\n", stderr);
      worker = StartWorker(run, listener);
    }
  }
  std::fputs("daemon: stopping\n", stderr);
  for (pid_t worker : running) {
    if (worker > 0) ::kill(worker, SIGTERM);
  }
  for (pid_t worker : running) {
    if (worker > 0) ::waitpid(worker, nullptr, 0);
  }
  ::close(listener);
  return status;
}

}  // namespace

int RunDaemon(int argc, char** argv) {
  using settings::OverrideForRun;
  DaemonRun run;
  int workers = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return Usage(nullptr);
    if (arg == "-v") {
      run.verbose = true;
      continue;
    }
    if (arg == "--auto-finger") {
      OverrideForRun(settings::kAutoFinger.section, settings::kAutoFinger.name, "1");
      continue;
    }
    if (arg != "-p" && arg != "-b" && arg != "-d" && arg != "--workers") return Usage(("unknown option " + arg).c_str());
    if (i + 1 >= argc) return Usage((arg + " wants a value").c_str());
    const std::string value = argv[++i];
    if (arg == "-p") {
      if (!ParseNumber(value.c_str(), 65535)) return Usage("-p wants a port from 0 to 65535");
      OverrideForRun(settings::kDaemonPort.section, settings::kDaemonPort.name, value);
    } else if (arg == "-b") {
      OverrideForRun(settings::kDaemonAddr.section, settings::kDaemonAddr.name, value);
    } else if (arg == "--workers") {
      const std::optional<int> count = ParseNumber(value.c_str(), kMostWorkers);
      if (!count || *count < 1) return Usage("--workers wants a number from 1 to 64");
      workers = *count;
    } else if (::chdir(value.c_str()) != 0) {
      std::fprintf(stderr, "uvovez-cli daemon: cannot enter %s: %s\n", value.c_str(), std::strerror(errno));
      return 1;
    }
  }
  OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "1");
  return workers > 1 ? ServeWithWorkers(run, workers) : Serve(run, -1, true);
}

}  // namespace uvovez::cli
