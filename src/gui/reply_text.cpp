#include "gui/reply_text.h"

#include "client/terminal_text.h"

namespace uvovez::gui {

QString ReplyText(std::string_view reply) {
  const std::string shown = client::EscapeForTerminal(reply);
  QString text;
  text.reserve(static_cast<qsizetype>(shown.size()));
  for (std::size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    const std::size_t length = byte < 0x80 ? 0 : client::Utf8SequenceLength(shown, i);
    if (length > 0) {
      text += QString::fromUtf8(shown.data() + i, static_cast<qsizetype>(length));
      i += length;
      continue;
    }
    // The escaping leaves no byte 80 to 9F outside a sequence: what is left is Latin-1 text.
    text += QChar(byte);
    ++i;
  }
  return text;
}

}  // namespace uvovez::gui
