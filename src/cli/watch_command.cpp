/*
 * Fingers a set of queries in rounds and writes out only what changed. RunWatch reads the options,
 * sets up the loop, schedule and headless window, and starts the first round; after that WatchRun
 * is driven by the window's callbacks and one timer. StartRound fills pending, StartMore turns
 * pending queries into running requests, and RequestCollected passes each result through the
 * tracker to Say and calls StartMore again. Once nothing runs or waits, the loop quits if the
 * rounds are used up; otherwise WaitForRound sets the timer for the next. WatchRun borrows loop,
 * window and schedule, which must outlive it.
 */
#include "cli/watch_command.h"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/finger_window.h"
#include "app/json_lines.h"
#include "app/line_diff.h"
#include "app/watch_schedule.h"
#include "app/watch_store.h"
#include "cli/output.h"
#include "client/finger_w.h"
#include "client/terminal_text.h"
#include "platform/descriptors.h"
#include "platform/event_loop.h"
#include "platform/unique_fd.h"
#include "settings/keys.h"
#include "settings/profile.h"

namespace uvovez::cli {

namespace {

// Descriptors held back from the requests: with a limit of 64 and 10 open, mostAtOnce becomes 64 -
// 10 - 32 = 22.
constexpr int kSpareDescriptors = 32;

// How a change reaches standard output: the diff coloured on a terminal, JSON Lines for a
// program.
struct Style {
  bool json = false;
  bool terminal = false;
  // Can be false on a terminal (NO_COLOR); escaping follows terminal, not this.
  bool colour = false;
};

// The sequence that starts a line's colour, or nullptr for a line left plain, which then gets no
// reset either.
const char* Colour(app::DiffLine::Kind kind) {
  switch (kind) {
    case app::DiffLine::Kind::kOldHeader:
    case app::DiffLine::Kind::kNewHeader: return "\033[1m";
    case app::DiffLine::Kind::kHunk: return "\033[36m";
    case app::DiffLine::Kind::kRemoved: return "\033[31m";
    case app::DiffLine::Kind::kAdded: return "\033[32m";
    case app::DiffLine::Kind::kContext:
    case app::DiffLine::Kind::kNoNewline: return nullptr;
  }
  return nullptr;
}

// These words are the change member of --json and stand in the manual, so programs may match on
// them.
std::string ChangeName(app::WatchChange::Kind kind) {
  switch (kind) {
    case app::WatchChange::Kind::kNone: return "none";
    case app::WatchChange::Kind::kFirst: return "first";
    case app::WatchChange::Kind::kChanged: return "changed";
    case app::WatchChange::Kind::kFailed: return "failed";
    case app::WatchChange::Kind::kRecovered: return "recovered";
  }
  return "none";
}

std::string JsonChange(const app::WatchChange& change) {
  const app::WatchResult& result = change.current;
  app::JsonLine line;
  line.Text("query", change.query).Text("time", app::LocalTimeStamp(result.time)).Text("change", ChangeName(change.kind));
  // ok as finger --json has it: a whole reply; a cut one still carries its bytes.
  line.Bool("ok", result.Ok() && !result.truncated);
  // A cut reply is not ok, yet its request did not fail: error has a text while error_code is
  // null, which tells it from a failed request.
  if (result.Ok() && result.truncated) {
    line.Text("error", "reply truncated").Null("error_code").Bytes("reply", result.reply).Bool("truncated", true);
  } else if (result.Ok()) {
    line.Null("error").Null("error_code").Bytes("reply", result.reply).Bool("truncated", false);
  } else {
    line.Text("error", ReasonText(result.code)).Number("error_code", result.code).Null("reply").Bool("truncated", false);
  }
  // The diff goes in without colour or caret notation, whatever standard output is; a first reply,
  // a failure or a recovery has none.
  if (change.kind == app::WatchChange::Kind::kChanged) {
    line.Bytes("diff", app::DiffText(change.diff));
  } else {
    line.Null("diff");
  }
  return line.Line();
}

std::string DiffForHumans(const std::vector<app::DiffLine>& diff, const Style& style) {
  std::string text;
  for (const app::DiffLine& line : diff) {
    // A reply's bytes may hold anything: on a terminal they are shown, never obeyed.
    const std::string shown = style.terminal ? client::EscapeForTerminal(line.text) : line.text;
    // Colour goes on after the escaping, or its own ESC would be shown as ^[. An added line x
    // becomes ESC[32m, x, ESC[m and a newline.
    const char* colour = style.colour ? Colour(line.kind) : nullptr;
    text += colour != nullptr ? colour + shown + "\033[m\n" : shown + "\n";
  }
  return text;
}

// Carries the watch from one callback to the next without blocking. A path through a callback has
// to end with a request running, a timer set or the loop told to quit, or the watch stalls.
class WatchRun : public app::FingerWindowListener {
 public:
  WatchRun(platform::EventLoop& loop, app::TFingerWindow& window, std::vector<std::string> queries,
           app::WatchTracker tracker, app::WatchSchedule& schedule, int rounds, Style style)
      : loop(loop), window(window), queries(std::move(queries)), tracker(std::move(tracker)), schedule(schedule),
        roundsWanted(rounds), style(style) {
    // When the limit or the count is unknown, mostAtOnce stays at kMaxSlots. Otherwise it is at
    // least 1, or a round under a tight limit could never start.
    const long limit = platform::DescriptorLimit();
    const int open = platform::OpenDescriptorCount();
    if (limit > 0 && open >= 0) mostAtOnce = static_cast<int>(std::max<long>(1, limit - open - kSpareDescriptors));
  }
  // The timer's callback holds this, so it must not outlive the object.
  ~WatchRun() override {
    if (timer != 0) loop.RemoveTimer(timer);
  }

