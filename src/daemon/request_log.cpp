#include "daemon/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/event_loop.h"

namespace uvovez::daemon {

RequestLog::~RequestLog() {
  if (fd >= 0) ::close(fd);
}

void RequestLog::Empty() {
  ::unlink(path.c_str());
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Whether the open descriptor still is the file of that name; else opens it again.
bool RequestLog::Reopened() {
  const std::uint64_t pass = platform::EventLoop::CurrentPass();
  if (fd >= 0 && pass != 0 && pass == checkedInPass) return true;
  checkedInPass = pass;
  if (fd >= 0) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
        open.st_ino == named.st_ino) {
      return true;
    }
    ::close(fd);
  }
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd >= 0;
}

void RequestLog::Append(const std::string& line) {
  if (!Reopened()) return;
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace uvovez::daemon
