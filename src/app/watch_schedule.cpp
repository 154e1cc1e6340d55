#include "app/watch_schedule.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "client/terminal_text.h"

namespace uvovez::app {

WatchSchedule::WatchSchedule(std::int64_t periodMilliseconds, std::function<std::int64_t()> now)
    : period(std::max<std::int64_t>(1, periodMilliseconds)), now(std::move(now)) {}

bool WatchSchedule::RoundDue() const { return UntilNextRound() == 0; }

std::int64_t WatchSchedule::UntilNextRound() const {
  if (rounds == 0) return 0;
  return std::max<std::int64_t>(0, nextAt - now());
}

void WatchSchedule::RoundStarted() {
  const std::int64_t startedAt = now();
  // Counted from when the round was due, so late timers do not drift the rounds; a round
  // more than a period late (a long round, a suspended laptop) is not made up, and one
  // started before it was due (asked for at once) counts the next from itself.
  nextAt = rounds == 0 || startedAt < nextAt ? startedAt + period : nextAt + period;
  if (nextAt <= startedAt) nextAt = startedAt + period;
  ++rounds;
}

std::string LocalTimeStamp(std::int64_t secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
  ::localtime_r(&time, &local);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string stamp(text, length);
  // strftime gives +0200; ISO 8601's extended form, which the date and time use, wants +02:00.
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
  return stamp;
}

namespace {

std::string Label(const std::string& query, const WatchResult& result) {
  return query + " (" + LocalTimeStamp(result.time) + ")";
}

}  // namespace

WatchChange WatchTracker::Take(const std::string& query, const WatchResult& result, bool* saved) {
  const auto known = seen.find(query);
  WatchRecord record = known != seen.end() ? known->second : store.Load(query);
  WatchChange change;
  change.query = query;
  change.current = result;
  if (!result.Ok()) {
    const bool sameFailure = record.failure && record.failure->code == result.code;
    if (!sameFailure) {
      change.kind = WatchChange::Kind::kFailed;
      record.failure = result;
    }
  } else {
    if (!record.lastReply) {
      change.kind = WatchChange::Kind::kFirst;
    } else if (record.lastReply->reply != result.reply) {
      change.kind = WatchChange::Kind::kChanged;
      change.previous = *record.lastReply;
      change.diff = UnifiedDiff(client::UnixLineEnds(change.previous.reply), client::UnixLineEnds(result.reply),
                                Label(query, change.previous), Label(query, result));
    } else if (record.failure) {
      change.kind = WatchChange::Kind::kRecovered;
      change.previous = *record.lastReply;
    }
    record.failure.reset();
    // An unchanged reply keeps the time it first came, so a diff says since when it stood.
    if (change.kind != WatchChange::Kind::kNone && change.kind != WatchChange::Kind::kRecovered) {
      record.lastReply = result;
    }
  }
  seen[query] = record;
  const bool needSave = change.kind != WatchChange::Kind::kNone;
  const bool ok = !needSave || store.Save(query, record);
  if (saved != nullptr) *saved = ok;
  return change;
}

}  // namespace uvovez::app