  // The round is counted before StartMore runs, which compares RoundsStarted with --count: with a
  // count of 1, the end of this very round quits the loop.
  void StartRound() {
    schedule.RoundStarted();
    pending.assign(queries.begin(), queries.end());
    StartMore();
  }

  // Kept for StartMore, which says it when StartQuery refuses a query.
  void StatusCauseChanged(const app::StatusCause& cause, const std::string&) override { lastCause = cause; }

  // The next RequestCollected takes the flag and clears it, so that it does not stick to a later
  // reply.
  void ReplyTruncated(int, const std::string&) override { truncated = true; }

  void RequestCollected(int, int code, const std::string& query, const std::string& reply) override {
    // Lowered first, so that the StartMore below sees the place this request has freed.
    --running;
    const app::WatchResult result{code, reply, std::exchange(truncated, false), static_cast<std::int64_t>(std::time(nullptr))};
    bool saved = true;
    // The result is kept before it is written out, and one that cannot be kept is not written at
    // all: the watch ends with status 1 instead.
    const app::WatchChange change = tracker.Take(query, result, &saved);
    if (!saved) {
      SayProblem("cannot keep what " + query + " said in " + tracker.Store().Directory() + ": " + std::strerror(errno));
      loop.Quit(1);
      return;
    }
    if (!Say(change)) {
      loop.Quit(1);
      return;
    }
    StartMore();
  }

 private:
  // Runs at the start of a round and after each result. It starts what slots and descriptors
  // allow, and decides how the watch goes on only when nothing runs or waits. With five queries,
  // enough slots and mostAtOnce at 2, two start at once and each result lets one more start.
  void StartMore() {
    while (!pending.empty() && client::FreeSlotCount() > 0 && running < mostAtOnce) {
      const std::string query = pending.front();
      pending.pop_front();
      if (window.StartQuery(query, -1) < 0) {
        // A query the window refuses (too long) is refused every round: said once, then dropped.
        SayProblem(StatusWords(lastCause));
        // The search finds the query: pending is a copy of queries, and DistinctQueries left each
        // text in it once, so a single erase drops it from later rounds.
        queries.erase(std::find(queries.begin(), queries.end(), query));
        continue;
      }
      ++running;
    }
    if (running > 0 || !pending.empty()) return;
    if (queries.empty()) {
      loop.Quit(1);
    } else if (roundsWanted > 0 && schedule.RoundsStarted() >= roundsWanted) {
      loop.Quit(0);
    } else {
      WaitForRound();
    }
  }

  // A timer takes an int of milliseconds, and --every may ask for years: a long wait is
  // taken an hour at a time.
  void WaitForRound() {
    constexpr std::int64_t kLongestWait = 3'600'000;
    // The longest --every, 100000000 seconds, is 100000000000 milliseconds, far beyond an int. A
    // round already due still waits 1 ms, so StartRound is called from the loop and not from
    // within StartMore.
    const auto wait = static_cast<int>(std::clamp<std::int64_t>(schedule.UntilNextRound(), 1, kLongestWait));
    timer = loop.AddTimer(wait, false, [this] {
      // The timer has fired, so its id is dropped before StartRound or WaitForRound can store a
      // new one; the destructor would otherwise remove a spent id.
      timer = 0;
      if (schedule.RoundDue()) {
        StartRound();
      } else {
        WaitForRound();
      }
    });
  }

