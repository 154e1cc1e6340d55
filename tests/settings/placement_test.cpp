/*
 * Checks how window placements are stored as text: the parsers and formatters on their own first,
 * then saving and restoring through a settings file in a sandbox. Text that does not give enough
 * numbers counts as no placement at all, so a caller gets either a complete rectangle or point, or
 * nullopt.
 */
#include "settings/placement.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "settings/profile.h"
#include "support/sandbox.h"

namespace uvovez::settings {
namespace {

using platform::Point;
using platform::Rect;

TEST(ParseWindowRect, ReadsFourIntegersOrNothing) {
  struct Case {
    const char* text;
    std::optional<Rect> expected;
  };
  // Blanks and tabs separate the numbers, and whatever follows the fourth is ignored. A number out
  // of range is not clamped: 2147483648 is one above INT_MAX, so the whole text is rejected.
  const std::vector<Case> cases = {
      {"120 80 620 440", Rect{120, 80, 620, 440}},
      {"  -8 -8\t1032 776 and more", Rect{-8, -8, 1032, 776}},
      {"+1 2 3 4", Rect{1, 2, 3, 4}},
      {"-2147483648 0 2147483647 0", Rect{INT_MIN, 0, INT_MAX, 0}},
      {"X", std::nullopt},
      {"X 1 2 3 4", std::nullopt},
      {"X1 2 3 4", std::nullopt},
      {"", std::nullopt},
      {"1 2 3", std::nullopt},
      {"1 2 3 -", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"1 2 3 2147483648", std::nullopt},
      {"1 2 3 99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(ParseWindowRect(c.text), c.expected);
  }
}

TEST(ParseWindowPosition, ReadsTwoIntegersOrNothing) {
  struct Case {
    const char* text;
    std::optional<Point> expected;
  };
  const std::vector<Case> cases = {
      {"300 200", Point{300, 200}},
      {"300 200 700 500", Point{300, 200}},
      {"-5 7", Point{-5, 7}},
      {"300", std::nullopt},
      {"X300 200", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(ParseWindowPosition(c.text), c.expected);
  }
}

TEST(FormatPlacement, WritesWhatParsingReads) {
  EXPECT_EQ(FormatWindowRect(Rect{120, 80, 620, 440}), "120 80 620 440");
  EXPECT_EQ(FormatWindowPosition(Point{300, 200}), "300 200");
  // The INT_MIN and INT_MAX row shows that the extreme values survive the round trip too.
  for (const Rect& rect : {Rect{-8, -8, 1032, 776}, Rect{INT_MIN, INT_MAX, 0, -1}}) {
    EXPECT_EQ(ParseWindowRect(FormatWindowRect(rect)), rect);
  }
}

class PlacementFileTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  // Must stay below sandbox: members are built in declaration order, and this one is built from
  // it.
  testing::ScopedConfigDir configDir{sandbox};
};

TEST_F(PlacementFileTest, EachWindowHasItsOwnSection) {
  EXPECT_EQ(RestoreWindowRect(kMainWindowRect), std::nullopt);
  ASSERT_TRUE(SaveWindowRect(kMainWindowRect, Rect{1, 2, 3, 4}));
  ASSERT_TRUE(SaveWindowRect(kDaemonWindowRect, Rect{5, 6, 7, 8}));
  ASSERT_TRUE(SaveWindowPosition(kDnsWindowRect, Point{9, 10}));
  EXPECT_EQ(RestoreWindowRect(kMainWindowRect), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(RestoreWindowRect(kDaemonWindowRect), (Rect{5, 6, 7, 8}));
  EXPECT_EQ(RestoreWindowPosition(kDnsWindowRect), (Point{9, 10}));
  // The windows share the key name WindowRect, so only the section keeps them apart. Sections
  // appear in the order of their first save.
  EXPECT_EQ(sandbox.ReadFile(kSettingsFile),
            "[SETUP]\nWindowRect=1 2 3 4\n[Finger Daemon]\nWindowRect=5 6 7 8\n"
            "[DNS Lookup]\nWindowRect=9 10\n");
}

TEST_F(PlacementFileTest, StoredValuesAreReadThroughTheirBuffer) {
  // 49 bytes reach the parser; the last number lies beyond them.
  sandbox.WriteFile(kSettingsFile, "[SETUP]\nWindowRect=1 2 3" + std::string(46, ' ') + "4\n"
                                   "[DNS Lookup]\nWindowRect=300 200 700 500\n"
                                   "[Finger Daemon]\nWindowRect=Xx 1 2 3 4\n");
  // The value is "1 2 3" and 46 blanks, 51 bytes before the 4, so the cut at 49 leaves three
  // numbers and no rectangle.
  EXPECT_EQ(RestoreWindowRect(kMainWindowRect), std::nullopt);
  EXPECT_EQ(RestoreWindowPosition(kDnsWindowRect), (Point{300, 200}));
  EXPECT_EQ(RestoreWindowRect(kDaemonWindowRect), std::nullopt);
}

}  // namespace
}  // namespace uvovez::settings
