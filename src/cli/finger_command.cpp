/*
 * Runs finger queries through a window without a desktop and turns their outcomes into output and
 * an exit status. RunFinger and RunDemo each prepare a list of queries and hand it to FingerAll,
 * which makes the window, attaches a FingerRun as its listener and enters the event loop.
 * FingerRun starts as many queries as slots and descriptors allow, and each collected request
 * makes room for the next. When none is running or waiting it quits the loop, and the status given
 * there becomes the command's, unless writing the output failed. Settings overrides are made
 * before the window is constructed.
 */
#include "cli/finger_command.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/demo_server.h"
#include "app/finger_window.h"
#include "cli/command_line.h"
#include "cli/json_records.h"
#include "cli/output.h"
#include "client/finger_w.h"
#include "platform/descriptors.h"
#include "platform/event_loop.h"
#include "settings/keys.h"
#include "settings/profile.h"

namespace uvovez::cli {

namespace {

// Each request holds a socket; these stay free for lookups, the settings file and the rest.
constexpr int kSpareDescriptors = 32;

// Feeds the window from a queue and listens for the results. It keeps references to the loop and
// the window, so both must outlive it, and the window must drop its pointer to this listener
// before the object goes.
class FingerRun : public app::FingerWindowListener {
 public:
  FingerRun(platform::EventLoop& loop, app::TFingerWindow& window, std::deque<std::string> queries, bool records)
      : loop(loop), window(window), pending(std::move(queries)), records(records) {
    const long limit = platform::DescriptorLimit();
    const int open = platform::OpenDescriptorCount();
    // With a limit of 1024 and 10 open, 982 requests may run at once. With a limit of 40 and 10
    // open the sum is -2, and the floor of 1 applies: at 0 StartMore could neither start a waiting
    // query nor quit the loop. When the limit or the count is not known, kMaxSlots stays.
    if (limit > 0 && open >= 0) mostAtOnce = static_cast<int>(std::max<long>(1, limit - open - kSpareDescriptors));
  }

  // Called once by FingerAll to begin the run and again after each collected request, so the queue
  // moves on without a timer or polling.
  void StartMore() {
    // More requests than descriptors would fail with "No more file descriptors"; the rest
    // wait for a slot instead.
    while (!pending.empty() && client::FreeSlotCount() > 0 && running < mostAtOnce) {
      // A copy, because pop_front destroys the element a reference would point to.
      const std::string query = pending.front();
      pending.pop_front();
      // A negative result means the query did not start. It is not counted in running, since the
      // count goes down only in RequestCollected; the run is marked as incomplete and the next
      // query gets its turn.
      if (window.StartQuery(query, -1) < 0) {
        allComplete = false;
        continue;
      }
      ++running;
    }
    // Both conditions are needed: an empty queue may still have requests under way. If every query
    // is refused in the first call, this is reached before FingerAll enters the loop, so the code
    // relies on Quit holding for the Run that follows.
    if (running == 0 && pending.empty()) loop.Quit(allComplete ? 0 : 1);
  }

  // Every status line of a finger run speaks of one query, which its record tells of.
  void StatusCauseChanged(const app::StatusCause& cause, const std::string&) override {
    // With records on, standard error stays quiet here, because the record carries the reason.
    if (!records) SayProblem(StatusWords(cause));
  }

  // The reply is printed, but it is not the whole reply.
  void ReplyTruncated(int, const std::string&) override { allComplete = false; }

  // Records are printed from here and plain replies from RequestCollected, so a query is not
  // written twice whichever mode is on.
  void QueryEnded(const app::QueryOutcome& outcome) override {
    if (records) PrintRecord(QueryRecord(outcome));
  }

  // A failed request still has the part of its reply that came printed, but the run then ends with
  // 1. An empty reply prints nothing, not even the heading with its query.
  void RequestCollected(int, int code, const std::string& query, const std::string& reply) override {
    // This must come before StartMore, which compares running with mostAtOnce: with a limit of 1,
    // a count left at 1 would start nothing more and never reach the quit.
    --running;
    if (code != client::kReplyComplete) allComplete = false;
    if (!records && !reply.empty()) PrintResult(query, reply);
    StartMore();
  }

