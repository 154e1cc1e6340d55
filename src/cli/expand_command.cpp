#include "cli/expand_command.h"

#include <cstdio>
#include <string>

#include "cli/usage.h"
#include "daemon/live_facts.h"
#include "daemon/request_context.h"
#include "net/winsock.h"
#include "platform/event_loop.h"
#include "platform/program_values.h"
#include "templates/expand.h"

namespace uvovez::cli {

namespace {

constexpr const char* kExpandUsage =
    "usage: uvovez-cli expand FILE [--request LINE] [--peer ADDR] [--crlf]\n"
    "  Writes what the daemon would answer with FILE, byte for byte, to standard output.\n"
    "  Run it in the daemon's directory: included files are found from there.\n"
    "  --request LINE  the request line as a client sends it (default: empty)\n"
    "  --peer ADDR     the requester's address (default: 127.0.0.1)\n"
    "  --crlf          the request ends in CR LF, so the reply's lines do too\n";

int Usage(const char* problem) { return cli::Usage("expand", kExpandUsage, problem); }

}  // namespace

int RunExpand(int argc, char** argv) {
  std::string file;
  std::string request;
  std::string peer = "127.0.0.1";
  bool crlf = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return Usage(nullptr);
    if (arg == "--crlf") {
      crlf = true;
    } else if (arg == "--request" || arg == "--peer") {
      if (i + 1 >= argc) return Usage((arg + " wants a value").c_str());
      (arg == "--request" ? request : peer) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (file.empty()) {
      file = arg;
    } else {
      return Usage("one FILE only");
    }
  }
  if (file.empty()) return Usage("no FILE given");
  // The daemon's templates see the host name the main window fetched at start.
  {
    platform::EventLoop loop;
    if (net::WSAStartup(0x0101, nullptr) == 0) {
      net::gethostname(platform::LocalHostName, sizeof platform::LocalHostName);
      net::WSACleanup();
    }
  }
  // The daemon takes one receive of at most 255 bytes: so does the preview.
  daemon::RequestContext context(daemon::ParseRequest((request + (crlf ? "\r\n" : "")).substr(0, 255)), peer);
  daemon::LiveFacts facts;
  if (!templates::ExpandFile(context, facts, file)) {
    std::fprintf(stderr, "uvovez-cli expand: cannot read %s\n", file.c_str());
    return 1;
  }
  const std::string& reply = context.Response();
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace uvovez::cli
