/*
 * Checks the two text functions behind the settings files: one finds a value by section and key,
 * the other returns a new text with one entry changed. Tables of small INI texts fix the format
 * rules for both, including which bytes around an entry must survive a write. The last test joins
 * them by writing into malformed texts and reading the value back, so a change in how one function
 * sees lines or headers must be matched in the other.
 */
#include "settings/ini_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvovez::settings {
namespace {

using namespace std::string_literals;

struct FindCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  // nullopt means the key was not found, while an empty string means it is there with nothing
  // after the equals sign.
  std::optional<std::string> expected;
};

TEST(FindIniValue, FollowsTheFormatRules) {
  // Only the first section with a matching name is searched: in "first section wins" DELAY stands
  // in the second [setup], so it is not found. In the lone CR case the text is a single line,
  // which makes DELAY=2 part of the ignored text after the bracket. The s suffix on the NUL case
  // keeps the bytes after the NUL, which a plain literal would lose on conversion to std::string.
  const std::vector<FindCase> cases = {
      {"plain entry", "[SETUP]\nTIMEOUT=30\n", "SETUP", "TIMEOUT", "30"},
      {"section and key in another case", "[setup]\ntimeout=30\n", "SETUP", "TIMEOUT", "30"},
      {"blanks and tabs trimmed", "  [ SETUP ]\t\n \tTIMEOUT  =  30 \t\n", "SETUP", "TIMEOUT", "30"},
      {"CR LF line ends", "[SETUP]\r\nVIEWER=write\r\nDELAY=2\r\n", "SETUP", "VIEWER", "write"},
      {"unended last line", "[SETUP]\nDELAY=2", "SETUP", "DELAY", "2"},
      {"empty value is present", "[SETUP]\nVIEWER=\n", "SETUP", "VIEWER", ""},
      {"blank value is present", "[SETUP]\nVIEWER=   \n", "SETUP", "VIEWER", ""},
      {"missing key", "[SETUP]\nDELAY=2\n", "SETUP", "VIEWER", std::nullopt},
      {"key of another section", "[DNS Lookup]\nWindowRect=1 2\n", "SETUP", "WindowRect", std::nullopt},
      {"section names are whole", "[SETUP2]\nDELAY=2\n", "SETUP", "DELAY", std::nullopt},
      {"key names are whole", "[SETUP]\nAutoFinger=1\n", "SETUP", "Auto Finger", std::nullopt},
      {"inner blank of a key kept", "[SETUP]\nAuto Finger=1\n", "SETUP", "auto finger", "1"},
      {"commented entry", "[SETUP]\n;DELAY=2\n", "SETUP", "DELAY", std::nullopt},
      {"commented header", "; [SETUP]\nDELAY=2\n", "SETUP", "DELAY", std::nullopt},
      {"entries before any header", "DELAY=2\n[SETUP]\n", "SETUP", "DELAY", std::nullopt},
      {"first key wins", "[SETUP]\nDELAY=1\nDELAY=2\n", "SETUP", "DELAY", "1"},
      {"first section wins", "[SETUP]\nA=1\n[setup]\nDELAY=2\n", "SETUP", "DELAY", std::nullopt},
      {"value keeps later equals signs", "[SETUP]\nVIEWER=a=b =c\n", "SETUP", "VIEWER", "a=b =c"},
      {"text after the bracket ignored", "[SETUP] ; main\nDELAY=2\n", "SETUP", "DELAY", "2"},
      {"header without bracket is no header", "[SETUP\nDELAY=2\n", "SETUP", "DELAY", std::nullopt},
      {"byte order mark skipped", "\xEF\xBB\xBF[SETUP]\r\nDELAY=2\r\n", "SETUP", "DELAY", "2"},
      {"NUL inside a value kept", "[SETUP]\nVIEWER=a\0b\n"s, "SETUP", "VIEWER", "a\0b"s},
      {"lone CR is not a line end", "[SETUP]\rDELAY=2\n", "SETUP", "DELAY", std::nullopt},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> found = FindIniValue(c.text, c.section, c.key);
    // The view is copied into a string so that both sides are the same optional type and a missing
    // key still differs from an empty value.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.expected);
  }
}

