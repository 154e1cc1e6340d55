#include "batch/batch_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_read.h"

namespace uvovez::batch {

namespace {

bool IsUtf16Mark(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

}  // namespace

BatchFile::~BatchFile() { Close(); }

BatchFile::OpenStatus BatchFile::Open(const std::string& path) {
  Close();
  // Not waiting: a FIFO in the file's place opens at once instead of hanging the window.
  owned.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  fd = owned.Get();
  if (fd < 0) return OpenStatus::kFailed;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // errno tells the caller why.
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    Close();
    errno = error;
    return OpenStatus::kFailed;
  }
  // A regular file can be looked at before the run; a pipe shows its first bytes later.
  unsigned char first[2];
  if (S_ISREG(info.st_mode) && IsUtf16Mark(first, static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, first, 2, 0))))) {
    Close();
    return OpenStatus::kUtf16;
  }
  return OpenStatus::kOpen;
}

void BatchFile::OpenStandardInput() {
  Close();
  fd = STDIN_FILENO;
}

void BatchFile::Close() {
  owned.Reset();
  fd = -1;
  atStart = true;
  waiting = utf16 = false;
  lineNumber = 0;
  current = {};
  lineBegun = cut = false;
  filled = position = 0;
}

int BatchFile::NextByte() {
  if (position == filled) {
    if (fd < 0) return kEnd;
    // Read only what is there: a pipe whose writer is slow must not stop the run's loop.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 0) return kNotYet;
    const ssize_t got = platform::ReadSome(fd, block, sizeof block);
    if (got < 0 && errno == EAGAIN) return kNotYet;
    if (got <= 0) return kEnd;
    filled = static_cast<std::size_t>(got);
    position = 0;
    if (atStart) TakeByteOrderMark();
    if (utf16) return kEnd;
    if (position == filled) return NextByte();
  }
  return static_cast<unsigned char>(block[position++]);
}

// At the very start of the file: a UTF-8 mark is dropped, UTF-16 text ends the file. Only
// the first read decides, as the mark is the file's first bytes.
void BatchFile::TakeByteOrderMark() {
  atStart = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(block);
  if (IsUtf16Mark(bytes, filled)) {
    utf16 = true;
    return;
  }
  if (filled >= 3 && std::memcmp(block, "\xEF\xBB\xBF", 3) == 0) position = 3;
}

std::optional<BatchLine> BatchFile::Next() {
  waiting = false;
  for (;;) {
    const int byte = NextByte();
    if (byte == kNotYet) {
      waiting = true;
      return std::nullopt;
    }
    if (byte == kEnd) {
      if (!lineBegun) return std::nullopt;
      break;
    }
    if (!lineBegun) {
      lineBegun = true;
      current.number = ++lineNumber;
    }
    if (byte == '\n') break;
    if (cut) continue;
    if (byte == '\r' || byte == '\0') {
      cut = true;
      continue;
    }
    if (current.query.size() < kMaxLine) {
      current.query += static_cast<char>(byte);
    } else {
      current.tooLong = true;
    }
  }
  BatchLine line = std::move(current);
  current = {};
  lineBegun = cut = false;
  return line;
}

long BatchFile::CountLines(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  BatchFile file;
  if (file.Open(path) != OpenStatus::kOpen) return -1;
  long lines = 0;
  while (file.Next()) ++lines;
  return lines;
}

}  // namespace uvovez::batch
