#include "cli/finger_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "app/finger_window.h"
#include "cli/demo_server.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "client/finger_w.h"
#include "platform/descriptors.h"
#include "platform/event_loop.h"
#include "settings/keys.h"
#include "settings/profile.h"

namespace uvovez::cli {

namespace {

constexpr const char* kFingerUsage =
    "usage: uvovez-cli finger [-p PORT] [-v] [-t SECONDS] [--] QUERY...\n"
    "  QUERY       user@host, @host, host, host:port, or finger://host[:port]/user\n"
    "  -p PORT     connect to PORT unless a query names its own (default: PORT setting, 79)\n"
    "  -v          verbose queries (\"/W\") for this run; the settings file is not changed\n"
    "  -t SECONDS  connect and total time-out for this run\n"
    "  --          what follows is a query, even when it starts with '-'\n"
    "Runs MAXSOCKS queries at once (fewer when descriptors are short); the rest wait for a\n"
    "free slot. Exit status 0 when every query got its whole reply and it was written, 1\n"
    "otherwise, 2 for a usage error.\n";

int Usage(const char* problem) { return cli::Usage("finger", kFingerUsage, problem); }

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

int RunDemo() {
  platform::EventLoop loop;
  DemoServer server(loop);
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
  std::deque<std::string> queries;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded) {
      queries.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return Usage(nullptr);
    if (arg == "-v") {
      settings::OverrideForRun(settings::kVerbose.section, settings::kVerbose.name, "1");
    } else if (arg == "-p" || arg == "-t") {
      const int value = ParseNumber(i + 1 < argc ? argv[++i] : nullptr, arg == "-p" ? 65535 : 100000000).value_or(0);
      if (value == 0) return Usage(arg == "-p" ? "-p wants a port from 1 to 65535" : "-t wants a number of seconds");
      if (arg == "-p") {
        settings::OverrideForRun(settings::kPort.section, settings::kPort.name, std::to_string(value));
      } else {
        settings::OverrideForRun(settings::kTimeout.section, settings::kTimeout.name, std::to_string(value));
        settings::OverrideForRun(settings::kTotalTimeout.section, settings::kTotalTimeout.name, std::to_string(value));
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else {
      queries.push_back(arg);
    }
  }
  if (queries.empty()) return Usage("no query given");

  platform::EventLoop loop;
  return FingerAll(loop, std::move(queries));
}

}  // namespace uvovez::cli
