// The drawing calls an engine window's paint routine makes. The Qt program draws them on a
// QPainter; tests record them. Colours are the system colours a button face is drawn with.
#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

namespace uvovez::platform {

enum class SysColor { ButtonFace, ButtonText, ButtonHighlight, ButtonShadow };

// The program's icons, 32 by 32 pixels each.
enum class Icon { Finger, Finger2, Connect, Resolve, Receive };

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void SetTextColor(SysColor color) = 0;
  virtual void SetBackgroundColor(SysColor color) = 0;
  // Opaque: text is drawn on a filled box of the background colour.
  virtual void SetOpaqueBackground(bool opaque) = 0;
  // Text is centred horizontally on the x it is given and hangs from the y.
  virtual void SetTextAlignCentreTop() = 0;
  // A solid pen one pixel wide.
  virtual void SelectPen(SysColor color) = 0;
  virtual void MoveTo(int x, int y) = 0;
  // A line from the current point to x, y (the end point itself is not drawn).
  virtual void LineTo(int x, int y) = 0;
  virtual void TextOut(int x, int y, const Rect& clip, const std::string& text) = 0;
  // A 32 by 32 bitmap filled with `fill`, with the icon (if any) drawn on it, stretched
  // onto `target`.
  virtual void StretchIcon(std::optional<Icon> icon, SysColor fill, const Rect& target) = 0;
};

}  // namespace uvovez::platform
