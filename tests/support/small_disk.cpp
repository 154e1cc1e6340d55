/*
 * Mounts a size-limited tmpfs that a test can fill and empty again. The constructor leaves the
 * mount namespace it shares, makes all mounts private so that nothing propagates back, and only
 * then mounts; the first failing step leaves its reason in problem. Fill and Free work on one
 * filler file inside the mount.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace uvovez::testing {

namespace {

constexpr const char* kFiller = "/.filler";

}  // namespace

SmallDisk::SmallDisk(std::string where, std::size_t bytes) : directory(std::move(where)) {
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  const std::string options = "size=" + std::to_string(bytes);
  // Private from the start, so the mount never shows in the machine's own namespace.
  if (::unshare(CLONE_NEWNS) != 0) {
    problem = std::string("no private mount namespace (unshare: ") + std::strerror(errno) + ")";
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    problem = std::string("no small tmpfs (mount: ") + std::strerror(errno) + ")";
  }
}

SmallDisk::~SmallDisk() {
  // An empty problem means the mount succeeded. MNT_DETACH lets the unmount go through even while
  // files are open.
  if (problem.empty()) ::umount2(directory.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() const {
  // O_APPEND lets a repeated Fill carry on after what is already there.
  const int fd = ::open((directory + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

void SmallDisk::Free() const { ::unlink((directory + kFiller).c_str()); }

}  // namespace uvovez::testing
