/*
 * Adjusts the limit on open descriptors and accounts for those in use. RaiseDescriptorLimit
 * records the starting soft limit in startingSoftLimit, and the child forked by StartProgram puts
 * it back before its exec. The spares are real descriptors on /dev/null, so releasing them makes
 * room in the table.
 */
#include "platform/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace uvovez::platform {

namespace {

rlim_t startingSoftLimit = 0;  // 0: never raised

}  // namespace

long DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  return limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(limit.rlim_cur);
}

void RestoreDescriptorLimit() {
  rlimit limit{};
  if (startingSoftLimit == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = startingSoftLimit;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // Recorded once: with soft 1024 and hard 4096, a second call reads 4096, which must not replace
  // 1024.
  if (startingSoftLimit == 0) startingSoftLimit = limit.rlim_cur;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // After a refused raise the old soft limit still holds, so that is returned.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = soft;
  }
  return limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(limit.rlim_cur);
}

int OpenDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    // Skips "." and "..", which are not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count - 1;  // the directory's own descriptor
}

bool GuardStandardDescriptors() {
  bool outputOpen = true;
  // Ascending, because open gives the lowest free number: with 0 and 1 settled, a closed 2 is
  // filled directly, without dup2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (fd == STDOUT_FILENO) outputOpen = false;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return outputOpen;
}

bool SpareDescriptors::Take() {
  while (static_cast<int>(held.size()) < wanted) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
      Release();
      return false;
    }
    held.push_back(std::move(fd));
  }
  return true;
}

void SpareDescriptors::Release() { held.clear(); }

}  // namespace uvovez::platform
