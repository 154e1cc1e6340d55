// The desktop's watch without its widgets: the watched queries fingered through the main
// window's own slots (so they show in the strip like any query) when the schedule says,
// and each outcome weighed against the watch store that `uvovez-cli watch` keeps too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/finger_window.h"
#include "app/watch_schedule.h"
#include "app/watch_store.h"

namespace uvovez::gui {

class WatchRunnerListener {
 public:
  virtual ~WatchRunnerListener() = default;
  virtual void WatchStarted(const std::string& /*query*/) {}
  // The main window refused the query (too long for a request).
  virtual void WatchRefused(const std::string& /*query*/) {}
  // A click on its request stopped it: nothing is kept of it.
  virtual void WatchCancelled(const std::string& /*query*/) {}
  // saved is false when the store could not keep it (errno tells why).
  virtual void WatchOutcome(const app::WatchChange& /*change*/, bool /*saved*/) {}
};

class WatchRunner {
 public:
  // now: milliseconds from any fixed point; the tests' clock is theirs.
  using Clock = std::function<std::int64_t()>;
  WatchRunner(app::TFingerWindow& window, std::string storeDirectory, int periodSeconds, Clock now);

  void SetListener(WatchRunnerListener* newListener) { listener = newListener; }
  void SetClock(Clock clock);
  const app::WatchStore& Store() const { return store; }

  const std::vector<std::string>& Queries() const { return queries; }
  // A query added is fingered at once, outside the schedule; false for one listed already.
  bool Add(const std::string& query);
  // Its request, if one runs, goes on, and its outcome is not kept.
  void Remove(const std::string& query);
  // The kept list, as it was read: nothing is fingered until the schedule says. A query
  // listed twice (by hand) is watched once.
  void SetQueries(const std::vector<std::string>& list);

  // The next round is a whole period after the last one started.
  void SetPeriod(int seconds);
  int PeriodSeconds() const { return static_cast<int>(schedule->PeriodMilliseconds() / 1000); }
  std::int64_t UntilNextRound() const { return schedule->UntilNextRound(); }
  int RoundsStarted() const { return rounds; }

  // Starts a round when one is due and the last has ended, and the queries that wait for a
  // slot; the front end calls it now and then.
  void Poll();
  // A round at once, unless one runs; the next is a period after it.
  void RunRound();
  bool RoundRunning() const { return !waiting.empty() || !running.empty(); }
  // The main window is closing: nothing more is started.
  void Stop();

  // What the main window tells of each finished request.
  void ReplyTruncated(int slot);
  void RequestCollected(int slot, int code, const std::string& query, const std::string& reply);

 private:
  void Reschedule(std::int64_t periodMilliseconds);
  void StartRound();
  void StartWaiting();
  bool Listed(const std::string& query) const;

  app::TFingerWindow& window;
  app::WatchStore store;
  app::WatchTracker tracker{store};
  Clock now;
  std::unique_ptr<app::WatchSchedule> schedule;
  WatchRunnerListener* listener = nullptr;
  std::vector<std::string> queries;
  std::vector<std::string> waiting;  // of this round, for a free slot
  std::map<int, std::string> running;  // by slot
  std::set<int> truncated;             // slots whose reply was cut at MAXREPLY
  int rounds = 0;
  bool stopped = false;
};

}  // namespace uvovez::gui
