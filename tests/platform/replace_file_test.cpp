#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/small_disk.h"

namespace uvovez::platform {
namespace {

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename() != ".filler") names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The new bytes take the old file's place with its mode, and nothing is left beside it.
TEST(ReplaceFileTest, KeepsTheModeAndLeavesNothingBeside) {
  testing::Sandbox files;
  for (const mode_t mode : {0640U, 0755U, 02711U}) {
    SCOPED_TRACE(mode);
    files.WriteFile("joe.fng", "old bytes");
    ASSERT_EQ(::chmod(files.PathOf("joe.fng").c_str(), mode), 0);
    struct stat before {};
    ::stat(files.PathOf("joe.fng").c_str(), &before);
    EXPECT_EQ(ReplaceFileAtomically(files.PathOf("joe.fng"), std::string("new\0bytes", 9)), "");
    EXPECT_EQ(files.ReadFile("joe.fng"), std::string("new\0bytes", 9));
    EXPECT_EQ(ModeOf(files.PathOf("joe.fng")), mode);
    struct stat after {};
    ::stat(files.PathOf("joe.fng").c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place: a reader could meet half a file";
    EXPECT_EQ(Names(files.Path()), std::vector<std::string>{"joe.fng"});
  }
  EXPECT_EQ(ReplaceFileAtomically(files.PathOf("new.fng"), "fresh"), "");
  EXPECT_EQ(files.ReadFile("new.fng"), "fresh");
}

// A link stays a link: the file it leads to gets the bytes.
TEST(ReplaceFileTest, FollowsALink) {
  testing::Sandbox files;
  files.WriteFile("real/joe.fng", "old");
  ASSERT_EQ(::symlink("real/joe.fng", files.PathOf("joe.fng").c_str()), 0);
  EXPECT_EQ(ReplaceFileAtomically(files.PathOf("joe.fng"), "new"), "");
  struct stat link {};
  ASSERT_EQ(::lstat(files.PathOf("joe.fng").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(files.ReadFile("real/joe.fng"), "new");
}

// A full disk, or a target that is no file, fails with the reason and leaves the old file
// whole, with no half-written copy beside it.
TEST(ReplaceFileTest, AFailureLeavesTheOldFile) {
  testing::Sandbox files;
  std::filesystem::create_directory(files.PathOf("dir.fng"));
  EXPECT_NE(ReplaceFileAtomically(files.PathOf("dir.fng"), "x").find("not a regular file"), std::string::npos);

  const testing::SmallDisk disk(files.PathOf("disk"), 64 << 10);
  if (!disk.Problem().empty()) GTEST_SKIP() << disk.Problem();
  files.WriteFile("disk/joe.fng", "the old reply\n");
  disk.Fill();
  const std::string why = ReplaceFileAtomically(files.PathOf("disk/joe.fng"), std::string(256 << 10, 'n'));
  disk.Free();
  EXPECT_NE(why.find("No space left"), std::string::npos) << why;
  EXPECT_EQ(files.ReadFile("disk/joe.fng"), "the old reply\n");
  EXPECT_EQ(Names(files.PathOf("disk")), std::vector<std::string>{"joe.fng"});
}

}  // namespace
}  // namespace uvovez::platform
