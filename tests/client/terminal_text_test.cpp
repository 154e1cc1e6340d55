#include "client/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace uvovez::client {
namespace {

TEST(EscapeForTerminal, ControlCharactersBecomeCaretsButLineEndsStay) {
  EXPECT_EQ(EscapeForTerminal(std::string("a\tb\r\nc", 6)), "a\tb\r\nc");
  EXPECT_EQ(EscapeForTerminal("\x1b[2J\x07"), "^[[2J^G");
  EXPECT_EQ(EscapeForTerminal(std::string("\0\x7f", 2)), "^@^?");
  EXPECT_EQ(EscapeForTerminal("caf\xc3\xa9 \xe2\x80\x99 \xc4\x81"), "caf\xc3\xa9 \xe2\x80\x99 \xc4\x81") << "UTF-8 text passes";
  EXPECT_EQ(EscapeForTerminal("a\xc2\x9b" "2J b\x9b" "2J"), "aM-^[2J bM-^[2J") << "C1 controls, encoded or lone";
  EXPECT_EQ(EscapeForTerminal("safe\rowned\r\r\nend\r"), "safe^Mowned\r\r\nend^M") << "a CR alone could overprint";
  // An overlong form of CSI is no UTF-8: its bytes are lone, and the control one is shown.
  EXPECT_EQ(EscapeForTerminal("\xe0\x82\x9b"), "\xe0M-^B" "M-^[");
}

}  // namespace
}  // namespace uvovez::client
