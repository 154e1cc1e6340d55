// The owner of one open descriptor: it is closed when its owner goes, on every way out of a
// function. Closing also drops any flock taken through it.
#pragma once

#include <unistd.h>

#include <utility>

namespace uvovez::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes -1 (an open that failed) as holding nothing.
  explicit UniqueFd(int fd) : fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd; }
  bool Valid() const { return fd >= 0; }
  // Hands the descriptor over unclosed, for a caller that closes it itself (and wants to
  // know whether the close worked).
  [[nodiscard]] int Release() { return std::exchange(fd, -1); }
  // Closes the one held, if any, then holds this one.
  void Reset(int replacement = -1) {
    const int old = std::exchange(fd, replacement);
    if (old >= 0) ::close(old);
  }

 private:
  int fd = -1;
};

}  // namespace uvovez::platform
