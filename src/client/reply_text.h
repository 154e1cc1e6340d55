// How a reply's bytes read in the result view, whatever toolkit draws it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvovez::client {

// Control characters in caret notation, as the command-line tool shows them on a terminal
// (ESC is "^[", DEL "^?"; TAB and line ends stay), since a missing glyph shows nothing
// of what came. Then UTF-8 where the bytes are well-formed UTF-8, and one character a byte
// (Latin-1) for the bytes that are not, so one stray byte does not turn a whole reply. A
// byte-order mark, wherever it stands, says how text is written and is none of it. What
// comes out is well-formed UTF-8 without a byte-order mark, for a view to take as it is.
std::string ReplyText(std::string_view reply);

// The line the view shows below a reply cut at MAXREPLY to that many bytes; Save to File,
// which writes the reply as it came, leaves it out.
std::string CutMarker(std::size_t bytes);

}  // namespace uvovez::client
