// The watch's store: any query text gives a safe file name of its own, a record comes
// back as it went in, and what is not a whole record of the query reads as nothing kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "app/watch_store.h"
#include "client/finger_w.h"
#include "support/sandbox.h"

namespace uvovez::app {
namespace {

using uvovez::testing::Sandbox;
using uvovez::testing::ScopedEnvironment;

// At 254 characters this is longer than the 200 that a file name may have, so its name has to be
// cut. The list below adds queries that agree with it for the first 253 or 254 characters, and the
// cut names must still differ.
const std::string kLong(254, 'x');
// Several entries are traps for a simple escape: "%41" would meet "A" if the percent sign were not
// escaped itself, and 254 slashes at three characters each come to 762, far past the limit. The
// string with a NUL is given its length of 8, since the constructor would otherwise stop at the
// NUL.
const std::string kOddQueries[] = {
    "joe@host", "@host", "", ".", "..", ".hidden@host", "a/b@c", "../../etc/passwd", "joe@[::1]:7979",
    std::string("nul\0byte", 8), "%41", "A", "a", "tab\there\nline", "\xff\xfe not utf-8", "é@host",
    kLong, kLong + "y", std::string(254, '/'), std::string(253, 'x') + "/",
};

TEST(WatchStoreTest, EveryQueryHasASafeNameOfItsOwn) {
  std::set<std::string> names;
  for (const std::string& query : kOddQueries) {
    SCOPED_TRACE(query);
    const std::string name = WatchStore::FileName(query);
    EXPECT_LE(name.size(), 200u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    EXPECT_NE(name[0], '.');
    // The second member of the result is false when the name is in the set already, which is how a
    // clash between two queries shows.
    EXPECT_TRUE(names.insert(name).second) << "two queries share " << name;
  }
  EXPECT_EQ(WatchStore::FileName("joe@host.example"), "joe@host.example");
  // The space becomes %20 and the slash %2F, while the row above shows that '@' and '.' inside a
  // name stay readable.
  EXPECT_EQ(WatchStore::FileName("a b/c"), "a%20b%2Fc");
}

TEST(WatchStoreTest, RecordsComeBackAsTheyWent) {
  Sandbox sandbox;
  const WatchStore store(sandbox.PathOf("state/uvovez/watch"));
  // The reply holds NUL, CR and LF among its 256 values, so a store that read it back by lines or
  // as a C string would lose part of it. The counter is an int because a char could not reach 256
  // and end the loop.
  const std::string everyByte = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes + "\nreply 1 2 3 4\n";
  }();
  for (const std::string& query : kOddQueries) {
    SCOPED_TRACE(query);
    // Nothing may be found before the first save. As the records of earlier queries are still in
    // the directory, this also shows that none of them is taken for this query's.
    EXPECT_FALSE(store.Load(query).lastReply.has_value());
    WatchRecord record;
    record.lastReply = WatchResult{client::kReplyComplete, everyByte + query, true, 1700000000};
    record.failure = WatchResult{10061, "", false, 1700000300};
    ASSERT_TRUE(store.Save(query, record));
    const WatchRecord back = store.Load(query);
    ASSERT_TRUE(back.lastReply && back.failure);
    EXPECT_EQ(back.lastReply->reply, everyByte + query);
    EXPECT_TRUE(back.lastReply->truncated);
    EXPECT_EQ(back.lastReply->time, 1700000000);
    EXPECT_EQ(back.failure->code, 10061);
    EXPECT_EQ(back.failure->time, 1700000300);
  }
  // Two long queries that share the cut name's start are still told apart.
  EXPECT_EQ(store.Load(kLong).lastReply->reply, everyByte + kLong);
  struct stat info {};
  ASSERT_EQ(::stat(store.Directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(WatchStoreTest, WhatIsNotAWholeRecordOfTheQueryIsNothingKept) {
  Sandbox sandbox;
  const WatchStore store(sandbox.Path());
  WatchRecord record;
  record.lastReply = WatchResult{client::kReplyComplete, "hello\n", false, 5};
  ASSERT_TRUE(store.Save("joe@host", record));
  const std::string whole = *sandbox.ReadFile("joe@host");
  // The cuts give an empty file, one that ends after ten bytes, and two that lack just the last
  // three bytes or the last one. A record short by a single byte must already be refused.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, whole.size() - 3, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    sandbox.WriteFile("joe@host", whole.substr(0, cut));
    EXPECT_FALSE(store.Load("joe@host").lastReply.has_value());
  }
  // A file of the same name that another query wrote (a cut long name) is not this one's.
  sandbox.WriteFile("joe@host", whole);
  std::string other = whole;
  // Both names are eight characters long, so the size of the file and of each part stays the same.
  // The query written inside the record is the one thing left to tell the two apart.
  other.replace(other.find("joe@host"), 8, "bob@host");
  sandbox.WriteFile("joe@host", other);
  EXPECT_FALSE(store.Load("joe@host").lastReply.has_value());
}

TEST(WatchStoreTest, SavesLeaveNoTemporaryFilesAndFailWhereNoDirectoryCanBe) {
  Sandbox sandbox;
  const WatchStore store(sandbox.PathOf("watch"));
  WatchRecord record;
  for (int i = 0; i < 20; ++i) {
    // The first round saves an empty reply and the last one 19,000 bytes, all under one query, so
    // each save has to replace the record before it.
    record.lastReply = WatchResult{client::kReplyComplete, std::string(i * 1000, 'r'), false, i};
    ASSERT_TRUE(store.Save("q", record));
  }
  EXPECT_EQ(store.Load("q").lastReply->time, 19);
  const auto entries = std::filesystem::directory_iterator(store.Directory());
  // The single entry is the record of "q"; a temporary file left by any of the twenty saves would
  // raise the count.
  EXPECT_EQ(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)), 1);
  // A regular file stands where the parent directory would have to be, so creating "file/watch"
  // fails even for root, whom permission bits would not stop.
  sandbox.WriteFile("file", "");
  EXPECT_FALSE(WatchStore(sandbox.PathOf("file/watch")).Save("q", record));
}

TEST(WatchStoreTest, DefaultDirectoryFollowsXdgStateHomeThenHome) {
  {
    ScopedEnvironment state("XDG_STATE_HOME", "/s");
    EXPECT_EQ(WatchStore::DefaultDirectory(), "/s/uvovez/watch");
  }
  ScopedEnvironment home("HOME", "/h");
  // No value, an empty one and a relative path all fall back to HOME: only an absolute
  // XDG_STATE_HOME is followed here.
  for (const std::optional<std::string>& state : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                   std::optional<std::string>{"relative"}}) {
    ScopedEnvironment scoped("XDG_STATE_HOME", state);
    EXPECT_EQ(WatchStore::DefaultDirectory(), "/h/.local/state/uvovez/watch");
  }
}

}  // namespace
}  // namespace uvovez::app
