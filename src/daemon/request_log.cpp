#include "daemon/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/event_loop.h"

namespace uvovez::daemon {

std::string LogText(std::string_view request) {
  std::string text;
  text.reserve(request.size());
  for (const char byte : request) {
    const auto value = static_cast<unsigned char>(byte);
    if (byte == '\\') {
      text += "\\\\";
    } else if ((value < 0x20 && byte != '\t') || value == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += {'\\', 'x', kHex[value >> 4], kHex[value & 15]};
    } else {
      text += byte;
    }
  }
  return text;
}

void RequestLog::SetPath(std::string newPath) {
  Reopen();
  path = std::move(newPath);
}

void RequestLog::Reopen() {
  fd.Reset();
  checkedInPass = 0;
}

void RequestLog::OpenAgain() {
  Reopen();
  Reopened();
}

void RequestLog::Empty() {
  ::unlink(path.c_str());
  fd.Reset();
}

// Whether the open descriptor still is the file of that name; else opens it again.
bool RequestLog::Reopened() {
  const std::uint64_t pass = platform::EventLoop::CurrentPass();
  if (fd.Valid() && pass != 0 && pass == checkedInPass) return true;
  checkedInPass = pass;
  if (fd.Valid()) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd.Get(), &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
        open.st_ino == named.st_ino) {
      return true;
    }
    // Closed before the new one opens: at the descriptor limit there may be room for one only.
    fd.Reset();
  }
  // Never waiting: a FIFO in the log's place, with no reader or a slow one, must not
  // stop the replies.
  fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644));
  return fd.Valid();
}

bool RequestLog::Append(const std::string& line) {
  if (!Reopened()) return false;
  const ssize_t written = ::write(fd.Get(), line.data(), line.size());
  if (written == static_cast<ssize_t>(line.size())) return true;
  const int error = written < 0 ? errno : ENOSPC;
  if (written > 0) TakeBack(static_cast<std::size_t>(written));
  errno = error;
  return false;
}

// A full disk takes the part of a line that fits its last block. The append left the offset
// at the end of that part; while the file still ends there (no other process can append to
// a full disk), it is cut back to where the line began.
void RequestLog::TakeBack(std::size_t written) {
  const off_t end = ::lseek(fd.Get(), 0, SEEK_CUR);
  struct stat info {};
  if (end < static_cast<off_t>(written) || ::fstat(fd.Get(), &info) != 0 || info.st_size != end) return;
  (void)!::ftruncate(fd.Get(), end - static_cast<off_t>(written));
}

}  // namespace uvovez::daemon
