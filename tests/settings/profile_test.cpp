#include "settings/profile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "settings/ini_text.h"
#include "settings/keys.h"
#include "support/sandbox.h"

namespace uvovez::settings {
namespace {

using testing::Sandbox;
using testing::ScopedConfigDir;
using testing::ScopedEnvironment;

class ProfileTest : public ::testing::Test {
 protected:
  void SetFile(const std::string& bytes) { sandbox.WriteFile(kSettingsFile, bytes); }
  std::string File() const { return sandbox.ReadFile(kSettingsFile).value_or("<no file>"); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Runs kWriters processes at once, writer i through paths[i % size], each setting keys of
  // its own and, every tenth key, the key SHARED that all of them write. With readOnly each
  // writer first becomes 65534 (when root) and checks that it can write the file but not
  // beside it; what kept a writer from that, if anything, is returned.
  std::string RunWriters(const std::vector<std::string>& paths, bool readOnly);
  // Every write in the file (name is in the sandbox), SHARED from one writer, every line of
  // before kept with its line end and no line more, and no temporary file left beside it.
  void ExpectEveryWrite(const std::string& name, const std::string& before) const;

  Sandbox sandbox;
  ScopedConfigDir configDir{sandbox};
  int failedWrites = 0;
};

constexpr int kWriters = 8;
constexpr int kKeysPerWriter = 50;
constexpr uid_t kNobody = 65534;

std::string WriterKey(int writer, int index) {
  return "W" + std::to_string(writer) + "K" + std::to_string(index);
}
std::string WriterValue(int writer, int index) {
  return std::to_string(writer) + "." + std::to_string(index);
}

// Why a writer could not meet a read-only directory, as its exit status.
enum SetUpProblem { kCannotDropRoot = 90, kFileNotWritable, kDirectoryWritable };

std::string SetUpText(int status) {
  switch (status) {
    case kCannotDropRoot: return "cannot become uid/gid 65534 here";
    case kFileNotWritable: return "the settings file is out of reach of the writer";
    case kDirectoryWritable: return "the directory is still writable for the writer";
    default: return "";
  }
}

int ReadOnlySetUp(const std::string& path) {
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
       ::setresuid(kNobody, kNobody, kNobody) != 0)) {
    return kCannotDropRoot;
  }
  if (::access(path.c_str(), W_OK) != 0) return kFileNotWritable;
  const std::string probe = path + ".probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return kDirectoryWritable;
}

[[noreturn]] void RunWriter(int writer, const std::string& path, int startPipe, bool readOnly) {
  const int problem = readOnly ? ReadOnlySetUp(path) : 0;
  if (problem != 0) ::_exit(problem);
  char ignored;
  while (::read(startPipe, &ignored, 1) < 0 && errno == EINTR) {
  }
  int failures = 0;
  const auto write = [&](const std::string& key, const std::string& value) {
    if (!WriteProfileValue("SETUP", key, value, path)) ++failures;
  };
  for (int index = 0; index < kKeysPerWriter; ++index) {
    // The last key goes in long first, so the run ends with a write that shrinks the file.
    if (index == kKeysPerWriter - 1) write(WriterKey(writer, index), std::string(64, 'x'));
    write(WriterKey(writer, index), WriterValue(writer, index));
    if (index % 10 == 0) write("SHARED", std::to_string(writer));
  }
  ::_exit(std::min(failures, 80));
}

std::string ProfileTest::RunWriters(const std::vector<std::string>& paths, bool readOnly) {
  int start[2];
  if (::pipe(start) != 0) ADD_FAILURE() << "no pipe";
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      RunWriter(writer, paths[writer % paths.size()], start[0], readOnly);
    }
    if (child < 0) ADD_FAILURE() << "fork failed";
    if (child > 0) writers.push_back(child);
  }
  // Closing the pipe releases every writer at once.
  ::close(start[0]);
  ::close(start[1]);
  std::string problem;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const pid_t child : writers) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended != child) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ADD_FAILURE() << "a writer did not finish within 60 s";
      continue;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!SetUpText(code).empty()) problem = SetUpText(code);
    if (SetUpText(code).empty()) failedWrites += code < 0 ? 1 : code;
  }
  return problem;
}

