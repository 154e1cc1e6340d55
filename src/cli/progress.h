// How a long run of the command-line tool shows how far it is: a live bar on one line when
// standard error is a terminal, else a plain line every few seconds (a log stays short).
#pragma once

#include <cstdint>
#include <string>

namespace uvovez::cli {

// The progress line for a terminal of that many columns.
std::string FittedLine(double share, const std::string& text, int columns);
int TerminalColumns();

class ProgressLine {
 public:
  // terminalOnly: nothing is shown unless standard error is a terminal (a run whose results
  // go to a program keeps its log free of progress lines).
  explicit ProgressLine(const char* command, bool terminalOnly = false);
  ~ProgressLine();

  // done of total (the bar's share; below 0 when the total is not known, and then no bar)
  // and what to say. Shown now when forced, else at most ten times a second on a terminal
  // and every five seconds otherwise. On a terminal the line fits its width, so it never
  // wraps and scrolls.
  void Show(double share, const std::string& text, bool force = false);
  // Before another line goes to standard error: the bar makes way.
  void Clear();
  // The run's last word: the line shown for good.
  void Finish(double share, const std::string& text);

 private:
  const char* command;
  bool terminal;
  bool shown;
  bool barShown = false;
  std::int64_t lastShown = -1000000;
};

}  // namespace uvovez::cli
