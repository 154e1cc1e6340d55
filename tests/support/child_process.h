// A program run as a child process for a test: its arguments, changes to its environment and
// its working directory; its standard output and error collected; a bound on how long it runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace uvovez::testing {

struct ChildRun {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Each variable set to its value, or unset with nullopt; the rest as the test has them.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::string directory;  // empty: the test's own
};

struct ChildOutcome {
  bool ended = false;  // by itself, before the bound or the caller's stop
  int status = -1;     // the exit status, or -1 when it was ended by a signal
  std::string out;
  std::string err;
};

// Runs the child until it ends or until milliseconds have passed. While it runs, between is
// called every few milliseconds (a test runs its own loop there); when it returns true the
// child is stopped with SIGTERM. A child still there a second after its stop, or at the
// bound, is killed.
ChildOutcome RunChild(const ChildRun& run, int milliseconds, const std::function<bool()>& between = {});

}  // namespace uvovez::testing
