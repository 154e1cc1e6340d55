#include "settings/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

  Sandbox sandbox;
  ScopedConfigDir configDir{sandbox};
};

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

TEST_F(ProfileTest, EveryReadSeesTheFileAsItIsNow) {
  SetFile("[SETUP]\nTIMEOUT=30\n");
  EXPECT_EQ(ReadInt(kTimeout), 30);
  SetFile("[SETUP]\nTIMEOUT=40\n");
  EXPECT_EQ(ReadInt(kTimeout), 40);
  ASSERT_TRUE(WriteInt(kTimeout, 50));
  EXPECT_EQ(ReadInt(kTimeout), 50);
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
  EXPECT_EQ(Entries(), std::vector<std::string>{kSettingsFile});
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
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const auto first = ReadProfileValue("SETUP", "PAD", kSettingsFile);
      const auto last = ReadProfileValue("SETUP", "LAST", kSettingsFile);
      if (first != padding || !last) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) WriteText(last, std::to_string(i));
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(ReadProfileValue("SETUP", "LAST", kSettingsFile), "199");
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
