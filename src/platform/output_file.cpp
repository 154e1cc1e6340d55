#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace uvovez::platform {

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::string& path) {
  Close();
  owned.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  fd = owned.Get();
  return fd >= 0;
}

bool OutputFile::UseStandardOutput() {
  Close();
  fd = STDOUT_FILENO;
  return true;
}

bool OutputFile::Write(std::string_view bytes) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int error = put == 0 ? ENOSPC : errno;
      TakeBack(start);
      errno = error;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A full disk takes the part of a piece that fits its last block: the file is cut back to
// where the piece began, so it keeps whole pieces even then.
void OutputFile::TakeBack(off_t start) {
  if (start < 0 || ::ftruncate(fd, start) != 0) return;
  ::lseek(fd, start, SEEK_SET);
}

void OutputFile::Close() {
  owned.Reset();
  fd = -1;
}

}  // namespace uvovez::platform
