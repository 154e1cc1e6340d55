/*
 * Checks how the bytes of a reply become text to show: valid UTF-8 stays, other bytes are read as
 * Latin-1, and controls turn into caret or M- notation.
 */
#include "client/reply_text.h"

#include <gtest/gtest.h>

#include <string>

namespace uvovez::client {
namespace {

TEST(ReplyText, DecodesSequenceBySequence) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // In the sequence cut short, E2 is printable Latin-1, but 82 is a C1 control: less 80 it is 02,
  // hence M-^B. The other M- forms arise the same way.
  const Row rows[] = {
      {"UTF-8 up to four bytes", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x91\x8d", "\u00e9t\u00e9 \u20ac \U0001F44D"},
      {"stray bytes beside UTF-8", "\xe9t\xc3\xa9\xff", "\u00e9t\u00e9\u00ff"},
      {"a sequence cut by the end", "ab\xe2\x82", "ab\u00e2M-^B"},
      {"overlong and surrogate forms are no UTF-8", "\xe0\x80\xaf \xed\xa0\x80", "\u00e0M-^@\u00af \u00ed\u00a0M-^@"},
      {"C0, DEL and C1 controls", "\x1b[2J\x07\x7f \xc2\x9b \x85", "^[[2J^G^? M-^[ M-^E"},
      {"TAB and line ends stay; a lone CR does not", "a\tb\r\nc\rd", "a\tb\r\nc^Md"},
      {"a byte-order mark shows as nothing, first or later", "\xef\xbb\xbfone\xef\xbb\xbftwo", "onetwo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReplyText(row.bytes), row.shown);
  }
}

TEST(CutMarker, NamesTheBoundAndTheSetting) {
  EXPECT_EQ(CutMarker(10), "[reply truncated at 10 bytes (MAXREPLY); the rest was not read]");
}

}  // namespace
}  // namespace uvovez::client
