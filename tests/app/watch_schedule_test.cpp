// The watch's rounds on a clock the test turns, and what each outcome of a query is worth
// saying against what the store kept of it.
#include <gtest/gtest.h>

#include <string>

#include "app/watch_schedule.h"
#include "client/finger_w.h"
#include "support/sandbox.h"

namespace uvovez::app {
namespace {

TEST(WatchScheduleTest, RoundsComeAPeriodApartWithoutDriftOrCatchingUp) {
  std::int64_t now = 1000;
  WatchSchedule schedule(10000, [&] { return now; });
  EXPECT_TRUE(schedule.RoundDue());
  schedule.RoundStarted();
  EXPECT_FALSE(schedule.RoundDue());
  EXPECT_EQ(schedule.UntilNextRound(), 10000);
  now += 9999;
  EXPECT_EQ(schedule.UntilNextRound(), 1);
  // A late timer does not push the next rounds back.
  now = 11250;
  EXPECT_TRUE(schedule.RoundDue());
  schedule.RoundStarted();
  EXPECT_EQ(schedule.UntilNextRound(), 21000 - now);
  // A round that took three periods is followed by one round at once, then a period later.
  now = 51000;
  EXPECT_TRUE(schedule.RoundDue());
  schedule.RoundStarted();
  EXPECT_FALSE(schedule.RoundDue());
  EXPECT_EQ(schedule.UntilNextRound(), 10000);
  EXPECT_EQ(schedule.RoundsStarted(), 3);
}

WatchResult Reply(std::string text, std::int64_t time) { return {client::kReplyComplete, std::move(text), false, time}; }
WatchResult Failure(int code, std::int64_t time) { return {code, "", false, time}; }

TEST(WatchTrackerTest, SaysEachChangeOnceAcrossRoundsAndRestarts) {
  using Kind = WatchChange::Kind;
  uvovez::testing::Sandbox sandbox;
  uvovez::testing::ScopedEnvironment utc("TZ", "UTC");
  ::tzset();
  const WatchStore store(sandbox.Path());
  struct Round {
    const char* name;
    WatchResult result;
    Kind said;
  } rounds[] = {
      {"a first failure is said", Failure(10061, 100), Kind::kFailed},
      {"the same failure again is not", Failure(10061, 110), Kind::kNone},
      {"another failure is", Failure(client::kTimedOut, 120), Kind::kFailed},
      {"the first reply is said whole", Reply("Plan:\r\nnone\r\n", 130), Kind::kFirst},
      {"the same reply again is not", Reply("Plan:\r\nnone\r\n", 140), Kind::kNone},
      {"a changed reply is said as a diff", Reply("Plan:\r\nlunch\r\n", 150), Kind::kChanged},
      {"a failure after a reply is said", Failure(10061, 160), Kind::kFailed},
      {"the reply as it was is said to be back", Reply("Plan:\r\nlunch\r\n", 170), Kind::kRecovered},
      {"and not again", Reply("Plan:\r\nlunch\r\n", 180), Kind::kNone},
      {"the failure it had before is new again", Failure(10061, 190), Kind::kFailed},
      {"a reply unlike the one before the failure is a diff", Reply("Plan:\r\nhome\r\n", 200), Kind::kChanged},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    // A tracker of its own each round: what it knows is the store's, as after a restart.
    WatchTracker tracker(store);
    bool saved = false;
    const WatchChange change = tracker.Take("joe@host", round.result, &saved);
    EXPECT_TRUE(saved);
    EXPECT_EQ(change.kind, round.said);
    EXPECT_EQ(change.query, "joe@host");
    EXPECT_EQ(change.current.time, round.result.time);
  }
  WatchTracker tracker(store);
  const WatchChange change = tracker.Take("joe@host", Reply("Plan:\r\naway\r\n", 260), nullptr);
  ASSERT_EQ(change.kind, Kind::kChanged);
  EXPECT_EQ(change.previous.time, 200);
  EXPECT_EQ(DiffText(change.diff),
            "--- joe@host (1970-01-01T00:03:20+00:00)\n"
            "+++ joe@host (1970-01-01T00:04:20+00:00)\n"
            "@@ -1,2 +1,2 @@\n Plan:\n-home\n+away\n");
}

// Two watches of one query (the desktop's and a uvovez-cli watch) share the store, and each
// says a change once, whichever fingered the new reply first.
TEST(WatchTrackerTest, TwoWatchesOfOneQueryEachSayTheChange) {
  using Kind = WatchChange::Kind;
  uvovez::testing::Sandbox sandbox;
  WatchTracker first{WatchStore(sandbox.Path())};
  WatchTracker second{WatchStore(sandbox.Path())};
  EXPECT_EQ(first.Take("joe@host", Reply("one", 1)).kind, Kind::kFirst);
  EXPECT_EQ(second.Take("joe@host", Reply("one", 2)).kind, Kind::kNone) << "the first watch saw it already";
  EXPECT_EQ(second.Take("joe@host", Reply("two", 3)).kind, Kind::kChanged);
  EXPECT_EQ(first.Take("joe@host", Reply("two", 4)).kind, Kind::kChanged);
  EXPECT_EQ(first.Take("joe@host", Reply("two", 5)).kind, Kind::kNone);
  EXPECT_EQ(WatchTracker(WatchStore(sandbox.Path())).Take("joe@host", Reply("two", 6)).kind, Kind::kNone);
}

TEST(WatchTrackerTest, QueriesAreKeptApartAndAStoreThatCannotBeWrittenIsSaid) {
  uvovez::testing::Sandbox sandbox;
  WatchTracker tracker(WatchStore(sandbox.Path()));
  EXPECT_EQ(tracker.Take("a@host", Reply("x", 1)).kind, WatchChange::Kind::kFirst);
  EXPECT_EQ(tracker.Take("b@host", Reply("y", 1)).kind, WatchChange::Kind::kFirst);
  EXPECT_EQ(tracker.Take("a@host", Reply("x", 2)).kind, WatchChange::Kind::kNone);

  sandbox.WriteFile("file", "");
  const WatchStore nowhere(sandbox.PathOf("file/watch"));
  bool saved = true;
  EXPECT_EQ(WatchTracker(nowhere).Take("a@host", Reply("x", 1), &saved).kind, WatchChange::Kind::kFirst);
  EXPECT_FALSE(saved);
}

TEST(WatchTrackerTest, TimeStampsAreLocalTimeWithTheirOffset) {
  struct Case {
    const char* zone;
    const char* stamp;
  } cases[] = {{"UTC", "2023-11-14T22:13:20+00:00"}, {"Asia/Kolkata", "2023-11-15T03:43:20+05:30"},
               {"America/St_Johns", "2023-11-14T18:43:20-03:30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    uvovez::testing::ScopedEnvironment zone("TZ", c.zone);
    ::tzset();
    EXPECT_EQ(LocalTimeStamp(1700000000), c.stamp);
  }
  ::tzset();
}

}  // namespace
}  // namespace uvovez::app
