// The engine's drawing calls on a QPainter, in the palette's button colours.
#pragma once

#include <QPainter>
#include <QPalette>

#include "platform/canvas.h"

namespace uvovez::gui {

// Holds references to the painter and the palette, so both must outlive it; RequestWidget makes
// one on the stack for each paint event.
class QtCanvas : public platform::Canvas {
 public:
  QtCanvas(QPainter& painter, const QPalette& palette) : painter(painter), palette(palette) {}

  void SetTextColor(platform::SysColor color) override { textColor = Colour(color); }
  void SetBackgroundColor(platform::SysColor color) override { backgroundColor = Colour(color); }
  void SetOpaqueBackground(bool isOpaque) override { opaque = isOpaque; }
  // Nothing to set: TextOut centres on x and hangs the text from y by itself.
  void SetTextAlignCentreTop() override {}
  void SelectPen(platform::SysColor color) override { painter.setPen(QPen(Colour(color), 1)); }
  void MoveTo(int x, int y) override { current = QPoint(x, y); }
  void LineTo(int x, int y) override;
  void TextOut(int x, int y, const platform::Rect& clip, const std::string& text) override;
  void StretchIcon(std::optional<platform::Icon> icon, platform::SysColor fill, const platform::Rect& target) override;

 private:
  QColor Colour(platform::SysColor color) const;

  QPainter& painter;
  const QPalette& palette;
  QColor textColor;
  QColor backgroundColor;
  // Whether TextOut fills the box behind its text with backgroundColor first.
  bool opaque = false;
  // Where the next LineTo starts; set by MoveTo, then by each LineTo to its own end.
  QPoint current;
};

}  // namespace uvovez::gui
