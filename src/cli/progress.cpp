/*
 * Shows progress on standard error, as a bar redrawn in place on a terminal and as plain lines
 * elsewhere. Show limits how often it draws through lastShown, and barShown tells Clear and Finish
 * whether a bar is still on the line.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/event_loop.h"

namespace uvovez::cli {

namespace {

constexpr std::int64_t kTerminalEveryMilliseconds = 100;
constexpr std::int64_t kLogEveryMilliseconds = 5000;
constexpr int kBarWidth = 30;

}  // namespace

ProgressLine::ProgressLine(const char* commandName) : command(commandName), terminal(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(double share, const std::string& text, bool force) {
  const std::int64_t now = platform::EventLoop::NowMilliseconds();
  // A call that comes too early is dropped, not kept for later; forced calls skip this and restart
  // the interval.
  if (!force && now - lastShown < (terminal ? kTerminalEveryMilliseconds : kLogEveryMilliseconds)) return;
  lastShown = now;
  if (!terminal) {
    std::fprintf(stderr, "%s: %s\n", command, text.c_str());
    return;
  }
  // A share of 0.5 gives 15 '#' and 15 '.'. The clamp keeps both counts from going negative, which
  // would turn into a huge string length.
  const int filled = static_cast<int>(kBarWidth * std::clamp(share, 0.0, 1.0));
  std::fprintf(stderr, "\r[%s%s] %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kBarWidth - filled), '.').c_str(), text.c_str());
  barShown = true;
}

void ProgressLine::Clear() {
  if (!barShown) return;
  std::fputs("\r\033[K", stderr);
  barShown = false;
}

void ProgressLine::Finish(double share, const std::string& text) {
  Show(share, text, true);
  // Only a bar needs the line break, as a plain line already ended with its own.
  if (barShown) std::fputc('\n', stderr);
  barShown = false;
}

}  // namespace uvovez::cli
