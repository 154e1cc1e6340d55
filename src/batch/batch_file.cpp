#include "batch/batch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_read.h"

namespace uvovez::batch {

BatchFile::~BatchFile() { Close(); }

bool BatchFile::Open(const std::string& path) {
  Close();
  // Not waiting: a FIFO in the file's place reads as ended instead of hanging the window.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    Close();
    return false;
  }
  filled = position = 0;
  return true;
}

void BatchFile::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int BatchFile::NextByte() {
  if (position == filled) {
    if (fd < 0) return -1;
    const ssize_t got = platform::ReadSome(fd, block, sizeof block);
    if (got <= 0) return -1;
    filled = static_cast<std::size_t>(got);
    position = 0;
  }
  return static_cast<unsigned char>(block[position++]);
}

std::optional<BatchLine> BatchFile::Next() {
  BatchLine line;
  bool cut = false;  // a CR or NUL ended the query; the rest of the line is dropped
  int byte = NextByte();
  if (byte < 0) return std::nullopt;
  for (; byte >= 0 && byte != '\n'; byte = NextByte()) {
    if (cut) continue;
    if (byte == '\r' || byte == '\0') {
      cut = true;
      continue;
    }
    if (line.query.size() < kMaxLine) {
      line.query += static_cast<char>(byte);
    } else {
      line.tooLong = true;
    }
  }
  return line;
}

long BatchFile::CountLines(const std::string& path) {
  BatchFile file;
  if (!file.Open(path)) return -1;
  long lines = 0;
  bool open = false;  // bytes since the last LF
  for (int byte; (byte = file.NextByte()) >= 0;) {
    open = byte != '\n';
    if (!open) ++lines;
  }
  return lines + (open ? 1 : 0);
}

}  // namespace uvovez::batch
