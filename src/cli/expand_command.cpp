/*
 * Expands one response file for a made-up request and writes the reply to standard output, with no
 * socket listening. RunExpand reads the options, fetches the host name into the shared
 * platform::LocalHostName, then builds a request context from the request line and peer address.
 * ExpandFile fills that context, and its Response is what gets written. The host name has to be
 * fetched before the expansion, since the templates read it from there.
 */
#include "cli/expand_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "daemon/live_facts.h"
#include "daemon/request_context.h"
#include "net/winsock.h"
#include "platform/event_loop.h"
#include "platform/program_values.h"
#include "templates/expand.h"

namespace uvovez::cli {

const CommandText kExpandCommand{
    "expand", "FILE", "Writes what the daemon would answer with a response file, byte for byte, to standard output."};

int RunExpand(int argc, char** argv) {
  std::vector<std::string> files;
  std::string request;
  std::string peer = "127.0.0.1";
  bool crlf = false;
  CommandLine line(kExpandCommand);
  line.Arguments(files, {{"FILE", "the response file, such as default.fng or joe.fng"}});
  line.Text("--request", request, "LINE", "the request line as a client sends it (default: empty)");
  line.Text("--peer", peer, "ADDR", "the requester's address (default: 127.0.0.1)", CheckIPv4Address);
  // The CR LF is added before the cut to 255 bytes, so a LINE of 254 bytes keeps only the CR and
  // one of 255 or more loses both.
  line.Flag("--crlf", crlf, "the request ends in CR LF, so the reply's lines do too");
  line.Details("Run it in the daemon's directory: included files are found from there.");
  line.ExitStatus(
      "0 when the reply was written, 1 when FILE cannot be read or the reply written, 2 for a usage error.");
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  if (files.empty()) return line.Fail("no FILE given");
  if (files.size() > 1) return line.Fail("one FILE only");
  const std::string& file = files.front();
  // The daemon's templates see the host name the main window fetched at start.
  {
    // This loop lives only for the block and is gone before the template is expanded. If
    // WSAStartup fails, LocalHostName stays as it was and the expansion still goes ahead.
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
  // Written by length, so a zero byte in the reply does not end it early.
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace uvovez::cli
