/*
 * Draws how far a long run is on standard error: a bar redrawn in place on a terminal, plain lines
 * elsewhere. Show limits how often a line appears and leaves barShown set while a bar is on
 * screen; Clear wipes that bar and Finish ends it with a newline. Other output to standard error
 * needs Clear first, or it lands behind the bar.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/event_loop.h"

namespace uvovez::cli {

namespace {

constexpr std::int64_t kTerminalEveryMilliseconds = 100;
constexpr std::int64_t kLogEveryMilliseconds = 5000;
constexpr int kBarWidth = 30;
constexpr int kLeastBarWidth = 10;
// A terminal whose width cannot be read is taken to be this wide.
constexpr int kDefaultColumns = 80;

}  // namespace

// shown is computed from terminal, so terminal must stay declared before it in the class.
ProgressLine::ProgressLine(const char* commandName, bool terminalOnly)
    : command(commandName), terminal(::isatty(STDERR_FILENO) == 1), shown(terminal || !terminalOnly) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(double share, const std::string& text, bool force) {
  if (!shown) return;
  const std::int64_t now = platform::EventLoop::NowMilliseconds();
  if (!force && now - lastShown < (terminal ? kTerminalEveryMilliseconds : kLogEveryMilliseconds)) return;
  lastShown = now;
  if (!terminal) {
    std::fprintf(stderr, "%s: %s\n", command, text.c_str());
    return;
  }
  // The erase after the text removes what is left of a longer earlier line.
  std::fprintf(stderr, "\r%s\033[K", FittedLine(share, text, TerminalColumns()).c_str());
  barShown = true;
}

// The bar gives way first, then the text is cut: one column stays free, as some terminals
// wrap at the last.
std::string FittedLine(double share, const std::string& text, int columns) {
  const auto room = static_cast<std::size_t>(std::max(columns - 1, 1));
  if (text.size() >= room) return text.substr(0, room);
  if (share < 0) return text;
  // The 3 are the brackets and the space: 40 columns and 20 bytes of text leave 39 - 20 - 3 = 16
  // for the bar; 30 bytes leave 6, too few, and the text stands alone.
  const int bar = std::min<int>(kBarWidth, static_cast<int>(room - text.size()) - 3);
  if (bar < kLeastBarWidth) return text;
  const int filled = static_cast<int>(bar * std::clamp(share, 0.0, 1.0));
  return "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(bar - filled), '.') +
         "] " + text;
}

int TerminalColumns() {
  winsize size{};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kDefaultColumns;
}

void ProgressLine::Clear() {
  if (!barShown) return;
  std::fputs("\r\033[K", stderr);
  barShown = false;
}

void ProgressLine::Finish(double share, const std::string& text) {
  Show(share, text, true);
  if (barShown) std::fputc('\n', stderr);
  barShown = false;
}

}  // namespace uvovez::cli
