#include "cli/finger_command.h"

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
#include "cli/output.h"
#include "client/finger_w.h"
#include "platform/descriptors.h"
#include "platform/event_loop.h"
#include "settings/keys.h"
#include "settings/profile.h"

namespace uvovez::cli {

const CommandText kFingerCommand{"finger", "QUERY...",
                                 "Fingers users and hosts: each reply goes to standard output under its query."};
const CommandText kDemoCommand{"demo", "",
                               "Fingers a small finger server of its own on loopback, to show what a run looks like."};

namespace {

// Each request holds a socket; these stay free for lookups, the settings file and the rest.
constexpr int kSpareDescriptors = 32;

class FingerRun : public app::FingerWindowListener {
 public:
  FingerRun(platform::EventLoop& loop, app::TFingerWindow& window, std::deque<std::string> queries)
      : loop(loop), window(window), pending(std::move(queries)) {
    const long limit = platform::DescriptorLimit();
    const int open = platform::OpenDescriptorCount();
    if (limit > 0 && open >= 0) mostAtOnce = static_cast<int>(std::max<long>(1, limit - open - kSpareDescriptors));
  }

  void StartMore() {
    // More requests than descriptors would fail with "No more file descriptors"; the rest
    // wait for a slot instead.
    while (!pending.empty() && client::FreeSlotCount() > 0 && running < mostAtOnce) {
      const std::string query = pending.front();
      pending.pop_front();
      if (window.StartQuery(query, -1) < 0) {
        allComplete = false;
        continue;
      }
      ++running;
    }
    if (running == 0 && pending.empty()) loop.Quit(allComplete ? 0 : 1);
  }

  void StatusChanged(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }

  // The reply is printed, but it is not the whole reply.
  void ReplyTruncated(int, const std::string&) override { allComplete = false; }

  void RequestCollected(int, int code, const std::string& query, const std::string& reply) override {
    --running;
    if (code != client::kReplyComplete) allComplete = false;
    if (!reply.empty()) PrintResult(query, reply);
    StartMore();
  }

 private:
  platform::EventLoop& loop;
  app::TFingerWindow& window;
  std::deque<std::string> pending;
  int running = 0;
  int mostAtOnce = client::kMaxSlots;
  bool allComplete = true;
};

// Runs the queries through a headless main window; the exit status of a finger run.
int FingerAll(platform::EventLoop& loop, std::deque<std::string> queries) {
  // The daemon belongs to the desktop program and to uvovez-cli daemon: with DAEMON set,
  // a finger run would listen, empty daemon.log here and count finger-backs as its own.
  settings::OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "0");
  app::TFingerWindow window;
  FingerRun run(loop, window, std::move(queries));
  if (!StartHeadless(window, run)) return 1;
  run.StartMore();
  const int status = loop.Run();
  window.SetListener(nullptr);
  return OutputWritten() ? status : 1;
}

}  // namespace

int RunDemo(int argc, char** argv) {
  CommandLine line(kDemoCommand);
  line.Details(
      "A finger server of its own listens on a free port of 127.0.0.1 while the demo fingers "
      "it twice at once, through the same slots and output as uvovez-cli finger.");
  line.ExitStatus("0 when both replies came whole and were written, 1 otherwise, 2 for a usage error.");
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;

  platform::EventLoop loop;
  app::DemoServer server(loop);
  if (server.Port() == 0) {
    std::fputs("uvovez-cli demo: no port on 127.0.0.1 to run the demo server on\n", stderr);
    return 1;
  }
  const std::string at = "@127.0.0.1:" + std::to_string(server.Port());
  std::printf("A finger server is listening on 127.0.0.1:%d; fingering it twice at once:\n\n", server.Port());
  std::fflush(stdout);
  return FingerAll(loop, {"demo" + at, at});
}

int RunFinger(int argc, char** argv) {
  std::vector<std::string> queries;
  int port = 0;
  int seconds = 0;
  bool verbose = false;
  CommandLine line(kFingerCommand);
  line.Arguments(queries, {{"QUERY", "user@host, @host, host, host:port, or finger://host[:port]/user"}});
  line.Number("-p", port, kPortRange, "connect to PORT unless a query names its own (default: PORT setting, 79)");
  line.Flag("-v", verbose, "verbose queries (\"/W\") for this run; the settings file is not changed");
  line.Number("-t", seconds, {1, 100000000, "SECONDS", "a number of seconds"},
              "connect and total time-out for this run");
  line.Details(
      "Runs MAXSOCKS queries at once (fewer when descriptors are short); the rest wait for a free slot. "
      "Replies go to standard output, each under its query; status lines and failures to standard error.");
  line.ExitStatus("0 when every query got its whole reply and it was written, 1 otherwise, 2 for a usage error.");
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  if (queries.empty()) return line.Fail("no QUERY given");

  if (verbose) settings::OverrideForRun(settings::kVerbose.section, settings::kVerbose.name, "1");
  if (port > 0) settings::OverrideForRun(settings::kPort.section, settings::kPort.name, std::to_string(port));
  if (seconds > 0) {
    settings::OverrideForRun(settings::kTimeout.section, settings::kTimeout.name, std::to_string(seconds));
    settings::OverrideForRun(settings::kTotalTimeout.section, settings::kTotalTimeout.name, std::to_string(seconds));
  }
  platform::EventLoop loop;
  return FingerAll(loop, std::deque<std::string>(queries.begin(), queries.end()));
}

}  // namespace uvovez::cli
