// The desktop program's command line: --help and --version, which need no display, one query
// to run at start (what a browser passes for a finger link), and the check that a window can
// be had at all, made before Qt is started, since Qt aborts when it finds none.
#pragma once

#include <string>
#include <vector>

namespace uvovez::gui {

// The status of a usage error, as uvovez-cli's.
constexpr int kUsageError = 2;

std::string Usage();

// What the words give, once Qt has taken its own options (-platform, -display, -style...).
struct ProgramLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError } action = Action::kRun;
  std::string query;    // empty: none
  std::string problem;  // of a usage error, as said on standard error
};

// words are argv without the program's name.
ProgramLine ReadProgramLine(const std::vector<std::string>& words);

// Empty when a window can be tried; else what is said before exiting with status 1. platform
// is Qt's choice (-platform, else QT_QPA_PLATFORM: names separated by ';'), display and
// wayland the variables; null for those unset.
std::string DisplayProblem(const char* platform, const char* display, const char* wayland);

}  // namespace uvovez::gui
