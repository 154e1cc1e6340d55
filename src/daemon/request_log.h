// daemon.log: one line a request, appended whole (a batch of whole lines in one write).
// The file stays open; it is opened again when it was removed or replaced (a log
// rotation), which is checked at most once in a pass of the loop. Several processes may
// append to it at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace uvovez::daemon {

// A request as daemon.log shows it: a control byte (but TAB) and DEL become \xHH and a
// backslash \\, so no request can drive the terminal of whoever reads the log, or forge
// a line. Bytes 0x80 to 0xFF stay as they are (UTF-8 names).
std::string LogText(std::string_view request);

class RequestLog {
 public:
  explicit RequestLog(std::string path = "daemon.log") : path(std::move(path)) {}
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void SetPath(std::string newPath);
  // Every run of the desktop's daemon begins a new log.
  void Empty();
  // The next line opens the file again by its name.
  void Reopen();
  // Opens it again now (made anew if it was moved away), as logrotate expects of SIGHUP.
  void OpenAgain();
  // False when the line could not be written whole (a full disk, say; errno tells why): it
  // is lost, and what of it got in is taken back, so the log keeps whole lines only.
  bool Append(const std::string& line);

 private:
  bool Reopened();
  void TakeBack(std::size_t written);

  std::string path;
  platform::UniqueFd fd;
  std::uint64_t checkedInPass = 0;
};

}  // namespace uvovez::daemon
