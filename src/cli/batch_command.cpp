/*
 * Runs a batch file through the desktop program's window class without showing a window, and turns
 * its events into progress, messages, JSON records and an exit status. RunBatch checks the
 * arguments and files, sets the run's overrides, then starts the batch and stays in the event
 * loop. The window reports to BatchRun, which quits the loop once the batch is no longer active; a
 * stop signal arrives through the same loop and aborts the batch. ExitStatus then reads the
 * outcome from the window, so the window has to outlive the loop's run.
 */
#include "cli/batch_command.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/finger_window.h"
#include "batch/batch_file.h"
#include "batch/results.h"
#include "cli/command_line.h"
#include "cli/json_records.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "platform/event_loop.h"
#include "settings/keys.h"

namespace uvovez::cli {

namespace {

// Listens to the window for the length of one run. It keeps no counts of its own: each text and
// share is worked out from the window's Progress() at that moment.
class BatchRun : public app::FingerWindowListener {
 public:
  // lines: the batch file's, or -1 when they cannot be counted beforehand (a pipe).
  // records: a JSON record for each query on standard output.
  BatchRun(platform::EventLoop& loop, app::TFingerWindow& window, long lines, const std::string& input,
           const std::string& output, bool records)
      : loop(loop), window(window), lines(lines), input(input), output(output), records(records) {}

  void StatusCauseChanged(const app::StatusCause& cause, const std::string&) override {
    // A line's failure is in its record; the files' and the run's are in none.
    if (records && cause.file == app::StatusCause::File::kNone && window.StatusBatchLine() > 0) return;
    // The bar is cleared first so that the message does not land on the same terminal line, and
    // drawn again right after it.
    progress.Clear();
    SayProblem(Words(cause));
    Report(true);
  }
  // The bar makes way, should standard output be the same terminal.
  void QueryEnded(const app::QueryOutcome& outcome) override {
    // Without records a reply shows only in the progress counts, and a failure is said by
    // StatusCauseChanged.
    if (!records) return;
    progress.Clear();
    PrintRecord(QueryRecord(outcome));
  }
  void BatchChanged() override {
    // This is where the loop is told to end, after a complete run as well as an aborted one.
    // Returning here keeps Report from drawing the bar again after Finish.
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
    if (lines < 0) return -1;
    // Counts queries that have ended, not those merely started: 3 completed and 1 failed of 8
    // lines give 0.5. An empty file gives 1.0, which also avoids a division by zero.
    return lines > 0 ? static_cast<double>(done.completed + done.failed) / static_cast<double>(lines) : 1.0;
  }
  std::string Text() const {
    const app::BatchProgress& done = window.Progress();
    std::string text = std::to_string(done.started) + " started, " + std::to_string(done.completed) + " completed, " +
                       std::to_string(done.failed) + " failed";
    if (lines >= 0) text += ", of " + std::to_string(lines) + " lines";
    return text;
  }
  void Report(bool now) { progress.Show(Share(), Text(), now); }
  // A failure names the batch file's line, so it can be found in a long file.
  std::string Words(const app::StatusCause& cause) const {
    const std::string outputName = output == "-" ? "standard output" : output;
    switch (cause.file) {
      case app::StatusCause::File::kNone: {
        const long number = window.StatusBatchLine();
        return (number > 0 ? "line " + std::to_string(number) + ": " : std::string()) + StatusWords(cause);
      }
      case app::StatusCause::File::kOpenInput:
        // The error number comes from the cause, since errno itself may have changed by the time
        // the message is made.
        return "cannot open " + input + ": " + std::strerror(cause.fileError);
      case app::StatusCause::File::kCreateOutput:
        return "cannot create " + outputName + ": " + std::strerror(cause.fileError);
      case app::StatusCause::File::kWriteOutput:
        return "cannot write " + outputName + ": " + std::strerror(cause.fileError);
    }
    return cause.subject;
  }

