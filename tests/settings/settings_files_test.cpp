// Settings files nobody would write by hand, written by several processes at once: every
// byte that was there stays, no writer's key is lost, and a reader meanwhile only ever sees
// a whole version of the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "settings/ini_text.h"
#include "settings/keys.h"
#include "settings/profile.h"
#include "support/sandbox.h"

namespace uvovez::settings {
namespace {

// Six writers with 40 keys each make 240 writes. A writer's count of failed writes is at most 40,
// so it fits the 8 bits of an exit status.
constexpr int kWriters = 6;
constexpr int kKeys = 40;

std::string Key(int writer, int index) { return "P" + std::to_string(writer) + "K" + std::to_string(index); }

// Each writer sets keys of its own, one write at a time, once the start pipe is closed.
std::vector<pid_t> StartWriters(const int start[2]) {
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      char ignored;
      // Blocks until read returns 0, which happens once no process holds the pipe's write end;
      // nothing is written to it. A child that kept its inherited copy of start[1] would keep
      // itself and the other writers waiting for good.
      while (::read(start[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      int failed = 0;
      for (int index = 0; index < kKeys; ++index) {
        failed += !WriteProfileValue("SETUP", Key(writer, index), std::to_string(index), kSettingsFile);
      }
      ::_exit(failed);
    }
    writers.push_back(child);
  }
  return writers;
}

// A key counts when it is there with its own index as value, so the result runs from 0 to 240, and
// a damaged value counts the same as a missing key.
int Found(const std::string& text) {
  int found = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int index = 0; index < kKeys; ++index) {
      found += FindIniValue(text, "SETUP", Key(writer, index)) == std::to_string(index);
    }
  }
  return found;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. All 256 values can
// occur, NUL and line ends among them.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % 256);
  return bytes;
}

TEST(SettingsFiles, StrangeFilesKeepEveryByteAndLoseNoKeyToConcurrentWriters) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // Stays 65536 bytes under kMaxProfileBytes, which leaves room for the rows' other lines and the
  // 240 new keys; the longest of those, P5K39=39, is 8 characters before its line end.
  const std::string nearlyAll(kMaxProfileBytes - (64 << 10), 'x');
  const Row rows[] = {
      {"random bytes", RandomBytes(64 << 10, 14)},
      {"random bytes without a last line end", RandomBytes(4093, 7) + "\r"},
      {"a comment line of nearly 1 MiB", "[SETUP]\r\n;" + nearlyAll + "\r\nTIMEOUT=7\r\n"},
      {"a value of nearly 1 MiB", "[SETUP]\nVIEWER=" + nearlyAll + "\nTIMEOUT=7\n"},
      {"a section name of nearly 1 MiB", "[" + nearlyAll + "]\nTIMEOUT=7\n[SETUP]\nTIMEOUT=7\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::Sandbox sandbox;
    const testing::ScopedConfigDir configDir(sandbox);
    sandbox.WriteFile(kSettingsFile, row.bytes);
    EXPECT_GE(ReadInt(kTimeout), 0);
    (void)ReadText(kViewer);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const std::vector<pid_t> writers = StartWriters(start);
    ::close(start[0]);
    ::close(start[1]);
    // Read while they write: each version read is the old bytes and some of the new keys,
    // never fewer keys than a version read before it.
    int versions = 0, midway = 0, torn = 0, lost = 0, last = 0, failedWrites = 0;
    std::vector<bool> ended(writers.size());
    const auto allEnded = [&] { return std::find(ended.begin(), ended.end(), false) == ended.end(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
      const std::string text = sandbox.ReadFile(kSettingsFile).value_or("");
      const int found = Found(text);
      torn += !text.starts_with(row.bytes);
      // No writer removes a key, so the count may stay or grow but not fall: 57 found after 58
      // means that a later version dropped a key.
      lost += found < last;
      midway += found > 0 && found < kWriters * kKeys;
      last = found;
      ++versions;
      for (std::size_t i = 0; i < writers.size(); ++i) {
        int status = 0;
        if (ended[i] || ::waitpid(writers[i], &status, WNOHANG) != writers[i]) continue;
        ended[i] = true;
        failedWrites += WIFEXITED(status) ? WEXITSTATUS(status) : kKeys;
      }
    }
    for (std::size_t i = 0; i < writers.size(); ++i) {
      if (ended[i]) continue;
      ADD_FAILURE() << "a writer did not finish within 30 s";
      ::kill(writers[i], SIGKILL);
      ::waitpid(writers[i], nullptr, 0);
    }
    std::printf("%s: %d versions read, %d of them midway through the %d writes\n", row.name, versions, midway,
                kWriters * kKeys);
    // torn and lost would also be 0 if nothing had been read in between, so the reader must have
    // met more than 10 versions holding 1 to 239 of the keys.
    EXPECT_GT(midway, 10) << "the reader hardly ran during the writes";
    EXPECT_EQ(torn, 0) << "of " << versions << " versions read";
    EXPECT_EQ(lost, 0) << "of " << versions << " versions read";
    EXPECT_EQ(failedWrites, 0);
    const std::string after = sandbox.ReadFile(kSettingsFile).value_or("");
    EXPECT_TRUE(after.starts_with(row.bytes)) << "the bytes that were there changed";
    EXPECT_EQ(Found(after), kWriters * kKeys) << "keys lost";
    // The search is in the row's original bytes: the last three rows expect 7, and the random
    // ones, which lack that text, expect 20.
    EXPECT_EQ(ReadInt(kTimeout), row.bytes.find("TIMEOUT=7") != std::string::npos ? 7 : 20);
  }
}

}  // namespace
}  // namespace uvovez::settings
