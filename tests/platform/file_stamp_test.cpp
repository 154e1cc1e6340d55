#include "platform/file_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/sandbox.h"

namespace uvovez::platform {
namespace {

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info;
}

void SetModified(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// File times are kept to the tick: a stamp of a file changed in the tick it was read in
// must not vouch for it, since a same-size write later in that tick leaves the stat as it
// was. Any other change of the stat is a change of the file.
TEST(FileStamp, VouchesOnlyForFilesUnchangedSinceATickBeforeTheRead) {
  testing::Sandbox files;
  files.WriteFile("a.ini", "A=1\n");
  const std::string path = files.PathOf("a.ini");

  SetModified(path, std::time(nullptr) + 3600);  // as if written in this very tick
  EXPECT_FALSE(FileStamp::Taken(StatOf(path)).Matches(StatOf(path)));

  SetModified(path, std::time(nullptr) - 3600);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the change time's tick is over
  const FileStamp settled = FileStamp::Taken(StatOf(path));
  EXPECT_TRUE(settled.Matches(StatOf(path)));

  struct stat changed = StatOf(path);
  ++changed.st_size;
  EXPECT_FALSE(settled.Matches(changed));
  changed = StatOf(path);
  ++changed.st_mtim.tv_nsec;
  EXPECT_FALSE(settled.Matches(changed));
  changed = StatOf(path);
  ++changed.st_ino;
  EXPECT_FALSE(settled.Matches(changed));
  EXPECT_FALSE(FileStamp().Matches(StatOf(path)));
}

}  // namespace
}  // namespace uvovez::platform
