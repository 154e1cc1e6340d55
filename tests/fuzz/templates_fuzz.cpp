// Any bytes as a response file expand without a crash or a hang, within the output bound,
// and alike from memory, from a file (read in blocks underneath) and from a file streamed
// in small pieces. The first byte sets the connection (verbose, CR LF, the user), a small
// bound, and whether the rest is repeated into a file larger than one block; the rest is
// the file. Inclusions come from a fixed small directory, where the file itself is
// "input.fng".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "support/sandbox.h"
#include "templates/expand.h"
#include "templates/fixed_facts.h"

namespace {

using uvovez::fuzz::Require;

struct Connection {
  explicit Connection(std::uint8_t flags, std::size_t bound) {
    facts.maxResponse = bound;
    facts.now = uvovez::testing::kFifthOfJuly;
    request.verbose = (flags & 1) != 0;
    request.lineEnd = (flags & 2) != 0 ? "\r\n" : "\n";
    request.userName = (flags & 4) != 0 ? "joe" : "";
    request.request = (request.verbose ? "/W " : "") + request.userName;
  }
  uvovez::testing::FixedFacts facts;
  uvovez::testing::FixedRequest request;
};

void WriteWhole(const char* path, const std::string& bytes) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::close(fd) == 0,
          "the response file is written");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A copy of the checked-in files, so the input can be a file among them.
  static uvovez::testing::Sandbox directory;
  for (const auto& entry : std::filesystem::directory_iterator(UVOVEZ_FUZZ_INCLUDE_DIR)) {
    std::filesystem::copy_file(entry.path(), directory.PathOf(entry.path().filename().string()));
  }
  Require(::chdir(directory.Path().c_str()) == 0, "the inclusion directory is there");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  // No slashes: inclusions stay in the fixed directory instead of reaching devices.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::replace(text.begin(), text.end(), '/', '_');
  if ((flags & 16) != 0 && !text.empty()) {
    const std::string once = text;
    // A little over one of the reader's 16 KiB blocks, so a run or a directive may straddle
    // the block's end.
    while (text.size() < 17000) text += once;
  }
  // A small bound makes the output's edge easy to reach; a large file needs a bound that
  // lets its reading cross a block. The read bound follows, so loops of inclusions end soon.
  const std::size_t bound = (flags & 8) != 0 ? 100 : (flags & 16) != 0 ? 65536 : 8192;
  WriteWhole("input.fng", text);

  Connection first(flags, bound);
  const std::string reply = uvovez::templates::ExpandText(first.request, first.facts, text);
  Require(reply.size() <= bound, "the reply stays within MAXRESPONSE");
  // Also the same file and facts giving the same reply again.
  Connection fromFile(flags, bound);
  Require(uvovez::templates::ExpandFile(fromFile.request, fromFile.facts, "input.fng"), "the file opens");
  Require(fromFile.request.response == reply, "a file gives the reply its text gives");
  // And handed on in pieces of a few bytes, as a preview streams it: the same bytes.
  class Kept : public uvovez::templates::ReplySink {
   public:
    bool Write(std::string_view piece) override {
      bytes.append(piece);
      return true;
    }
    std::string bytes;
  } kept;
  Connection streamed(flags, bound);
  Require(uvovez::templates::ExpandFileTo(streamed.request, streamed.facts, "input.fng", kept, 1 + size % 13) ==
              uvovez::templates::StreamOutcome::kWritten,
          "the file opens to be streamed");
  Require(kept.bytes == reply, "a streamed reply is the reply");
  return 0;
}
