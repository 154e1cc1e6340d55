// What a file's stat says of its content, for caches that read a file again only when it
// changed: the same device, inode, size and change times mean the same bytes, unless the
// file was changed in the very clock tick it was read in (file times are kept to the tick),
// which a stamp remembers so that the next look reads it again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace uvovez::platform {

class FileStamp {
 public:
  FileStamp() = default;
  // Of the stat taken before the file was read; call once the bytes are in.
  static FileStamp Taken(const struct stat& before);
  // Whether a stat taken now shows the content this stamp was taken of.
  bool Matches(const struct stat& now) const;

 private:
  bool valid = false;
  bool racy = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

}  // namespace uvovez::platform