  // False when standard output cannot take it.
  bool Say(const app::WatchChange& change) {
    const app::WatchResult& result = change.current;
    const std::string when = app::LocalTimeStamp(result.time);
    // Said only to people, since --json carries the cut as a member. A result without a change is
    // passed over, so a reply cut the same way each round is not reported again.
    if (result.truncated && change.kind != app::WatchChange::Kind::kNone && !style.json) {
      SayProblem(when + " " + change.query + ": the reply was cut at MAXREPLY bytes; the rest was not read");
    }
    switch (change.kind) {
      case app::WatchChange::Kind::kNone: return true;
      case app::WatchChange::Kind::kFirst:
        if (style.json) return Write(JsonChange(change));
        PrintResult(change.query, result.reply);
        return OutputWritten();
      case app::WatchChange::Kind::kChanged:
        return Write(style.json ? JsonChange(change) : DiffForHumans(change.diff, style));
      case app::WatchChange::Kind::kFailed:
        if (style.json) return Write(JsonChange(change));
        // Goes to standard error, so it is no reason to check standard output.
        SayProblem(when + " " + change.query + ": " + ReasonText(result.code));
        return true;
      case app::WatchChange::Kind::kRecovered:
        if (style.json) return Write(JsonChange(change));
        SayProblem(when + " " + change.query + ": answers again, as it did at " +
                   app::LocalTimeStamp(change.previous.time));
        return true;
    }
    return true;
  }

  // PrintRecord flushes, so a failed write is known at once and ends the watch at this change, not
  // at a later one.
  static bool Write(const std::string& text) {
    PrintRecord(text);
    return OutputWritten();
  }

  platform::EventLoop& loop;
  app::TFingerWindow& window;
  // Shrinks when the window refuses a query; what remains is copied into pending each round.
  std::vector<std::string> queries;
  app::WatchTracker tracker;
  app::WatchSchedule& schedule;
  // 0 means no limit.
  int roundsWanted;
  Style style;
  std::deque<std::string> pending;
  int running = 0;
  int mostAtOnce = client::kMaxSlots;
  bool truncated = false;
  app::StatusCause lastCause;
  // 0 while no timer is set.
  platform::EventLoop::TimerId timer = 0;
};

// The 300 and the 10 in the help are written out by hand, so they have to change together with
// kWatchDefaultSeconds and kWatchLeastSeconds.
constexpr Option kEveryOption{
    .names = "--every",
    .value = "SECONDS",
    .kind = ValueKind::kNumber,
    .range = {app::kWatchLeastSeconds, 100000000, "a number of seconds"},
    .help = "finger the queries again every SECONDS (default 300, at least 10)",
};
// Starts at 1, which leaves 0 free to mean that the option was not given.
constexpr Option kCountOption{
    .names = "--count",
    .value = "N",
    .kind = ValueKind::kNumber,
    .range = {1, 100000000, "a number of rounds"},
    .help = "stop after N rounds (default: run until stopped)",
};
constexpr Option kJsonOption{
    .names = "--json",
    .help = "write each change as a JSON object on a line of its own, failures too, instead of the reply or diff",
    .manual = "Write each change as a JSON object on a line of its own (JSON Lines), failures too, and\n"
              "nothing else to standard output, its members as described above.",
};
// NO_COLOR set to the empty string counts as not set.
bool ColourWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return ::isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || noColour[0] == '\0');
}

// The queries in the order given, each once: two of one text would share one record.
std::vector<std::string> DistinctQueries(const std::vector<std::string>& words) {
  std::vector<std::string> queries;
  for (const std::string& word : words) {
    // Trimmed before the comparison, so words that differ only in what TrimQuery removes are one
    // query.
    const std::string query = app::TrimQuery(word);
    if (std::find(queries.begin(), queries.end(), query) == queries.end()) queries.push_back(query);
  }
  return queries;
}

