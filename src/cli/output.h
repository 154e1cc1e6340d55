// What the command-line tool's commands share: how a result is printed, how a number
// argument is read, how a stop is taken, and the headless main window they drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/finger_window.h"

namespace uvovez::cli {

// A result block on standard output with LF line ends, as Linux tools write them: a CR LF of
// the reply becomes LF. On a terminal control characters are escaped too (a lone CR among
// them); into a pipe every other byte goes as it came.
void PrintResult(const std::string& query, const std::string& reply);
// From now on each block goes as the batch file holds it: CR LF around the reply and its
// bytes as they came, escaped nowhere, also on a terminal.
void PrintResultsRaw();
// One record of --json (a whole line) on standard output, flushed at once so that a reader
// has each result as it comes. A failure to write is kept for OutputWritten, as a block's.
void PrintRecord(const std::string& line);

// Call once at start, with the command's name: every problem is said under it.
void NoteCommand(const char* name);
// A problem on standard error as "uvovez-cli COMMAND: text", escaped as replies are on a
// terminal, since a query or a server may have put anything in it.
void SayProblem(const std::string& text);
// A request's completion code in the words of standard error ("connection refused").
std::string ReasonText(int code);
// A status line of the main window in those words; file problems aside, which only their
// command can name.
std::string StatusWords(const app::StatusCause& cause);

// Call once at start: notes whether standard output is there at all.
void NoteStandardOutput(bool open);
// After the results: whether every one reached standard output; if not, the reason is
// on standard error.
bool OutputWritten();

// A whole number from 0 to most, digits only; nullopt for anything else.
std::optional<int> ParseNumber(const char* text, int most);

// Blocks SIGINT and SIGTERM (and SIGHUP, a terminal or ssh session gone, when it stops the
// command too) and returns a descriptor that reads them (signalfd), so a loop can take a
// stop like any other event.
int StopSignalDescriptor(bool hangUpStops = false);

// A line for standard error with what a query text or a server put in it unable to drive
// the terminal it goes to: escaped as replies are, on a terminal.
std::string ForStandardError(std::string_view text);

// Whether this process may open a few more descriptors than a command needs; if not, says
// so on standard error. A limit such as `ulimit -n 6` would otherwise end it unexplained.
bool EnoughDescriptors(const char* program);

// Builds and starts a main window no one sees; false (the reason on standard error) when
// it cannot run.
bool StartHeadless(app::TFingerWindow& window, app::FingerWindowListener& listener);

}  // namespace uvovez::cli
