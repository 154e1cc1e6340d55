// A file that is written in whole pieces: every piece with one write of its own and nothing
// held back in a buffer, so a program that is killed leaves whole pieces only (whole blocks
// of a batch run, whole lines of a DNS run).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace uvovez::platform {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Created or truncated; bytes are written as they are. False when it cannot be made.
  bool Create(const std::string& path);
  // Writes to standard output, which stays open afterwards.
  bool UseStandardOutput();
  bool IsOpen() const { return fd >= 0; }
  // False when not every byte could be written (a full disk); errno tells why, and none of
  // them stays in the file.
  bool Write(std::string_view bytes);
  void Close();

 private:
  void TakeBack(off_t start);

  // The descriptor written; held by owned too unless it is standard output.
  int fd = -1;
  UniqueFd owned;
};

}  // namespace uvovez::platform
