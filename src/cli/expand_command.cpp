#include "cli/expand_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "daemon/preview.h"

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
  line.Flag("--crlf", crlf, "the request ends in CR LF, so the reply's lines do too");
  line.Details("Run it in the daemon's directory: included files are found from there.");
  line.ExitStatus(
      "0 when the reply was written, 1 when FILE cannot be read or the reply written, 2 for a usage error.");
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  if (files.empty()) return line.Fail("no FILE given");
  if (files.size() > 1) return line.Fail("one FILE only");
  const std::string& file = files.front();
  const std::optional<std::string> reply = daemon::PreviewReply(file, {request, crlf, peer});
  if (!reply) {
    std::fprintf(stderr, "uvovez-cli expand: cannot read %s\n", file.c_str());
    return 1;
  }
  std::fwrite(reply->data(), 1, reply->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace uvovez::cli