 private:
  platform::EventLoop& loop;
  app::TFingerWindow& window;
  // Queries not yet started, in the order given; the front one goes next.
  std::deque<std::string> pending;
  // Queries that StartQuery accepted and RequestCollected has not yet reported.
  int running = 0;
  int mostAtOnce = client::kMaxSlots;
  bool records;
  // Goes from true to false and never back, so one refused, failed or cut query among many is
  // enough for exit status 1.
  bool allComplete = true;
};

// Runs the queries through a headless main window, over the addresses of one family or of
// both (AF_UNSPEC); the exit status of a finger run. records: a JSON record for each query
// instead of the replies.
int FingerAll(platform::EventLoop& loop, std::deque<std::string> queries, int family = AF_UNSPEC,
              bool records = false) {
  // The daemon belongs to the desktop program and to uvovez-cli daemon: with DAEMON set,
  // a finger run would listen, empty daemon.log here and count finger-backs as its own.
  settings::OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "0");
  app::TFingerWindow window;
  window.SetAddressFamily(family);
  // Declared after the window and so destroyed before it; that is why the listener is detached
  // below once the loop has ended. The early return needs no detaching, as StartHeadless sets the
  // listener only when it succeeds.
  FingerRun run(loop, window, std::move(queries), records);
  if (!StartHeadless(window, run)) return 1;
  run.StartMore();
  const int status = loop.Run();
  window.SetListener(nullptr);
  // OutputWritten is asked even when queries failed, so that a write error is reported too. It can
  // turn a 0 into a 1, but it never improves the status.
  return OutputWritten() ? status : 1;
}

int RunDemo(int argc, char** argv) {
  CommandLine line(kDemoCommand);
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;

  platform::EventLoop loop;
  // The server shares the loop with the queries: it answers while FingerAll runs that loop, and
  // has to stay alive until FingerAll returns. Being declared after the loop, it is destroyed
  // first.
  app::DemoServer server(loop);
  if (server.Port() == 0) {
    SayProblem("no port on 127.0.0.1 to run the demo server on");
    return 1;
  }
  const std::string at = "@127.0.0.1:" + std::to_string(server.Port());
  std::printf("A finger server is listening on 127.0.0.1:%d; fingering it twice at once:\n\n", server.Port());
  // Into a pipe stdout is buffered; the flush brings the announcement out before the queries
  // start.
  std::fflush(stdout);
  return FingerAll(loop, {"demo" + at, at});
}

constexpr Option kVerboseOption{
    .names = "-v",
    .help = "verbose queries (\"/W\") for this run; the settings file is not changed",
    .manual = "Verbose queries\n.RB ( /W )\nfor this run; the settings file is not changed.",
};
constexpr Option kIPv4Option{
    .names = "-4",
    .help = "use IPv4 addresses only: a name's IPv6 addresses are not tried, an IPv6 address fails",
};
constexpr Option kIPv6Option{
    .names = "-6",
    .help = "use IPv6 addresses only: a name's IPv4 addresses are not tried, an IPv4 address fails",
};
constexpr Option kRawOption{
    .names = "--raw",
    .help = "write each reply's bytes as they came, CR LF and control characters too, also on a terminal: "
            "for a program that reads them",
    .manual = "Write each reply's bytes as they came, with the CR LF line ends of the batch file and no\n"
              "control character escaped, also on a terminal: for a program that reads the output.",
};
constexpr Option kJsonOption{
    .names = "--json",
    .help = "instead of the replies, one JSON object a line on standard output for each query as it ends: query, "
            "host, port, address, ok, error, error_code, reply (or reply_base64), truncated, ms",
    .manual = R"(Instead of the replies, write one JSON object a line (JSON Lines) to standard output for
each query as it ends, in the order they end, each flushed at once; the failures are told
there and not on standard error, and the exit status is the same.
Every character outside printable ASCII is escaped, and the members come in this order:
.RS
.TP
.B query
The query as given, without the blanks around it.
.TP
.BR host ", " port
The host the query names (an IPv6 address without brackets) and the port asked.
.TP
.B address
The address connected to, or the last one tried; null when none was (the name was not
found).
.TP
.B ok
true only when the whole reply came.
.TP
.BR error ", " error_code
null when ok; else the reason as standard error words it
.RB ( "connection refused" ,
.BR "unknown host" ,
.BR "timed out" ,
.BR "reply truncated" )
and its number: the socket error (10061 refused, 11001 unknown host, 10054 reset) or 4 for
.B TIMEOUT
or
.BR TOTALTIMEOUT ;
error_code is null for a reply cut at
.B MAXREPLY
and for a query refused before it ran (too long).
.TP
.BR reply " or " reply_base64
Every byte that came, CR LF kept: a string when the bytes are UTF-8 (a NUL as \eu0000),
else
.B reply_base64
with them in base64.
.TP
.B truncated
true when the reply was cut at
.BR MAXREPLY .
.TP
.B ms
Milliseconds from the query's start to its end.
.RE)",
};
constexpr Option kTimeOption{
    .names = "-t",
    .value = "SECONDS",
    .kind = ValueKind::kNumber,
    .range = {1, 100000000, "a number of seconds"},
    .help = "connect and total time-out for this run",
    .manual = "The connect and total time-out for this run.",
};

