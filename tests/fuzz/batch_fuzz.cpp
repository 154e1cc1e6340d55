// Any bytes as a batch file read line by line as the rules say: LF ends a line, a line's
// first CR or NUL ends its query, a query over the limit is marked and never cut into
// another, a last line without its LF counts, and the count of lines agrees.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_file.h"
#include "fuzz/fuzz_check.h"
#include "support/sandbox.h"

namespace {

using uvovez::fuzz::Require;

// An empty list for UTF-16 text, which the file refuses.
std::vector<uvovez::batch::BatchLine> Model(std::string_view bytes) {
  std::vector<uvovez::batch::BatchLine> lines;
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return lines;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);  // the UTF-8 mark is no part of a query
  long number = 0;
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view line = bytes.substr(0, newline);
    bytes.remove_prefix(newline == std::string_view::npos ? bytes.size() : newline + 1);
    const std::string_view query = line.substr(0, line.find_first_of(std::string_view("\r\0", 2)));
    uvovez::batch::BatchLine expected;
    expected.tooLong = query.size() > uvovez::batch::kMaxLine;
    expected.query = std::string(query.substr(0, uvovez::batch::kMaxLine));
    expected.number = ++number;
    lines.push_back(expected);
  }
  return lines;
}

void WriteWhole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::close(fd) == 0,
          "the batch file is written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static uvovez::testing::Sandbox directory;
  static const std::string path = directory.PathOf("queries.txt");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteWhole(path, bytes);

  const std::vector<uvovez::batch::BatchLine> expected = Model(bytes);
  uvovez::batch::BatchFile file;
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  const auto opened = file.Open(path);
  Require(opened == (utf16 ? uvovez::batch::BatchFile::OpenStatus::kUtf16 : uvovez::batch::BatchFile::OpenStatus::kOpen),
          "the batch file opens, unless it is UTF-16 text");
  if (utf16) return 0;
  std::size_t count = 0;
  while (const std::optional<uvovez::batch::BatchLine> line = file.Next()) {
    Require(count < expected.size(), "no more lines than the file has");
    Require(line->query == expected[count].query && line->tooLong == expected[count].tooLong &&
                line->number == expected[count].number,
            "each line's query, mark and number");
    ++count;
  }
  Require(count == expected.size(), "every line is read");
  Require(!file.Next().has_value(), "the end stays the end");
  Require(uvovez::batch::BatchFile::CountLines(path) == static_cast<long>(expected.size()), "the count agrees");
  return 0;
}
