// How a reply's bytes read in the result view.
#pragma once

#include <QString>
#include <string_view>

namespace uvovez::gui {

// Control characters in caret notation, as the command-line tool shows them on a terminal
// (ESC is "^[", DEL "^?"; TAB and line ends stay), since a missing glyph shows nothing
// of what came. Then UTF-8 where the bytes are well-formed UTF-8, and one character a byte
// (Latin-1) for the bytes that are not, so one stray byte does not turn a whole reply.
QString ReplyText(std::string_view reply);

}  // namespace uvovez::gui
