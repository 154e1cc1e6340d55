// Bytes from a finger server are shown, on a terminal or in the result view, without
// letting them drive what shows them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvovez::client {

// Control characters other than TAB, LF and the CRs right before an LF become caret
// notation (ESC is "^[", DEL "^?", a lone CR "^M"; C1 controls "M-^["), so a hostile reply
// cannot move the cursor, overprint, retitle the window or worse. Well-formed UTF-8 passes.
std::string EscapeForTerminal(std::string_view bytes);

// LF line ends, as Linux tools write and read them: the CRs right before an LF (CR LF,
// and the CR CR LF some servers send) are dropped; a lone CR and every other byte stay.
std::string UnixLineEnds(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at i, or 0: no overlong forms,
// no surrogates, nothing past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t i);

}  // namespace uvovez::client
