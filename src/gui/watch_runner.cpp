#include "gui/watch_runner.h"

#include <algorithm>
#include <ctime>

#include "client/finger_w.h"

namespace uvovez::gui {

WatchRunner::WatchRunner(app::TFingerWindow& window, std::string storeDirectory, int periodSeconds, Clock now)
    : window(window), store(std::move(storeDirectory)), now(std::move(now)) {
  SetPeriod(periodSeconds);
}

void WatchRunner::SetClock(Clock clock) { now = std::move(clock); }

bool WatchRunner::Listed(const std::string& query) const {
  return std::find(queries.begin(), queries.end(), query) != queries.end();
}

bool WatchRunner::Add(const std::string& given) {
  const std::string query = app::TrimQuery(given);
  if (query.empty() || Listed(query)) return false;
  queries.push_back(query);
  // The first query of an empty list starts the schedule: its look now is the first round.
  if (rounds == 0 && !RoundRunning()) {
    StartRound();
    return true;
  }
  waiting.push_back(query);
  StartWaiting();
  return true;
}

void WatchRunner::SetQueries(const std::vector<std::string>& list) {
  queries.clear();
  for (const std::string& query : list) {
    if (!Listed(query)) queries.push_back(query);
  }
}

void WatchRunner::Remove(const std::string& query) {
  std::erase(queries, query);
  std::erase(waiting, query);
}

void WatchRunner::SetPeriod(int seconds) {
  Reschedule(std::int64_t{std::max(seconds, app::kWatchLeastSeconds)} * 1000);
  if (rounds > 0) schedule->RoundStarted();
}

// A schedule of its own counts the next round from the first it is told of.
void WatchRunner::Reschedule(std::int64_t periodMilliseconds) {
  // It asks the clock through us, so a test's clock reaches it too.
  schedule = std::make_unique<app::WatchSchedule>(periodMilliseconds, [this] { return now(); });
}

void WatchRunner::Poll() {
  if (!RoundRunning() && !queries.empty() && !window.BatchActive() && schedule->RoundDue()) StartRound();
  StartWaiting();
}

void WatchRunner::RunRound() {
  if (RoundRunning() || queries.empty()) return;
  StartRound();
}

void WatchRunner::Stop() {
  stopped = true;
  waiting.clear();
  running.clear();
}

void WatchRunner::StartRound() {
  if (stopped) return;
  schedule->RoundStarted();
  ++rounds;
  waiting = queries;
  StartWaiting();
}

// A batch run writes every reply that comes meanwhile into its file, so the watch waits for
// its end; and a query never waits for a slot in the main window's box ("wait until I'm done").
void WatchRunner::StartWaiting() {
  while (!stopped && !waiting.empty() && !window.BatchActive() && client::FreeSlotCount() > 0) {
    const std::string query = waiting.front();
    waiting.erase(waiting.begin());
    const auto same = [&](const auto& entry) { return entry.second == query; };
    if (std::any_of(running.begin(), running.end(), same)) continue;
    const int slot = window.StartQuery(query, -1);
    if (slot < 0) {
      if (listener != nullptr) listener->WatchRefused(query);
      continue;
    }
    running[slot] = query;
    truncated.erase(slot);
    if (listener != nullptr) listener->WatchStarted(query);
  }
}

void WatchRunner::ReplyTruncated(int slot) {
  if (running.contains(slot)) truncated.insert(slot);
}

void WatchRunner::RequestCollected(int slot, int code, const std::string& /*query*/, const std::string& reply) {
  auto found = running.find(slot);
  if (found == running.end()) return;
  const std::string query = found->second;
  running.erase(found);
  const bool cut = truncated.erase(slot) > 0;
  if (Listed(query)) {
    if (code == client::kCancelled) {
      if (listener != nullptr) listener->WatchCancelled(query);
    } else {
      const app::WatchResult result{code, reply, cut, static_cast<std::int64_t>(std::time(nullptr))};
      bool saved = true;
      const app::WatchChange change = tracker.Take(query, result, &saved);
      if (listener != nullptr) listener->WatchOutcome(change, saved);
    }
  }
  StartWaiting();
}

}  // namespace uvovez::gui
