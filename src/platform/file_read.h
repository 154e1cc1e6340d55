// Reads that a signal does not cut short.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace uvovez::platform {

// One read, begun again when a signal interrupts it; what read returns otherwise.
inline ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Reads until size bytes are in, the file ends or a read fails; how many bytes came.
inline std::size_t ReadFully(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ReadSome(fd, buffer + done, size - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace uvovez::platform
