/*
 * Turns the engine's drawing calls into QPainter calls. System colours are looked up in the
 * palette given to the canvas, lines run from a current point that every segment moves on, and
 * text takes the colours and opacity set before it. Text and icon calls leave the painter's pen as
 * it was for the next line.
 */
#include "gui/qt_canvas.h"

#include <QFontMetrics>

#include "gui/icons.h"
#include "gui/geometry.h"

namespace uvovez::gui {

QColor QtCanvas::Colour(platform::SysColor color) const {
  switch (color) {
    case platform::SysColor::ButtonFace:
      return palette.color(QPalette::Button);
    case platform::SysColor::ButtonText:
      return palette.color(QPalette::ButtonText);
    case platform::SysColor::ButtonHighlight:
      return palette.color(QPalette::Light);
    case platform::SysColor::ButtonShadow:
      return palette.color(QPalette::Dark);
  }
  return Qt::black;
}

void QtCanvas::LineTo(int x, int y) {
  // The engine's lines leave out their end point; QPainter's include it, which the next
  // segment draws anyway.
  painter.drawLine(current, QPoint(x, y));
  current = QPoint(x, y);
}

void QtCanvas::TextOut(int x, int y, const platform::Rect& clip, const std::string& text) {
  const QString shown = QString::fromLocal8Bit(text.c_str());
  const QFontMetrics metrics(painter.font());
  // x is the middle of the text and y its top: a string 40 wide at x 100 gets a box starting at
  // 80.
  const QRect box(x - metrics.horizontalAdvance(shown) / 2, y, metrics.horizontalAdvance(shown), metrics.height());
  const QRect clipRect = ToQRect(clip);
  painter.save();
  painter.setClipRect(clipRect);
  if (opaque) painter.fillRect(box, backgroundColor);
  painter.setPen(textColor);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, shown);
  painter.restore();
}

void QtCanvas::StretchIcon(std::optional<platform::Icon> icon, platform::SysColor fill, const platform::Rect& target) {
  // Icon and fill are joined at 32 by 32 first, so both are scaled to the target together.
  QPixmap bitmap(32, 32);
  bitmap.fill(Colour(fill));
  if (icon) {
    QPainter onBitmap(&bitmap);
    onBitmap.drawPixmap(0, 0, IconPixmap(*icon));
  }
  painter.drawPixmap(ToQRect(target), bitmap);
}

}  // namespace uvovez::gui
