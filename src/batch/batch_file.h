// A batch file: one query per line, read a line at a time while a run goes on. Lines end
// with LF; a CR before it, and everything from a line's first CR (or NUL) on, is no part
// of the query. A blank line is an empty query, and a last line without its LF is run too.
// A UTF-8 byte-order mark at the start is dropped; UTF-16 text is refused. The file may be
// a pipe or a FIFO that a program writes as the run goes on: it is read only when it has
// bytes, so the run never waits on it and never reads it twice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace uvovez::batch {

// A query holds at most this many characters, as one typed into the query box.
constexpr std::size_t kMaxLine = 254;

struct BatchLine {
  std::string query;
  // The line was longer than kMaxLine: it is not run, since a cut could name another host.
  bool tooLong = false;
  long number = 0;  // from 1
};

class BatchFile {
 public:
  enum class OpenStatus { kOpen, kFailed, kUtf16 };

  BatchFile() = default;
  ~BatchFile();
  BatchFile(const BatchFile&) = delete;
  BatchFile& operator=(const BatchFile&) = delete;

  // For reading only: the run never writes it. Fails when it cannot be opened (missing, a
  // directory, no permission; errno says which) or holds UTF-16 text.
  OpenStatus Open(const std::string& path);
  // Standard input, which stays as it is (not made non-blocking: it may be a terminal
  // shared with the shell).
  void OpenStandardInput();
  bool IsOpen() const { return fd >= 0; }
  void Close();
  // The next line, or nullopt at the end of the file or while the rest of a line has not
  // come yet (Waiting() tells which). However long a line is, no more than its first
  // kMaxLine + 1 bytes are kept.
  std::optional<BatchLine> Next();
  // The last Next() found no line yet, but the file has not ended: Descriptor() turns
  // readable when there is more.
  bool Waiting() const { return waiting; }
  // Found UTF-16 text where a pipe's first bytes came: the file ended there.
  bool Utf16() const { return utf16; }
  int Descriptor() const { return fd; }

  // The lines a regular file holds, counted as Next() would give them, without touching
  // the run's reading; -1 when it cannot be read, or is no regular file (a pipe read for
  // the count would have nothing left for the run).
  static long CountLines(const std::string& path);

 private:
  // A byte (0 to 255), kEnd, or kNotYet.
  int NextByte();
  void TakeByteOrderMark();

  static constexpr int kEnd = -1;
  static constexpr int kNotYet = -2;

  // The descriptor read; held by owned too unless it is standard input.
  int fd = -1;
  platform::UniqueFd owned;
  bool atStart = true;
  bool waiting = false;
  bool utf16 = false;
  long lineNumber = 0;
  // The line being read, kept while its rest has not come.
  BatchLine current;
  bool lineBegun = false;
  bool cut = false;  // a CR or NUL ended the query; the rest of the line is dropped
  char block[16384];
  std::size_t filled = 0;
  std::size_t position = 0;
};

}  // namespace uvovez::batch
