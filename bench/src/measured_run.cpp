// Runs a command, or the same command several times one after the other, and reports the
// wall time (median, least, most) and the peak resident memory of its largest run, as
// the kernel counted them. Each run is killed at the time-out, so no figure can hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_net.h"

namespace uvovez::bench {
namespace {

// The handler does nothing but set this flag; a plain store to a volatile sig_atomic_t is about
// all that a signal handler may portably do.
volatile sig_atomic_t alarmRang = 0;
void OnAlarm(int) { alarmRang = 1; }

struct RunResult {
  double seconds = 0;
  long maxRssKb = 0;
  bool ok = false;
};

// A failed fork or wait returns ok as false with both figures still zero. The clock starts before
// the fork, so the time covers creating the process and loading the program as well as running it.
RunResult RunOnce(char** command, const char* outputPath, double timeout) {
  RunResult result;
  const std::int64_t started = NowNanoseconds();
  const pid_t child = ::fork();
  if (child == 0) {
    // Each run truncates the file, so it ends up holding the last run's output. The copy made by
    // dup2 lacks the close-on-exec flag, so the command keeps standard output but not the extra
    // descriptor. If the open fails, the inherited standard output stays.
    const int output = ::open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output >= 0) ::dup2(output, STDOUT_FILENO);
    ::execvp(command[0], command);
    // Reached just when execvp fails. _exit skips the stdio buffers inherited from the parent, and
    // status 127 makes the run count as failed.
    std::fprintf(stderr, "cannot run %s: %s\n", command[0], std::strerror(errno));
    ::_exit(127);
  }
  if (child < 0) return result;
  // Cleared before the alarm is set, so an earlier run's alarm cannot kill this child. The alarm
  // takes whole seconds: 120 gives 121, and 0.5 gives 1 rather than 0, which would set no alarm.
  alarmRang = 0;
  ::alarm(static_cast<unsigned>(timeout) + 1);
  int status = 0;
  rusage usage{};
  // After a kill the loop waits again, which reaps the child and still fills in its usage.
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return result;
    if (alarmRang != 0) {
      std::fprintf(stderr, "run: %s took longer than %.0f s; killed\n", command[0], timeout);
      ::kill(child, SIGKILL);
    }
  }
  ::alarm(0);
  result.seconds = static_cast<double>(NowNanoseconds() - started) / 1e9;
  result.maxRssKb = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace
}  // namespace uvovez::bench

int main(int argc, char** argv) {
  using namespace uvovez::bench;
  int repeat = 1;
  double timeout = 120;
  const char* output = "/dev/null";
  int i = 1;
  // Options are read in pairs, and a pair with an unknown name is passed over. If the loop stops
  // with a word still to come, argv[i] is the "--" and the command starts at i + 1.
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = static_cast<int>(ArgumentNumber(argv[i + 1], 1));
    if (std::strcmp(argv[i], "--timeout") == 0) timeout = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--output") == 0) output = argv[i + 1];
  }
  if (i + 1 >= argc || repeat < 1 || repeat > 1000) {
    std::fputs("usage: uvovez-bench-run [--repeat N] [--timeout S] [--output FILE] -- COMMAND [ARGS...]\n"
               "  prints wall_median_s, wall_min_s, wall_max_s, maxrss_kb and failures\n",
               stderr);
    return 2;
  }
  struct sigaction alarmAction{};
  alarmAction.sa_handler = OnAlarm;  // no SA_RESTART: the wait must be interrupted
  ::sigaction(SIGALRM, &alarmAction, nullptr);
  std::vector<double> walls;
  long maxRss = 0;
  int failures = 0;
  for (int run = 0; run < repeat; ++run) {
    const RunResult result = RunOnce(argv + i + 1, output, timeout);
    walls.push_back(result.seconds);
    maxRss = std::max(maxRss, result.maxRssKb);
    if (!result.ok) ++failures;
  }
  std::sort(walls.begin(), walls.end());
  const std::size_t half = walls.size() / 2;
  // With 5 runs this is walls[2]; with 4 it is the mean of walls[1] and walls[2]. The check on
  // repeat keeps the list from being empty.
  const double median = walls.size() % 2 == 1 ? walls[half] : (walls[half - 1] + walls[half]) / 2;
  std::printf("wall_median_s=%.6f wall_min_s=%.6f wall_max_s=%.6f maxrss_kb=%ld failures=%d\n", median,
              walls.front(), walls.back(), maxRss, failures);
  return failures == 0 ? 0 : 1;
}
