// daemon.log: one line a request, appended whole with one write. The file stays open; it is
// opened again when it was removed or replaced (a log rotation), which is checked at most
// once in a pass of the loop. Several processes may append to it at once.
#pragma once

#include <cstdint>
#include <string>

namespace uvovez::daemon {

class RequestLog {
 public:
  explicit RequestLog(std::string path) : path(std::move(path)) {}
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Every run of the daemon begins a new log.
  void Empty();
  // False when the line could not be written whole (a full disk, say; errno tells why): it
  // is lost, and what of it got in is taken back, so the log keeps whole lines only.
  bool Append(const std::string& line);

 private:
  bool Reopened();
  void TakeBack(std::size_t written);

  std::string path;
  int fd = -1;
  std::uint64_t checkedInPass = 0;
};

}  // namespace uvovez::daemon