int RunWatch(int argc, char** argv) {
  CommandLine line(kWatchCommand);
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  if (line.Words().empty()) return line.Fail("no QUERY given");
  const std::string directory = app::WatchStore::DefaultDirectory();
  if (directory.empty()) {
    SayProblem("no directory to keep the replies in: set XDG_STATE_HOME or HOME to an absolute path");
    return 1;
  }
  if (const std::optional<int> port = line.Number(kQueryPortOption)) {
    settings::OverrideForRun(settings::kPort.section, settings::kPort.name, std::to_string(*port));
  }
  // As in a finger run: the daemon is the desktop's and uvovez-cli daemon's.
  settings::OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "0");
  const Style style{line.Flag(kJsonOption), ::isatty(STDOUT_FILENO) == 1, !line.Flag(kJsonOption) && ColourWanted()};
  const int seconds = line.Number(kEveryOption).value_or(app::kWatchDefaultSeconds);

  // The signals are blocked before the window starts, so a stop during start-up waits on the
  // descriptor until the loop reads it.
  platform::UniqueFd stops(StopSignalDescriptor(true));
  platform::EventLoop loop;
  // Widened before the multiplication, as 100000000 seconds times 1000 does not fit a 32-bit int.
  app::WatchSchedule schedule(static_cast<std::int64_t>(seconds) * 1000, platform::EventLoop::NowMilliseconds);
  app::TFingerWindow window;
  WatchRun run(loop, window, DistinctQueries(line.Words()), app::WatchTracker(app::WatchStore(directory)), schedule,
               line.Number(kCountOption).value_or(0), style);
  if (!StartHeadless(window, run)) return 1;
  // A stop ends the watch at once, mid-round too: what each query said is kept as it comes.
  loop.Watch(stops.Get(), EPOLLIN, [&](std::uint32_t) { loop.Quit(0); });
  run.StartRound();
  const int status = loop.Run();
  loop.Unwatch(stops.Get());
  // run is declared after the window and so destroyed before it; the window must let go of its
  // listener first.
  window.SetListener(nullptr);
  return status;
}

constexpr Argument kQueries[] = {{"QUERY", "what to finger, as uvovez-cli finger takes it"}};
constexpr const Option* kWatchOptions[] = {&kEveryOption, &kCountOption, &kQueryPortOption, &kJsonOption};

}  // namespace

// The defaults, exit statuses, colours and JSON member names are repeated in these texts, so a
// change to the options, Colour, JsonChange or the values RunWatch returns has to be made here as
// well.
extern const Command kWatchCommand{
    .name = "watch",
    .arguments = "QUERY...",
    .summary = "Fingers queries again and again and says what changed in their replies.",
    .argumentHelp = kQueries,
    .options = kWatchOptions,
    .details = "Each round fingers every QUERY at once, through the same slots and settings as uvovez-cli finger. "
               "A reply is written whole the first time, as finger writes it; after that only when it changed, as a "
               "unified diff against the reply before it (three lines of context; each header with the local time "
               "its reply came, in ISO 8601), coloured on a terminal unless NO_COLOR is set. A failure is said once "
               "on standard error, with its time, until it changes or the query answers again. The last reply and "
               "failure of each query are kept in $XDG_STATE_HOME/uvovez/watch (else ~/.local/state/uvovez/watch), "
               "so a watch started again says what changed while none ran. Ctrl+C, SIGTERM or a hang-up ends it at "
               "once.",
    .exitStatus = "0 when the rounds ran (or it was stopped), 1 when it could not run, keep the replies or write to "
                  "standard output, 2 for a usage error.",
    .manual = R"(Fingers every
.I QUERY
once a round, a round every
.I SECONDS
(300 unless
.B \-\-every
says), all the queries of a round at once through the slots
.B finger
uses. The first reply of a query is written as
.B finger
writes it; after that a reply is written only when it changed, as a unified diff against
the one before (three lines of context, the headers
.RI \(lq"--- " query " (" time )\(rq
and
.RI \(lq"+++ " query " (" time )\(rq
with the local time each reply came in ISO 8601,
.BR 2024-05-01T12:00:00+02:00 ).
On a terminal the diff is coloured (removed lines red, added green, hunk heads cyan)
unless
.B NO_COLOR
is set to anything but the empty string, and control characters are shown in caret notation.
A failure goes to standard error once, with its time, until another failure or a reply
follows; a reply after a failure that is the reply from before it is said on standard
error as answering again.
The last reply and failure of each query are kept in
.IR $XDG_STATE_HOME/uvovez/watch/
(else
.IR ~/.local/state/uvovez/watch/ ),
a file a query, each replaced whole at every change: a watch started again compares with
them, so its first round says what changed while none ran, and nothing of a query that
did not.
SIGINT (Ctrl+C), SIGTERM and SIGHUP end the watch at once with status 0, in the middle of
a round too.
.PP
With
.BR \-\-json ,
each change is one object on a line:
.BR query ;
.B time
(ISO 8601 local time);
.B change
.RB ( first ,
.BR changed ,
.BR failed ,
.BR recovered );
.B ok
(true for a whole reply, as with
.BR "finger \-\-json" );
.B error
and
.B error_code
(the reason and its number for a failure, else null;
.B reply truncated
and null for a reply cut at
.BR MAXREPLY );
.B reply
(every byte as it came, a string when it is UTF-8, else
.B reply_base64
in base64; null for a failure);
.B truncated
(the reply was cut at MAXREPLY);
.B diff
(the unified diff as it is written on a pipe, for a change; else null;
.B diff_base64
when it is not UTF-8).)",
    .run = RunWatch,
};

}  // namespace uvovez::cli