// Checks the whole command line before it changes any state, then turns the options into raw
// output, overrides for this run and an address family. An option that was not given makes no
// override, so the setting stands as it is.
int RunFinger(int argc, char** argv) {
  CommandLine line(kFingerCommand);
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  const std::vector<std::string>& queries = line.Words();
  if (queries.empty()) return line.Fail("no QUERY given");
  if (line.Flag(kIPv4Option) && line.Flag(kIPv6Option)) return line.Fail("-4 and -6 exclude each other");
  if (line.Flag(kJsonOption) && line.Flag(kRawOption)) return line.Fail("--json and --raw exclude each other");
  // The exclusion check above makes the order of the two tests irrelevant; with neither option
  // given, both families are used.
  const int family = line.Flag(kIPv4Option) ? AF_INET : line.Flag(kIPv6Option) ? AF_INET6 : AF_UNSPEC;

  if (line.Flag(kRawOption)) PrintResultsRaw();
  if (line.Flag(kVerboseOption)) settings::OverrideForRun(settings::kVerbose.section, settings::kVerbose.name, "1");
  if (const std::optional<int> port = line.Number(kQueryPortOption)) {
    settings::OverrideForRun(settings::kPort.section, settings::kPort.name, std::to_string(*port));
  }
  if (const std::optional<int> seconds = line.Number(kTimeOption)) {
    // One number sets both limits: with -t 5 the connect time-out and the total time-out are 5
    // seconds each.
    settings::OverrideForRun(settings::kTimeout.section, settings::kTimeout.name, std::to_string(*seconds));
    settings::OverrideForRun(settings::kTotalTimeout.section, settings::kTotalTimeout.name, std::to_string(*seconds));
  }
  platform::EventLoop loop;
  // The words are copied into a deque, because Words gives a const reference and FingerRun takes
  // queries off the front.
  return FingerAll(loop, std::deque<std::string>(queries.begin(), queries.end()), family, line.Flag(kJsonOption));
}

constexpr Argument kQueries[] = {
    {"QUERY", "user@host, @host, host, host:port, or finger://host[:port]/user; an IPv6 host as ::1, or as [::1] "
              "where a port follows ([::1]:port)"}};
constexpr const Option* kFingerOptions[] = {&kQueryPortOption, &kIPv4Option, &kIPv6Option, &kVerboseOption,
                                            &kTimeOption,      &kRawOption,  &kJsonOption};

}  // namespace

extern const Command kFingerCommand{
    .name = "finger",
    .arguments = "QUERY...",
    .summary = "Fingers users and hosts: each reply goes to standard output under its query.",
    .argumentHelp = kQueries,
    .options = kFingerOptions,
    .details = "Runs MAXSOCKS queries at once (fewer when descriptors are short); the rest wait for a free slot. "
               "A host name is looked up for its IPv6 and IPv4 addresses (or those of -4 or -6 alone), which are "
               "tried in the order the lookup gives them until one connects, all within the one time-out (an "
               "address that does not answer gives way to the next after its share of what is left); a query that "
               "reaches none fails with the last one's reason. "
               "Replies go to standard output, each under its query, with LF line ends (--raw: as they came); "
               "status lines and failures to standard error.",
    .exitStatus = "0 when every query got its whole reply and it was written, 1 otherwise, 2 for a usage error.",
    .manual = R"(Fingers every
.I QUERY
.RI ( user @ host ,
.RI @ host ,
.IR host ,
.IR host : port ,
or
.BI finger:// host [: port ]/ user\fR)
and writes each reply to standard output as a block headed by its query; a failure goes
to standard error as \(lquvovez-cli finger: \fIquery\fR: \fIreason\fR\(rq, the reason in
the words of the system's own tools
.RB ( "connection refused" ,
.BR "unknown host" ).
An IPv6 host is written as it is
.RB ( joe@::1 ),
or in brackets where a port follows
.RB ( joe@[::1]:7979 ,
.BR finger://[::1]:7979/joe ):
a bare
.IR host : port
is always a name or an IPv4 address.
A host name is looked up for its IPv6 and IPv4 addresses, which are tried in the order
the lookup gives them until one connects, all within the one time-out: an address that
does not answer gives way to the next after its share of what is left of
.BR TIMEOUT .
A query that reaches none fails with the reason of the last address tried.
.B MAXSOCKS
queries run at once (fewer when descriptors are short); the rest wait for a free slot.
Replies are written with LF line ends: a CR LF of the reply becomes LF, so
.B grep
and
.B sed
find the ends of its lines.
On a terminal, control characters (a lone CR among them) are shown in caret notation;
into a pipe every byte but the CR of a CR LF goes as it came.
With
.B \-\-raw
every byte goes as it came.)",
    .run = RunFinger,
};

// It takes no arguments or options of its own, yet RunDemo still goes through Parse, which may end
// the run with a status before a server is made.
extern const Command kDemoCommand{
    .name = "demo",
    .arguments = "",
    .summary = "Fingers a small finger server of its own on loopback, to show what a run looks like.",
    .argumentHelp = {},
    .options = {},
    .details = "A finger server of its own listens on a free port of 127.0.0.1 while the demo fingers it twice at "
               "once, through the same slots and output as uvovez-cli finger.",
    .exitStatus = "0 when both replies came whole and were written, 1 otherwise, 2 for a usage error.",
    .manual = "Starts a small finger server of its own on 127.0.0.1, fingers it twice at once, and\n"
              "prints the replies.",
    .run = RunDemo,
};

}  // namespace uvovez::cli