struct SetCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST(SetIniValue, ChangesOnlyTheEntry) {
  // A replaced line is rewritten whole: "  timeout = 5 ; old" becomes "TIMEOUT=20", losing its
  // indent, its spelling and the trailing remark. New lines take the file's own line end.
  // Replacing an unended last line leaves it unended, but inserting after one ends both lines. A
  // new key goes below the section's last real entry, or right under the header if there is none,
  // which is why "A=2" lands above ";A=1".
  const std::vector<SetCase> cases = {
      {"new file", "", "SETUP", "TIMEOUT", "20", "[SETUP]\nTIMEOUT=20\n"},
      {"replace in place, rest kept",
       "; settings\n\n[SETUP]\nDELAY=0\n  timeout = 5 ; old\nVIEWER=write\n\n[DNS Lookup]\nWindowRect=1 2\n",
       "SETUP", "TIMEOUT", "20",
       "; settings\n\n[SETUP]\nDELAY=0\nTIMEOUT=20\nVIEWER=write\n\n[DNS Lookup]\nWindowRect=1 2\n"},
      {"replace in a CR LF file", "[SETUP]\r\nTIMEOUT=5\r\nDELAY=0\r\n", "SETUP", "TIMEOUT", "20",
       "[SETUP]\r\nTIMEOUT=20\r\nDELAY=0\r\n"},
      {"replace only the first of two", "[SETUP]\nDELAY=1\nDELAY=2\n", "SETUP", "DELAY", "3",
       "[SETUP]\nDELAY=3\nDELAY=2\n"},
      {"replace an unended last line", "[SETUP]\nDELAY=1", "SETUP", "DELAY", "3", "[SETUP]\nDELAY=3"},
      {"empty value written", "[SETUP]\nVIEWER=write\n", "SETUP", "VIEWER", "", "[SETUP]\nVIEWER=\n"},
      {"insert after the last entry, not after trailing comments",
       "[SETUP]\nA=1\n; note\nB=2\n\n; next\n[DNS Lookup]\nWindowRect=1 2\n", "SETUP", "C", "3",
       "[SETUP]\nA=1\n; note\nB=2\nC=3\n\n; next\n[DNS Lookup]\nWindowRect=1 2\n"},
      {"insert into a section with no entries", "[SETUP]\n\n[Other]\nA=1\n", "SETUP", "C", "3",
       "[SETUP]\nC=3\n\n[Other]\nA=1\n"},
      {"insert into the first of two sections", "[SETUP]\nA=1\n[SETUP]\nB=2\n", "setup", "C", "3",
       "[SETUP]\nA=1\nC=3\n[SETUP]\nB=2\n"},
      {"insert after an unended last line", "[SETUP]\nA=1", "SETUP", "B", "2", "[SETUP]\nA=1\nB=2\n"},
      {"insert in a CR LF file", "[SETUP]\r\nA=1\r\n[X]\r\n", "SETUP", "B", "2",
       "[SETUP]\r\nA=1\r\nB=2\r\n[X]\r\n"},
      {"append a section", "[SETUP]\nA=1\n", "DNS Lookup", "WindowRect", "300 200",
       "[SETUP]\nA=1\n[DNS Lookup]\nWindowRect=300 200\n"},
      {"append a section in a CR LF file", "[SETUP]\r\nA=1\r\n", "DNS Lookup", "WindowRect", "1 2",
       "[SETUP]\r\nA=1\r\n[DNS Lookup]\r\nWindowRect=1 2\r\n"},
      {"append after an unended line", "; only a comment", "SETUP", "A", "1",
       "; only a comment\n[SETUP]\nA=1\n"},
      {"a commented entry is not replaced", "[SETUP]\n;A=1\n", "SETUP", "A", "2", "[SETUP]\nA=2\n;A=1\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[SETUP]\nA=1\n", "SETUP", "A", "2", "\xEF\xBB\xBF[SETUP]\nA=2\n"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> after = SetIniValue(c.before, c.section, c.key, c.value);
    // Stops the test on a refused write, because the next line dereferences the optional.
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, c.after);
  }
}

TEST(SetIniValue, RefusesWhatTheFormatCannotHold) {
  struct Refused {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
  };
  // Each of these would read back as something else. A value of "1\n[X]" would open a new section,
  // the key "A=B" would be read as A with the value "B=1", and the padding of " SETUP" would be
  // trimmed away on reading. The write is refused as a whole instead of being escaped or
  // shortened.
  const std::vector<Refused> cases = {
      {"empty section", "", "A", "1"},
      {"empty key", "SETUP", "", "1"},
      {"padded section", " SETUP", "A", "1"},
      {"padded key", "SETUP", "A ", "1"},
      {"line break in value", "SETUP", "A", "1\n[X]"},
      {"carriage return in value", "SETUP", "A", "1\r"},
      {"line break in key", "SETUP", "A\nB", "1"},
      {"bracket in section", "SET]UP", "A", "1"},
      {"equals in key", "SETUP", "A=B", "1"},
      {"key read as a comment", "SETUP", ";A", "1"},
      {"key read as a header", "SETUP", "[A]", "1"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting text is well formed and has the section, so a refusal can only come from the
    // arguments.
    EXPECT_FALSE(SetIniValue("[SETUP]\nA=0\n", c.section, c.key, c.value).has_value());
  }
}

// Bytes a hand edit or a broken disk could leave. The reader must not crash on them, and a
// value written into them must read back.
std::vector<std::string> GarbageTexts() {
  // The first two texts need the s suffix, or they would end at their first NUL. The long runs of
  // one character give the parser 10000 unclosed brackets, empty lines or equals signs.
  return {
      "\0\0\0"s,
      "[SETUP]\0TIMEOUT=1\n"s,
      "\r\r\r[SETUP]\r",
      "[",
      "]",
      "[]\n=\n==\n=1\n",
      "[SETUP\n=value\nkey=\n",
      "\n\n\r\n\r\n",
      "[SETUP]",
      "[SETUP]\r",
      "[SETUP]\nKEY",
      "\xEF\xBB",
      "\xFF\xFE[\x80]\n\x80=\x81\n",
      std::string(10000, '['),
      std::string(10000, '\n'),
      std::string(10000, '='),
  };
}

TEST(IniText, GarbageParsesAndTakesAWrite) {
  const std::vector<std::string> texts = GarbageTexts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index is traced rather than the text, which may be unprintable or very long.
    SCOPED_TRACE("garbage text " + std::to_string(i));
    (void)FindIniValue(texts[i], "SETUP", "TIMEOUT");
    // Damaged text is no ground for refusal: only the section, key and value are judged, and these
    // are valid.
    const std::optional<std::string> written = SetIniValue(texts[i], "SETUP", "KEY", "value");
    ASSERT_TRUE(written.has_value());
    const std::optional<std::string_view> found = FindIniValue(*written, "SETUP", "KEY");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, "value");
  }
}

}  // namespace
}  // namespace uvovez::settings
