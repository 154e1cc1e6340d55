// A batch run's output file. Every block reaches the file whole, with one write of its own
// and nothing held back in a buffer, so a run that is killed leaves whole blocks only.
#pragma once

#include <string>
#include <string_view>

namespace uvovez::batch {

class ResultFile {
 public:
  ResultFile() = default;
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Created or truncated; bytes are written as they are. False when it cannot be made.
  bool Create(const std::string& path);
  bool IsOpen() const { return fd >= 0; }
  // False when not every byte could be written (a full disk); errno tells why.
  bool Write(std::string_view bytes);
  void Close();

 private:
  int fd = -1;
};

// A reply's block in the output file: the block the result view shows, and CR LF.
std::string OutputBlock(const std::string& resultBlock);

}  // namespace uvovez::batch
