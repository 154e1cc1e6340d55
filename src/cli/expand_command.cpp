/*
 * Turns a command line into one request, lets daemon::PreviewReplyTo make the reply for it, and
 * passes that reply piece by piece to file descriptor 1. RunExpand returns early with the status
 * Parse hands back or with a usage error; after that the outcome of the preview decides the exit
 * status. The message about an unreadable file goes to standard error, which keeps it out of the
 * reply.
 */
#include "cli/expand_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "daemon/preview.h"

namespace uvovez::cli {

namespace {

constexpr Option kRequestOption{
    .names = "--request",
    .value = "LINE",
    .kind = ValueKind::kText,
    .help = "the request line as a client sends it (default: empty)",
};
constexpr Option kPeerOption{
    .names = "--peer",
    .value = "ADDR",
    .kind = ValueKind::kText,
    .check = CheckAddress,
    .help = "the requester's address (default: 127.0.0.1)",
};
constexpr Option kCrlfOption{
    .names = "--crlf",
    .help = "the request ends in CR LF, so the reply's lines do too",
};

// Pieces go out with write(2) as they come: a reader of the pipe has the reply's start
// while the rest is being made, and nothing of it waits in a buffer.
class StandardOutput : public templates::ReplySink {
 public:
  // write may take only part of a piece: of 10 bytes with 4 taken, the front 4 are dropped and the
  // loop goes on with the other 6. An empty piece makes no call and counts as written.
  bool Write(std::string_view piece) override {
    while (!piece.empty()) {
      const ssize_t put = ::write(STDOUT_FILENO, piece.data(), piece.size());
      if (put < 0 && errno == EINTR) continue;
      // Zero ends the loop just as an error does: a write that takes nothing would otherwise be
      // repeated without end.
      if (put <= 0) return false;
      piece.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
};

int RunExpand(int argc, char** argv) {
  CommandLine line(kExpandCommand);
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  const std::vector<std::string>& files = line.Words();
  if (files.empty()) return line.Fail("no FILE given");
  if (files.size() > 1) return line.Fail("one FILE only");
  const std::string& file = files.front();
  daemon::PreviewRequest request;
  request.line = line.Text(kRequestOption).value_or("");
  request.crlf = line.Flag(kCrlfOption);
  // Without --peer the field keeps the value PreviewRequest itself starts with.
  if (const std::optional<std::string> peer = line.Text(kPeerOption)) request.peer = *peer;
  StandardOutput out;
  switch (daemon::PreviewReplyTo(file, request, out)) {
    case templates::StreamOutcome::kWritten:
      return 0;
    case templates::StreamOutcome::kUnreadable:
      std::fprintf(stderr, "uvovez-cli expand: cannot read %s\n", file.c_str());
      return 1;
    // A reply that was not taken ends with the status alone; no message is printed here.
    case templates::StreamOutcome::kNotTaken:
      return 1;
  }
  return 1;
}

constexpr Argument kFile[] = {{"FILE", "the response file, such as default.fng or joe.fng", ValueKind::kFile}};
constexpr const Option* kExpandOptions[] = {&kRequestOption, &kPeerOption, &kCrlfOption};

}  // namespace

extern const Command kExpandCommand{
    .name = "expand",
    .arguments = "FILE",
    .summary = "Writes what the daemon would answer with a response file, byte for byte, to standard output.",
    .argumentHelp = kFile,
    .options = kExpandOptions,
    .details = "Run it in the daemon's directory: included files are found from there.",
    .exitStatus = "0 when the reply was written, 1 when FILE cannot be read or the reply written, 2 for a usage error.",
    .manual = "Writes what the daemon would answer with\n.IR FILE ,\nbyte for byte, to standard output.\n"
              "Run it in the daemon's directory: included files are found from there.",
    .run = RunExpand,
};

}  // namespace uvovez::cli
