#include "platform/file_stamp.h"

#include <time.h>

namespace uvovez::platform {

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool NotBefore(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

}  // namespace

FileStamp FileStamp::Taken(const struct stat& before) {
  FileStamp stamp;
  stamp.valid = true;
  stamp.device = before.st_dev;
  stamp.inode = before.st_ino;
  stamp.size = before.st_size;
  stamp.modified = before.st_mtim;
  stamp.changed = before.st_ctim;
  // File times come from the coarse clock: a write later in this tick would leave them
  // as they are.
  timespec tick{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  stamp.racy = NotBefore(before.st_mtim, tick) || NotBefore(before.st_ctim, tick);
  return stamp;
}

bool FileStamp::Matches(const struct stat& now) const {
  return valid && !racy && now.st_dev == device && now.st_ino == inode && now.st_size == size &&
         SameTime(now.st_mtim, modified) && SameTime(now.st_ctim, changed);
}

}  // namespace uvovez::platform
