#include "cli/daemon_command.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/finger_window.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "settings/keys.h"

namespace uvovez::cli {

namespace {

constexpr const char* kDaemonUsage =
    "usage: uvovez-cli daemon [-p PORT] [-b ADDR] [-d DIR] [-v] [--auto-finger]\n"
    "  -p PORT        listen on PORT (default: DAEMONPORT setting, 79)\n"
    "  -b ADDR        listen on this address only (default: DAEMONADDR setting, all)\n"
    "  -d DIR         response files and daemon.log live in DIR (default: here)\n"
    "  -v             a status line on standard error for every connection and request\n"
    "  --auto-finger  finger every new requester back and print what comes\n"
    "Runs in the foreground until interrupted. Standard error says where it listens, when\n"
    "it stops, and what fails; daemon.log is the record of requests.\n";

int Usage(const char* problem) { return cli::Usage("daemon", kDaemonUsage, problem); }

// The results of Auto Finger, and what went wrong with them; with -v, the daemon's status
// line too. That changes with every connection and request: by default it stays off
// standard error, which a service manager keeps and a pipe nobody reads would fill.
class DaemonRun : public app::FingerWindowListener, public daemon::DaemonListener {
 public:
  bool verbose = false;
  void DaemonStatusChanged(const std::string& status) override {
    if (verbose) std::fprintf(stderr, "daemon: %s\n", status.c_str());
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

}  // namespace

int RunDaemon(int argc, char** argv) {
  using settings::OverrideForRun;
  DaemonRun run;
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
    if (arg != "-p" && arg != "-b" && arg != "-d") return Usage(("unknown option " + arg).c_str());
    if (i + 1 >= argc) return Usage((arg + " wants a value").c_str());
    const std::string value = argv[++i];
    if (arg == "-p") {
      if (!ParseNumber(value.c_str(), 65535)) return Usage("-p wants a port from 0 to 65535");
      OverrideForRun(settings::kDaemonPort.section, settings::kDaemonPort.name, value);
    } else if (arg == "-b") {
      OverrideForRun(settings::kDaemonAddr.section, settings::kDaemonAddr.name, value);
    } else if (::chdir(value.c_str()) != 0) {
      std::fprintf(stderr, "uvovez-cli daemon: cannot enter %s: %s\n", value.c_str(), std::strerror(errno));
      return 1;
    }
  }
  OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "1");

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
  if (!StartHeadless(window, run)) return 1;
  daemon::TDaemonWindow* daemon = window.Daemon();
  if (daemon == nullptr || !daemon->Listening()) {
    window.SetListener(nullptr);
    return 1;  // the reason is on standard error already
  }
  daemon->SetListener(&run);
  std::fprintf(stderr, "daemon: listening on %s port %d, files in %s\n", daemon->Address().c_str(), daemon->Port(),
               WorkingDirectory().c_str());
  const int status = loop.Run();
  std::fputs("daemon: stopping\n", stderr);
  window.Destroy();
  window.SetListener(nullptr);
  loop.Unwatch(signalFd);
  ::close(signalFd);
  return status;
}

}  // namespace uvovez::cli