void ProfileTest::ExpectEveryWrite(const std::string& name, const std::string& before) const {
  EXPECT_EQ(failedWrites, 0) << "writes that reported failure";
  const std::string after = sandbox.ReadFile(name).value_or("");
  int missing = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int index = 0; index < kKeysPerWriter; ++index) {
      const std::string value = WriterValue(writer, index);
      missing += FindIniValue(after, "SETUP", WriterKey(writer, index)) != value;
    }
  }
  EXPECT_EQ(missing, 0) << "entries lost, of " << kWriters * kKeysPerWriter;
  const std::optional<std::string_view> shared = FindIniValue(after, "SETUP", "SHARED");
  EXPECT_TRUE(shared && shared->size() == 1 && LeadingDecimal(*shared) < kWriters);
  EXPECT_TRUE(after.starts_with(before));
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  const long added = kWriters * kKeysPerWriter + 1 + (before.empty() ? 1 : 0);
  EXPECT_EQ(lines(after), lines(before) + added);
  if (before.find("\r\n") != std::string::npos) {
    std::size_t crlf = 0;
    for (std::size_t at = 0; (at = after.find("\r\n", at)) != std::string::npos; at += 2) ++crlf;
    EXPECT_EQ(static_cast<long>(crlf), lines(after)) << "a line lost its CR LF";
  }
  const std::filesystem::path directory = std::filesystem::path(sandbox.PathOf(name)).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

constexpr const char* kHandEdited = "; mine\r\n[SETUP]\r\nTIMEOUT=5\r\n";

