/*
 * Runs a batch file through the main window's engine with no desktop, using an event loop and a
 * listener that writes progress to standard error. The input is counted first, to give progress
 * its total, and settings are overridden before the window is constructed. The loop then runs
 * until the listener sees the batch inactive, whether it finished or a signal aborted it. The exit
 * status comes from the outcome the window recorded, not from the loop.
 */
#include "cli/batch_command.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/finger_window.h"
#include "batch/batch_file.h"
#include "cli/command_line.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "platform/event_loop.h"
#include "settings/keys.h"

namespace uvovez::cli {

const CommandText kBatchCommand{
    "batch", "INPUT OUTPUT",
    "Runs a file of queries, as the desktop program's Batch command does, into an output file."};

namespace {

class BatchRun : public app::FingerWindowListener {
 public:
  BatchRun(platform::EventLoop& loop, app::TFingerWindow& window, long lines)
      : loop(loop), window(window), lines(lines) {}

  void StatusChanged(const std::string& line) override {
    // The progress line is cleared first, so the message starts on a clean line, and is drawn
    // again below it.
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
    // Failed lines count as done, or a run with failures would never reach its full share: 6
    // completed and 2 failed of 10 give 0.8. An empty file counts as complete, which also avoids
    // dividing by zero.
    return lines > 0 ? static_cast<double>(done.completed + done.failed) / static_cast<double>(lines) : 1.0;
  }
  std::string Text() const {
    const app::BatchProgress& done = window.Progress();
    // Four 64-bit numbers of up to 20 characters and 40 of fixed text need 121 bytes with the NUL.
    char text[160];
    std::snprintf(text, sizeof text, "%ld started, %ld completed, %ld failed, of %ld lines", done.started,
                  done.completed, done.failed, lines);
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
  int port = 0;
  CommandLine line(kBatchCommand);
  line.Arguments(files, {{"INPUT", "a file of queries, one a line (user@host, @host, host, host:port, URLs)"},
                         {"OUTPUT", "every reply, as blocks headed by their query, then \"Process Complete\""}});
  line.Number("-p", port, kPortRange, "connect to PORT unless a query names its own (default: PORT setting, 79)");
  line.Details(
      "MAXSOCKS queries run at once, paced by STAGGER, DELAY and NOBUFDELAY. Progress and failures go to "
      "standard error; Ctrl+C aborts the run (\"Process Aborted!\").");
  line.ExitStatus(
      "0 after \"Process Complete\", 1 when a file cannot be opened or written, 130 when aborted, 2 for a "
      "usage error.");
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  if (files.size() != 2) return line.Fail("wants an INPUT and an OUTPUT file");
  // Port 0 means -p was not given, and the configured PORT stays in force.
  if (port > 0) settings::OverrideForRun(settings::kPort.section, settings::kPort.name, std::to_string(port));
  // Done before StartBatch is given the output name, so an unreadable input ends the command with
  // that file untouched.
  const long lines = batch::BatchFile::CountLines(files[0]);
  if (lines < 0) {
    std::fprintf(stderr, "uvovez-cli batch: %s: Error opening input file\n", files[0].c_str());
    return 1;
  }

  // The daemon belongs to the desktop program and to uvovez-cli daemon.
  settings::OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "0");
  // SIGINT and SIGTERM abort the run like the Cancel command: the file says so at its end.
  const int signalFd = StopSignalDescriptor();

  platform::EventLoop loop;
  app::TFingerWindow window;
  BatchRun run(loop, window, lines);
  if (!StartHeadless(window, run)) return 1;
  loop.Watch(signalFd, EPOLLIN, [&](std::uint32_t) {
    // The signal must be read off, or the descriptor stays readable and the loop keeps waking for
    // it.
    signalfd_siginfo info{};
    (void)!::read(signalFd, &info, sizeof info);
    if (window.BatchActive()) window.AbortBatch();
  });
  // A run can already be over when StartBatch returns; entering the loop then would wait for an
  // end that has already been reported.
  if (window.StartBatch(files[0], files[1]) && window.BatchActive()) loop.Run();
  // The listener is destroyed before the window, which was declared earlier, so the window must
  // let go of it first.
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
