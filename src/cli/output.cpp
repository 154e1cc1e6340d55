/*
 * Writes results to standard output and problems to standard error, and holds what a run shares
 * between them: the first write error, the raw mode and the command's name. The Print functions
 * record a failure without reporting it; OutputWritten reports it at the end of the run.
 * PrintResultsRaw and NoteCommand therefore have to be called before the first output they are to
 * affect. The remaining functions check numbers, signals, descriptors and the start of a headless
 * window.
 */
#include "cli/output.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/results.h"
#include "client/finger_w.h"
#include "client/terminal_text.h"
#include "net/error_texts.h"
#include "platform/descriptors.h"
#include "settings/profile.h"

namespace uvovez::cli {

namespace {

// The first failure to write a result: a full disk, a closed descriptor.
int outputError = 0;
bool rawResults = false;
std::string commandName;

}  // namespace

void NoteStandardOutput(bool open) {
  if (!open) outputError = EBADF;
}

void PrintResult(const std::string& query, const std::string& reply) {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  // After the first failure nothing more is written, so no later block follows a gap and the first
  // error is the one reported.
  if (outputError != 0) return;
  const std::string block = batch::OutputBlock(app::ResultBlock(query, reply));
  // Line ends are converted before escaping; the other way round, the CR of each CR LF would be
  // shown as a control character on a terminal.
  const std::string lines = rawResults ? block : client::UnixLineEnds(block);
  const std::string shown = terminal && !rawResults ? client::EscapeForTerminal(lines) : lines;
  if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size() || std::fflush(stdout) != 0) {
    // Zero means no failure in outputError, so EIO stands in when errno says nothing.
    outputError = errno != 0 ? errno : EIO;
  }
}

void PrintResultsRaw() { rawResults = true; }

void PrintRecord(const std::string& line) {
  if (outputError != 0) return;
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    outputError = errno != 0 ? errno : EIO;
  }
}

void NoteCommand(const char* name) { commandName = name; }

void SayProblem(const std::string& text) {
  const std::string line = "uvovez-cli" + (commandName.empty() ? "" : " " + commandName) + ": " + text;
  std::fprintf(stderr, "%s\n", ForStandardError(line).c_str());
}

std::string ReasonText(int code) {
  if (code == client::kCancelled) return "cancelled";
  if (code == client::kTimedOut) return "timed out";
  return net::SystemErrorText(code);
}

std::string StatusWords(const app::StatusCause& cause) {
  return cause.code == 0 ? cause.subject : cause.subject + ": " + ReasonText(cause.code);
}

bool OutputWritten() {
  if (outputError == 0) return true;
  SayProblem(std::string("cannot write to standard output: ") + std::strerror(outputError));
  return false;
}

// Nine digits at most keep the value within an int (999999999). Signs and blanks are refused,
// leading zeros are not: "0012" gives 12, "-1" gives nothing.
std::optional<int> ParseNumber(const char* text, int most) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 9) return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  const int value = settings::LeadingDecimal(text);
  if (value > most) return std::nullopt;
  return value;
}

// The signals are blocked before the descriptor is made, since otherwise their default action
// would end the process instead of making it readable. The result is -1 if signalfd fails.
int StopSignalDescriptor(bool hangUpStops) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (hangUpStops) sigaddset(&signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  return ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

std::string ForStandardError(std::string_view text) {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal ? client::EscapeForTerminal(text) : std::string(text);
}

bool EnoughDescriptors(const char* program) {
  // The loop's three, a signal descriptor, an input and an output file, a request's socket
  // and the lookups' and settings' passing needs: fewer, and a run cannot even start.
  constexpr long kLeast = 10;
  const long limit = platform::DescriptorLimit();
  if (limit <= 0 || limit >= kLeast) return true;
  std::fprintf(stderr, "%s: only %ld file descriptors may be open (ulimit -n); a run needs %ld at least\n", program,
               limit, kLeast);
  return false;
}

// The listener is attached last, so it hears nothing of the start itself; failures up to there are
// told here.
bool StartHeadless(app::TFingerWindow& window, app::FingerWindowListener& listener) {
  if (!window.ConstructionError().empty()) {
    SayProblem(std::string("cannot make the request slots: ") + std::strerror(ENOMEM));
    return false;
  }
  window.SetPlacementKept(false);
  window.Create();
  if (!window.SocketsStarted()) {
    SayProblem("the socket services did not start: " + ReasonText(window.LastStatusCause().code));
    return false;
  }
  window.SetListener(&listener);
  return true;
}

}  // namespace uvovez::cli
