// The watch without a front end: when each round is due, and what a query's new outcome
// is worth saying against what was kept of it. The front end fingers the queries (through
// its main window's slots), hands each outcome to a WatchTracker and says the changes it
// gets back in its own way; time comes from a clock it gives, so tests run rounds at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/line_diff.h"
#include "app/watch_store.h"

namespace uvovez::app {

// The command line's shortest and default period; the engine takes any period above 0.
inline constexpr int kWatchLeastSeconds = 10;
inline constexpr int kWatchDefaultSeconds = 300;

// Rounds are due a period apart, the first at once; a round that ran longer than the
// period is followed by the next at once, never by two.
class WatchSchedule {
 public:
  // now gives milliseconds from any fixed point (platform::EventLoop::NowMilliseconds).
  WatchSchedule(std::int64_t periodMilliseconds, std::function<std::int64_t()> now);

  bool RoundDue() const;
  // Milliseconds until the next round is due; 0 when it is due now.
  std::int64_t UntilNextRound() const;
  void RoundStarted();
  int RoundsStarted() const { return rounds; }
  std::int64_t PeriodMilliseconds() const { return period; }

 private:
  std::int64_t period;
  std::function<std::int64_t()> now;
  std::int64_t nextAt = 0;
  int rounds = 0;
};

struct WatchChange {
  enum class Kind {
    kNone,       // as before: nothing to say
    kFirst,      // the first reply ever kept for the query: say it whole
    kChanged,    // a reply unlike the last one: say the diff
    kFailed,     // a failure unlike the one before (or the first since a reply)
    kRecovered,  // a reply after a failure, the same as the last reply before it
  };
  Kind kind = Kind::kNone;
  std::string query;
  WatchResult current;
  // The reply compared with (kChanged, kRecovered).
  WatchResult previous;
  // kChanged: previous against current, their replies with LF line ends, labelled
  // "QUERY (TIME)" with each one's local time.
  std::vector<DiffLine> diff;
};

// A time as ISO 8601 local time with its offset: "2024-05-01T12:00:00+02:00".
std::string LocalTimeStamp(std::int64_t secondsSinceEpoch);

class WatchTracker {
 public:
  explicit WatchTracker(WatchStore store) : store(std::move(store)) {}
  const WatchStore& Store() const { return store; }
  // Compares the outcome with what this tracker last saw of the query (the store's record
  // the first time: what a watch before it saw), keeps the outcome, and says what is to be
  // said. saved is false when the store could not be written (errno tells why).
  WatchChange Take(const std::string& query, const WatchResult& result, bool* saved = nullptr);

 private:
  WatchStore store;
  // Not the store's record each time: another watch of the query (the desktop's, a second
  // uvovez-cli watch) writes it too, and would take a change before this one could say it.
  std::map<std::string, WatchRecord> seen;
};

}  // namespace uvovez::app