  // The loop, the window and both names are references, so whatever they refer to has to outlive
  // this object. In RunBatch the names belong to the command line, which is declared first and
  // therefore destroyed last.
  platform::EventLoop& loop;
  app::TFingerWindow& window;
  long lines;
  const std::string& input;
  const std::string& output;
  bool records;
  // Has to stay below records: members are initialised in the order they are declared, and this
  // one is built from that value.
  ProgressLine progress{"batch", records};
};

// The batch file's lines, when they can be counted without reading what the run reads;
// -1 for standard input or a pipe. Nullopt, said on standard error, when it cannot be run.
std::optional<long> CountableLines(const std::string& input) {
  if (input == "-") return -1;
  // Opened only to find out whether the input can be used, and why not. CountLines opens the path
  // again for itself, so nothing is read through this one.
  batch::BatchFile probe;
  switch (probe.Open(input)) {
    case batch::BatchFile::OpenStatus::kOpen:
      break;
    case batch::BatchFile::OpenStatus::kFailed:
      SayProblem("cannot open " + input + ": " + std::strerror(errno));
      return std::nullopt;
    case batch::BatchFile::OpenStatus::kUtf16:
      SayProblem(app::Utf16Text(input));
      return std::nullopt;
  }
  return batch::BatchFile::CountLines(input);
}

// Also prints the count of failures: 8 completed and 2 failed give "2 of 10 queries failed". A run
// that never started, or whose input or output failed, gives 1.
int ExitStatus(const app::TFingerWindow& window) {
  switch (window.LastBatchOutcome()) {
    case app::BatchOutcome::kComplete:
      if (window.Progress().failed == 0) return 0;
      std::fprintf(stderr, "uvovez-cli batch: %ld of %ld queries failed\n", window.Progress().failed,
                   window.Progress().completed + window.Progress().failed);
      return kSomeFailed;
    case app::BatchOutcome::kAborted:
      // 128 + 2, the shell's status for a program ended by SIGINT; an abort by SIGTERM or SIGHUP
      // gives the same here.
      return 130;
    case app::BatchOutcome::kNone:
    case app::BatchOutcome::kRunning:
    case app::BatchOutcome::kOutputFailed:
    case app::BatchOutcome::kInputFailed:
      return 1;
  }
  return 1;
}

constexpr Option kJsonOption{
    .names = "--json",
    .help = "also one JSON object a line on standard output for each query as it ends, as finger --json writes "
            "them; OUTPUT - is then written nowhere",
    .manual = R"(Also write one JSON object a line to standard output for each query as it ends, in the
order they end, with the members of
.B finger \-\-json
(a line of
.I INPUT
refused as too long has one too); the failures of lines are told there and not on standard
error, and progress shows only on a terminal.
.I OUTPUT
is written as without it, unless it is
.BR \- :
then standard output has the records alone.)",
};

int RunBatch(int argc, char** argv) {
  CommandLine line(kBatchCommand);
  // A value means the command is already settled, and is its exit status; no value means go on.
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  const std::vector<std::string>& files = line.Words();
  if (files.size() != 2) return line.Fail("wants an INPUT and an OUTPUT file");
  // Set before the window is made, so that whatever it reads from the settings already has this
  // port.
  if (const std::optional<int> port = line.Number(kQueryPortOption)) {
    settings::OverrideForRun(settings::kPort.section, settings::kPort.name, std::to_string(*port));
  }
  const std::string& input = files[0];
  const std::string& output = files[1];
  // Refused before the output is made: making it would empty the batch file.
  if (input != "-" && output != "-" && batch::SameFile(input, output)) {
    SayProblem(app::kSameFileText);
    return 1;
  }
  // Found out before StartBatch is given the output's name, so an input that cannot be opened ends
  // the command with 1 and no run begins.
  const std::optional<long> lines = CountableLines(input);
  if (!lines) return 1;

  // The daemon belongs to the desktop program and to uvovez-cli daemon.
  settings::OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "0");
  // SIGINT, SIGTERM and SIGHUP (a session gone) abort the run like the Cancel command: the
  // file says so at its end.
  const int signalFd = StopSignalDescriptor(true);