TEST_F(ProfileTest, MissingFileGivesEveryDefaultAndCreatesNothing) {
  EXPECT_EQ(ReadInt(kTimeout), 20);
  EXPECT_EQ(ReadInt(kTotalTimeout), 90);
  EXPECT_EQ(ReadInt(kMaxSocks), 6);
  EXPECT_EQ(ReadInt(kDelay), 0);
  EXPECT_EQ(ReadInt(kNoBufDelay), 3);
  EXPECT_EQ(ReadInt(kStagger), 1);
  EXPECT_FALSE(ReadSwitch(kDaemon));
  EXPECT_FALSE(ReadSwitch(kAutoFinger));
  EXPECT_FALSE(ReadSwitch(kVerbose));
  EXPECT_EQ(ReadText(kViewer), "write");
  EXPECT_EQ(ReadText(kDnsServer), "");
  EXPECT_EQ(ReadText(kMainWindowRect), "X");
  EXPECT_EQ(ReadText(kDaemonWindowRect), "X");
  EXPECT_EQ(ReadText(kDnsWindowRect), "X");
  EXPECT_EQ(ReadText(kBootShell), "None");
  EXPECT_EQ(ReadText(kBootTaskman), "None");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ProfileTest, IntegerIsTheLeadingDecimal) {
  struct Case {
    const char* stored;
    int expected;
  };
  const std::vector<Case> cases = {
      {"30", 30},         {"12abc", 12},   {"abc", 0},        {"", 0},
      {"-5", 0},          {"+5", 0},       {"007", 7},        {"  42  ", 42},
      {"0x10", 0},        {"2147483647", INT_MAX},            {"99999999999999999999", INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
    SetFile(std::string("[SETUP]\nTIMEOUT=") + c.stored + "\n");
    EXPECT_EQ(ReadInt(kTimeout), c.expected);
  }
}

TEST_F(ProfileTest, StringIsCutToTheBuffer) {
  SetFile("[SETUP]\nVIEWER=notepad.exe\nEMPTY=\n");
  struct Case {
    const char* name;
    const char* key;
    const char* fallback;
    std::size_t size;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"fits", "VIEWER", "write", 255, "notepad.exe"},
      {"exactly fits", "VIEWER", "write", 12, "notepad.exe"},
      {"one byte short", "VIEWER", "write", 11, "notepad.ex"},
      {"room for the NUL only", "VIEWER", "write", 1, ""},
      {"empty value is not the default", "EMPTY", "write", 255, ""},
      {"missing key gives the default", "NONE", "write", 255, "write"},
      {"default is cut too", "NONE", "write", 3, "wr"},
      {"null default", "NONE", nullptr, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(c.size + 1, '#');
    const std::size_t count =
        GetPrivateProfileString("setup", c.key, c.fallback, buffer.data(), c.size, kSettingsFile);
    EXPECT_STREQ(buffer.data(), c.expected);
    EXPECT_EQ(count, std::string(c.expected).size());
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
  char untouched = '#';
  EXPECT_EQ(GetPrivateProfileString("SETUP", "VIEWER", "", &untouched, 0, kSettingsFile), 0u);
  EXPECT_EQ(untouched, '#');
}

// A holder that keeps the writers' lock (stopped, or not ours) makes a write fail after a
// while, instead of freezing the program that writes.
TEST_F(ProfileTest, AWriteGivesUpOnALockHeldTooLong) {
  ASSERT_TRUE(WriteInt(kTimeout, 30));
  const int holder = ::open(sandbox.PathOf(std::string(kSettingsFile) + ".lock").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WriteInt(kTimeout, 40));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Two seconds on the clock, however busy the machine: not a count of short sleeps.
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  ::close(holder);
  EXPECT_TRUE(WriteInt(kTimeout, 50));
  EXPECT_EQ(ReadInt(kTimeout), 50);
}

// A writer behind others that take their turns (a queue of writers on a busy machine) waits
// on, however long the queue: each turn counted in the lock file restarts its two seconds.
TEST_F(ProfileTest, AWriteWaitsBehindWritersThatTakeTheirTurns) {
  ASSERT_TRUE(WriteInt(kTimeout, 30));
  const int holder = ::open(sandbox.PathOf(std::string(kSettingsFile) + ".lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::thread turns([holder] {
    for (int turn = 0; turn < 6; ++turn) {  // three seconds of turns in all
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::uint64_t count = 0;
      (void)!::pread(holder, &count, sizeof count, 0);
      ++count;
      (void)!::pwrite(holder, &count, sizeof count, 0);
    }
    ::close(holder);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WriteInt(kTimeout, 40)) << "gave up while writers came and went";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  turns.join();
  EXPECT_EQ(ReadInt(kTimeout), 40);
}

// Reads keep a parsed copy, looked at again once a pass of the loop (at every read where no
// loop runs): what this process writes is read back at once, a change made behind its back
// from the next pass on.
TEST_F(ProfileTest, ReadsSeeTheFileAsItIsNow) {
  SetFile("[SETUP]\nTIMEOUT=30\n");
  EXPECT_EQ(ReadInt(kTimeout), 30);
  SetFile("[SETUP]\nTIMEOUT=40\n");
  EXPECT_EQ(ReadInt(kTimeout), 40) << "no loop: every read looks";
  platform::EventLoop loop;
  ASSERT_TRUE(WriteInt(kTimeout, 50));
  EXPECT_EQ(ReadInt(kTimeout), 50);
  SetFile("[SETUP]\nTIMEOUT=60\n");  // the same length: only the time tells
  loop.ProcessPending();
  EXPECT_EQ(ReadInt(kTimeout), 60);
  ASSERT_EQ(::unlink(sandbox.PathOf(kSettingsFile).c_str()), 0);
  loop.ProcessPending();
  EXPECT_EQ(ReadInt(kTimeout), 20) << "a removed file gives the default";
  SetFile("[SETUP]\nTIMEOUT=70\n");
  loop.ProcessPending();
  EXPECT_EQ(ReadInt(kTimeout), 70);
  EXPECT_EQ(GetPrivateProfileInt("setup", "timeout", 1, kSettingsFile), 70) << "names in another case";
  EXPECT_EQ(ReadInt(kTotalTimeout), 90) << "a key the file lacks, asked twice";
  EXPECT_EQ(ReadInt(kTotalTimeout), 90);
  SetFile("[SETUP]\nTIMEOUT=70\nTOTALTIMEOUT=95\n");
  loop.ProcessPending();
  EXPECT_EQ(ReadInt(kTotalTimeout), 95) << "a key that was missing and came";
  // Values read in a pass are kept for the rest of it, but not past a change this process makes.
  OverrideForRun("SETUP", "TIMEOUT", "5");
  EXPECT_EQ(ReadInt(kTimeout), 5);
  ClearRunOverrides();
  EXPECT_EQ(ReadInt(kTimeout), 70);
  ASSERT_TRUE(WriteInt(kTotalTimeout, 96));
  EXPECT_EQ(ReadInt(kTotalTimeout), 96);
  // A loop nested in this one (a modal dialog's) that runs a pass sees the file as it is
  // then, and so does this one after it, also for a key it read before.
  EXPECT_EQ(ReadInt(kTimeout), 70);
  SetFile("[SETUP]\nTIMEOUT=71\nTOTALTIMEOUT=97\n");
  {
    platform::EventLoop nested;
    nested.ProcessPending();
    EXPECT_EQ(ReadInt(kTotalTimeout), 97);
  }
  EXPECT_EQ(ReadInt(kTimeout), 71);
}

// What a command's options set for its run wins over the file, names matched in any case,
// and only for the key it names.
TEST_F(ProfileTest, ARunsOverridesWinForTheirKeyAlone) {
  SetFile("[SETUP]\nTIMEOUT=30\nTOTALTIMEOUT=45\n");
  OverrideForRun("setup", "timeout", "7");
  OverrideForRun("SETUPX", "TIMEOUT", "8");
  OverrideForRun("SETUP", "TIMEOUTX", "9");
  EXPECT_EQ(ReadInt(kTimeout), 7);
  EXPECT_EQ(ReadInt(kTotalTimeout), 45);
  OverrideForRun("Setup", "TotalTimeout", "11");
  EXPECT_EQ(ReadInt(kTotalTimeout), 11);
  ClearRunOverrides();
  EXPECT_EQ(ReadInt(kTimeout), 30);
  EXPECT_EQ(ReadInt(kTotalTimeout), 45);
}

// The configuration dialog's OK, one verbose toggle, the DNS dialog closing and the main
// window closing, in that order, starting from no file.
TEST_F(ProfileTest, WritesBuildTheFileInOrder) {
  WriteInt(kTimeout, 20);
  WriteInt(kTotalTimeout, 90);
  WriteInt(kDelay, 0);
  WriteInt(kMaxSocks, 6);
  WriteText(kViewer, "write");
  WriteSwitch(kDaemon, false);
  WriteSwitch(kAutoFinger, false);
  EXPECT_TRUE(ToggleSwitch(kVerbose));
  WriteText(kDnsWindowRect, "300 200");
  WriteText(kMainWindowRect, "120 80 620 440");
  EXPECT_EQ(File(),
            "[SETUP]\n"
            "TIMEOUT=20\n"
            "TOTALTIMEOUT=90\n"
            "DELAY=0\n"
            "MAXSOCKS=6\n"
            "VIEWER=write\n"
            "DAEMON=0\n"
            "Auto Finger=0\n"
            "Verbose=1\n"
            "WindowRect=120 80 620 440\n"
            "[DNS Lookup]\n"
            "WindowRect=300 200\n");
}

TEST_F(ProfileTest, WriteKeepsAHandEditedFile) {
  const std::string before =
      "; edited by hand\r\n\r\n[setup]\r\n  timeout = 5\r\nVIEWER=\r\n\r\n[Finger Daemon]\r\n"
      "WindowRect=X\r\n";
  SetFile(before);
  ASSERT_TRUE(WriteInt(kTimeout, 25));
  ASSERT_TRUE(WriteInt(kDelay, 2));
  EXPECT_EQ(File(),
            "; edited by hand\r\n\r\n[setup]\r\nTIMEOUT=25\r\nVIEWER=\r\nDELAY=2\r\n\r\n"
            "[Finger Daemon]\r\nWindowRect=X\r\n");
  EXPECT_EQ(ReadText(kViewer), "");
}

TEST_F(ProfileTest, VerboseToggleFlipsTheStoredValue) {
  struct Case {
    const char* name;
    const char* file;
    bool expectedOn;
  };
  const std::vector<Case> cases = {
      {"0 toggles on", "[SETUP]\nVerbose=0\n", true},
      {"1 toggles off", "[SETUP]\nVerbose=1\n", false},
      {"any nonzero toggles off", "[SETUP]\nVerbose=5\n", false},
      {"not a number reads 0", "[SETUP]\nVerbose=yes\n", true},
      {"a sign is not a digit", "[SETUP]\nVerbose=-1\n", true},
      {"missing key", "[SETUP]\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFile(c.file);
    EXPECT_EQ(ToggleSwitch(kVerbose), c.expectedOn);
    EXPECT_EQ(ReadProfileValue("SETUP", "Verbose", kSettingsFile), c.expectedOn ? "1" : "0");
  }
}

TEST_F(ProfileTest, WriteCreatesMissingDirectories) {
  const ScopedEnvironment nested("UVOVEZ_CONFIG_DIR", sandbox.PathOf("a/b/uvovez"));
  ASSERT_TRUE(WriteText(kViewer, "less"));
  EXPECT_EQ(sandbox.ReadFile("a/b/uvovez/DIZOVODA.INI"), "[SETUP]\nVIEWER=less\n");
  struct stat info {};
  ASSERT_EQ(stat(sandbox.PathOf("a/b/uvovez").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ProfileTest, ReplacementKeepsModeAndLeavesNoTemporaryFile) {
  SetFile("[SETUP]\nTIMEOUT=5\n");
  ASSERT_EQ(chmod(sandbox.PathOf(kSettingsFile).c_str(), 0640), 0);
  ASSERT_TRUE(WriteInt(kTimeout, 6));
  struct stat info {};
  ASSERT_EQ(stat(sandbox.PathOf(kSettingsFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  std::vector<std::string> entries = Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{kSettingsFile, "DIZOVODA.INI.lock"}));
}

// Writers that each read, change and replace the file would drop each other's entries; the
// first ones also race to create it.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  ASSERT_EQ(RunWriters({kSettingsFile}, false), "");
  ExpectEveryWrite(kSettingsFile, "");
}

// Two ways to one file: a relative link, and an absolute link to that link. Writers through
// either must change the file at the end and take the same lock.
TEST_F(ProfileTest, ConcurrentWritersThroughLinksChangeTheTarget) {
  sandbox.WriteFile("real/DIZOVODA.INI", kHandEdited);
  ASSERT_EQ(::chmod(sandbox.PathOf("real/DIZOVODA.INI").c_str(), 0640), 0);
  std::filesystem::create_symlink("real/DIZOVODA.INI", sandbox.PathOf(kSettingsFile));
  std::filesystem::create_directory(sandbox.PathOf("other"));
  std::filesystem::create_symlink(sandbox.PathOf(kSettingsFile), sandbox.PathOf("other/b.ini"));
  ASSERT_EQ(RunWriters({kSettingsFile, sandbox.PathOf("other/b.ini")}, false), "");
  ExpectEveryWrite("real/DIZOVODA.INI", kHandEdited);
  EXPECT_TRUE(std::filesystem::is_symlink(sandbox.PathOf(kSettingsFile)));
  EXPECT_TRUE(std::filesystem::is_symlink(sandbox.PathOf("other/b.ini")));
  struct stat info {};
  ASSERT_EQ(::stat(sandbox.PathOf("real/DIZOVODA.INI").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The file is the writer's and writable, its directory is not: no copy can be made beside
// it, so the writers must rewrite the file itself, one at a time. As root a 0555 directory
// is still writable, so there the writers become uid 65534, the owner of both.
TEST_F(ProfileTest, ConcurrentWritersInAReadOnlyDirectoryRewriteInPlace) {
  const std::string directory = sandbox.PathOf("ro");
  const std::string path = directory + "/DIZOVODA.INI";
  sandbox.WriteFile("ro/DIZOVODA.INI", kHandEdited);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(sandbox.Path().c_str(), 0755), 0);
    if (::chown(directory.c_str(), kNobody, kNobody) != 0 ||
        ::chown(path.c_str(), kNobody, kNobody) != 0) {
      GTEST_SKIP() << "cannot give the directory to uid 65534: " << std::strerror(errno);
    }
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
  const std::string problem = RunWriters({path}, true);
  ::chmod(directory.c_str(), 0755);
  if (!problem.empty()) GTEST_SKIP() << "no read-only directory for the writers: " << problem;
  ExpectEveryWrite("ro/DIZOVODA.INI", kHandEdited);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not rewritten";
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// A link whose file does not exist yet gets that file made (directory and all) and stays a
// link; a loop of links is written nowhere and left as it is.
TEST(ProfileLinks, WriteGoesWhereTheLinkLeads) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"dangling link", {{kSettingsFile, "made/here.ini"}}, "made/here.ini"},
      {"loop of links", {{kSettingsFile, "loop.ini"}, {"loop.ini", kSettingsFile}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sandbox sandbox;
    const ScopedConfigDir configDir(sandbox);
    for (const auto& [link, to] : c.links) {
      std::filesystem::create_symlink(to, sandbox.PathOf(link));
    }
    EXPECT_EQ(WriteText(kViewer, "less"), c.target != nullptr);
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(sandbox.PathOf(link))) << link;
    }
    if (c.target != nullptr) {
      EXPECT_EQ(sandbox.ReadFile(c.target), "[SETUP]\nVIEWER=less\n");
    }
  }
}

TEST_F(ProfileTest, FailedWritesAreSilentAndHarmless) {
  // A settings "directory" that is a file cannot hold the settings file.
  sandbox.WriteFile("plainfile", "keep");
  {
    const ScopedEnvironment blocked("UVOVEZ_CONFIG_DIR", sandbox.PathOf("plainfile"));
    EXPECT_FALSE(WriteInt(kTimeout, 5));
    EXPECT_EQ(ReadInt(kTimeout), 20);
  }
  EXPECT_EQ(sandbox.ReadFile("plainfile"), "keep");
  // A directory in the file's place is unreadable, so it must not be replaced.
  std::filesystem::create_directory(sandbox.PathOf(kSettingsFile));
  EXPECT_FALSE(WriteInt(kTimeout, 5));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.PathOf(kSettingsFile)));
  EXPECT_FALSE(WritePrivateProfileString("SETUP", "TIMEOUT", nullptr, kSettingsFile));
  EXPECT_FALSE(WriteText(kViewer, "two\nlines"));
}

TEST_F(ProfileTest, OversizedFileIsReadOnlyInPartAndNeverRewritten) {
  std::string big = "[SETUP]\nTIMEOUT=30\n";
  big += std::string(kMaxProfileBytes, ';');
  big += "\nDELAY=7\n";
  SetFile(big);
  EXPECT_EQ(ReadInt(kTimeout), 30);
  EXPECT_EQ(ReadInt(kDelay), 0) << "found a key beyond the read limit";
  EXPECT_FALSE(WriteInt(kTimeout, 31));
  EXPECT_EQ(File(), big);
}

TEST_F(ProfileTest, SystemFileIsAFileOfItsOwn) {
  sandbox.WriteFile(kSystemFile, "[boot]\r\nshell=progman.exe\r\n");
  EXPECT_EQ(ReadText(kBootShell), "progman.exe");
  EXPECT_EQ(ReadText(kBootTaskman), "None");
  EXPECT_EQ(ReadInt(kTimeout), 20);
}

// A reader running while the file is rewritten must always see one whole version of it.
TEST_F(ProfileTest, ReaderNeverSeesATornFile) {
  const std::string padding(20000, 'p');
  const TextKey last{"SETUP", "LAST", "", 255};
  ASSERT_TRUE(WriteText(TextKey{"SETUP", "PAD", "", 255}, padding));
  ASSERT_TRUE(WriteText(last, "start"));
  std::atomic<bool> writing{false};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> readsWhileWriting{0};
  std::thread reader([&] {
    while (!done) {
      const bool during = writing;
      const auto first = ReadProfileValue("SETUP", "PAD", kSettingsFile);
      const auto last = ReadProfileValue("SETUP", "LAST", kSettingsFile);
      if (first != padding || !last) ++torn;
      if (during && writing) ++readsWhileWriting;
    }
  });
  writing = true;
  int written = 0;
  // The writes go on until the reader has read beside them for a while, however the two
  // threads were scheduled.
  for (; written < 20000 && (written < 200 || readsWhileWriting < 100); ++written) WriteText(last, std::to_string(written));
  writing = false;
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(readsWhileWriting.load(), 100) << "the reader never read while the file was written";
  EXPECT_EQ(ReadProfileValue("SETUP", "LAST", kSettingsFile), std::to_string(written - 1));
}

TEST(SettingsDirectory, FollowsTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> configDir;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"own variable first", "/cfg", "/xdg", "/home/u", "/cfg"},
      {"empty own variable ignored", "", "/xdg", "/home/u", "/xdg/uvovez"},
      {"XDG next", std::nullopt, "/xdg", "/home/u", "/xdg/uvovez"},
      {"relative XDG ignored", std::nullopt, "xdg", "/home/u", "/home/u/.config/uvovez"},
      {"home last", std::nullopt, std::nullopt, "/home/u", "/home/u/.config/uvovez"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment configDir("UVOVEZ_CONFIG_DIR", c.configDir);
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdg);
    const ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(SettingsDirectory(), c.expected);
    EXPECT_EQ(ResolveProfilePath("DIZOVODA.INI"), c.expected + "/DIZOVODA.INI");
  }
  EXPECT_EQ(ResolveProfilePath("/etc/x.ini"), "/etc/x.ini");
}

}  // namespace
}  // namespace uvovez::settings
