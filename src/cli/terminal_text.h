// Bytes from a finger server are shown on a terminal without letting them drive it.
#pragma once

#include <string>
#include <string_view>

namespace uvovez::cli {

// Control characters other than TAB, CR and LF become caret notation (ESC is "^[", DEL
// "^?"), so a hostile reply cannot move the cursor, retitle the window or worse.
std::string EscapeForTerminal(std::string_view bytes);

}  // namespace uvovez::cli
