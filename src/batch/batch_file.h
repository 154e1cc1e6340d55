// A batch file: one query per line, read a line at a time while a run goes on. Lines end
// with LF; a CR before it, and everything from a line's first CR (or NUL) on, is no part
// of the query. A blank line is an empty query, and a last line without its LF is run too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace uvovez::batch {

// A query holds at most this many characters, as one typed into the query box.
constexpr std::size_t kMaxLine = 254;

struct BatchLine {
  std::string query;
  // The line was longer than kMaxLine: it is not run, since a cut could name another host.
  bool tooLong = false;
};

class BatchFile {
 public:
  BatchFile() = default;
  ~BatchFile();
  BatchFile(const BatchFile&) = delete;
  BatchFile& operator=(const BatchFile&) = delete;

  // For reading only: the run never writes it. False when it cannot be opened (missing,
  // a directory, no permission).
  bool Open(const std::string& path);
  bool IsOpen() const { return fd >= 0; }
  void Close();
  // The next line, or nullopt at the end of the file. However long a line is, no more than
  // its first kMaxLine + 1 bytes are kept.
  std::optional<BatchLine> Next();

  // The lines a file holds, counted as Next() would give them; -1 when it cannot be read.
  static long CountLines(const std::string& path);

 private:
  int NextByte();

  int fd = -1;
  char block[16384];
  std::size_t filled = 0;
  std::size_t position = 0;
};

}  // namespace uvovez::batch
