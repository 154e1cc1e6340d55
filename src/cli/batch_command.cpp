#include "cli/batch_command.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/finger_window.h"
#include "batch/batch_file.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/usage.h"
#include "platform/event_loop.h"
#include "settings/keys.h"

namespace uvovez::cli {

namespace {

constexpr const char* kBatchUsage =
    "usage: uvovez-cli batch [-p PORT] [--] INPUT OUTPUT\n"
    "  INPUT    a file of queries, one a line (user@host, @host, host, host:port, URLs)\n"
    "  OUTPUT   every reply, as blocks headed by their query, then \"Process Complete\"\n"
    "  -p PORT  connect to PORT unless a query names its own (default: PORT setting, 79)\n"
    "Runs as the desktop program's Batch command does: MAXSOCKS queries at once, paced by\n"
    "STAGGER, DELAY and NOBUFDELAY. Progress and failures go to standard error; Ctrl+C\n"
    "aborts the run (\"Process Aborted!\"). Exit status 0 after \"Process Complete\", 1 when\n"
    "a file cannot be opened or written, 130 when aborted, 2 for a usage error.\n";

int Usage(const char* problem) { return cli::Usage("batch", kBatchUsage, problem); }

class BatchRun : public app::FingerWindowListener {
 public:
  BatchRun(platform::EventLoop& loop, app::TFingerWindow& window, long lines) : loop(loop), window(window), lines(lines) {}

  void StatusChanged(const std::string& line) override {
    progress.Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
    Report(true);
  }
  void BatchChanged() override {
    if (!window.BatchActive()) {
      progress.Finish(Share(), Text());
      loop.Quit(0);
      return;
    }
    Report(false);
  }

 private:
  double Share() const {
    const app::BatchProgress& done = window.Progress();
    return lines > 0 ? static_cast<double>(done.completed + done.failed) / static_cast<double>(lines) : 1.0;
  }
  std::string Text() const {
    const app::BatchProgress& done = window.Progress();
    char text[160];
    std::snprintf(text, sizeof text, "%ld started, %ld completed, %ld failed, of %ld lines", done.started, done.completed,
                  done.failed, lines);
    return text;
  }
  void Report(bool now) { progress.Show(Share(), Text(), now); }

  platform::EventLoop& loop;
  app::TFingerWindow& window;
  long lines;
  ProgressLine progress{"batch"};
};

}  // namespace

int RunBatch(int argc, char** argv) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      return Usage(nullptr);
    } else if (!optionsEnded && arg == "-p") {
      const int port = ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 65535).value_or(0);
      if (port == 0) return Usage("-p wants a port from 1 to 65535");
      settings::OverrideForRun(settings::kPort.section, settings::kPort.name, std::to_string(port));
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) return Usage("wants an INPUT and an OUTPUT file");
  const long lines = batch::BatchFile::CountLines(files[0]);
  if (lines < 0) {
    std::fprintf(stderr, "uvovez-cli batch: %s: Error opening input file\n", files[0].c_str());
    return 1;
  }

  // The daemon belongs to the desktop program and to uvovez-cli daemon.
  settings::OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "0");
  // SIGINT and SIGTERM abort the run like the Cancel command: the file says so at its end.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

  platform::EventLoop loop;
  app::TFingerWindow window;
  BatchRun run(loop, window, lines);
  if (!StartHeadless(window, run)) return 1;
  loop.Watch(signalFd, EPOLLIN, [&](std::uint32_t) {
    signalfd_siginfo info{};
    (void)!::read(signalFd, &info, sizeof info);
    if (window.BatchActive()) window.AbortBatch();
  });
  if (window.StartBatch(files[0], files[1]) && window.BatchActive()) loop.Run();
  window.SetListener(nullptr);
  loop.Unwatch(signalFd);
  ::close(signalFd);
  switch (window.LastBatchOutcome()) {
    case app::BatchOutcome::kComplete:
      return 0;
    case app::BatchOutcome::kAborted:
      return 130;
    case app::BatchOutcome::kNone:
    case app::BatchOutcome::kRunning:
    case app::BatchOutcome::kOutputFailed:
      return 1;
  }
  return 1;
}

}  // namespace uvovez::cli
