// Engine rectangles (outer edges) and Qt's (position and size) for one another.
#pragma once

#include <QRect>

#include "platform/types.h"

namespace uvovez::gui {

inline QRect ToQRect(const platform::Rect& rect) { return QRect(rect.left, rect.top, rect.Width(), rect.Height()); }

inline platform::Rect FromQRect(const QRect& rect) {
  return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

}  // namespace uvovez::gui