  // Locals are destroyed in reverse order: the listener goes first, then the window, then the
  // loop, so the listener's references stay valid for as long as it lives.
  platform::EventLoop loop;
  app::TFingerWindow window;
  window.SetStandardStreams(true);
  const bool records = line.Flag(kJsonOption);
  window.SetStandardOutputTaken(records);
  BatchRun run(loop, window, *lines, input, output, records);
  if (!StartHeadless(window, run)) return 1;
  loop.Watch(signalFd, EPOLLIN, [&](std::uint32_t) {
    // The signal has to be read off the descriptor, or it would stay readable and wake the loop
    // again. A signal that comes when no batch is active is taken and changes nothing.
    signalfd_siginfo info{};
    (void)!::read(signalFd, &info, sizeof info);
    if (window.BatchActive()) window.AbortBatch();
  });
  // The loop ends through BatchChanged, so it is entered only while there is a batch that can
  // still end. A start that fails, or a run already over on return, goes straight to the clean-up.
  if (window.StartBatch(input, output) && window.BatchActive()) loop.Run();
  // The window lives longer than the listener, so it must not keep a pointer to it.
  window.SetListener(nullptr);
  // Taken out of the loop before it is closed, so the loop never watches a closed descriptor or
  // another file that was given the same number.
  loop.Unwatch(signalFd);
  ::close(signalFd);
  // Called even when the records could not be written, so the count of failures is still printed.
  // Lost records then turn any status into 1, an abort's 130 included.
  const int status = ExitStatus(window);
  return records && !OutputWritten() ? 1 : status;
}

constexpr Argument kFiles[] = {
    {"INPUT", "a file of queries, one a line (user@host, @host, host, host:port, URLs); - reads standard input",
     ValueKind::kFile},
    {"OUTPUT", "every reply, as blocks headed by their query, then \"Process Complete\"; - writes standard output",
     ValueKind::kFile},
};
// Holds addresses, so the options have to be objects that last as long as the program, as these at
// namespace scope do.
constexpr const Option* kBatchOptions[] = {&kQueryPortOption, &kJsonOption};

}  // namespace

// A const at namespace scope is private to its source file unless declared extern. RunBatch names
// this object before its definition here, and the object in turn points back to RunBatch.
extern const Command kBatchCommand{
    .name = "batch",
    .arguments = "INPUT OUTPUT",
    .summary = "Runs a file of queries, as the desktop program's Batch command does, into an output file.",
    .argumentHelp = kFiles,
    .options = kBatchOptions,
    .details = "MAXSOCKS queries run at once (fewer when descriptors are short), paced by STAGGER, DELAY and "
               "NOBUFDELAY: by default STAGGER starts one query every 250 ms (it counts 250 ms ticks); for a fast run "
               "set STAGGER=0 and DELAY=0 in the SETUP section of DIZOVODA.INI. The batch file is read once, as the "
               "run goes on, so it may be a pipe. Progress and failures go to standard error, each failure with its "
               "line of the batch file; Ctrl+C, SIGTERM or SIGHUP aborts the run (\"Process Aborted!\").",
    .exitStatus = "0 after \"Process Complete\" when every query was answered, 3 when the run completed but some "
                  "queries failed (their count on standard error), 1 when a file cannot be opened or written or the "
                  "run cannot start (the same file as INPUT and OUTPUT too), 130 when aborted, 2 for a usage error.",
    .manual = R"(Runs the file
.IR INPUT ,
one query a line, as the desktop program's Batch command does:
.B MAXSOCKS
queries at once, paced by
.BR STAGGER ,
.B DELAY
and
.BR NOBUFDELAY .
Every reply goes into
.I OUTPUT
as a block headed by its query, and the file ends with \(lqProcess Complete\(rq.
.I INPUT
is read once, as the run goes on, so it may be a pipe or a FIFO;
.B \-
is standard input for
.I INPUT
and standard output for
.IR OUTPUT .
The same file as both (also through a link) is refused before anything is written.
A UTF-8 byte-order mark is dropped; UTF-16 text is refused.
By default
.B STAGGER
(1) starts one query every 250 ms; for a fast run set
.B STAGGER=0
and
.B DELAY=0
in the
.B SETUP
section of the settings file.
No more requests run at once than the descriptor limit allows, and a request that finds no
descriptor free is tried again, like one that finds no buffers.
Progress and failures go to standard error, each failure with its line of
.IR INPUT ;
Ctrl+C, SIGTERM or SIGHUP aborts the run, which ends the file with \(lqProcess Aborted!\(rq.)",
    .run = RunBatch,
};

}  // namespace uvovez::cli
