// The placement of a top-level window whose engine window keeps its outer edges, frame
// included, as the stored placements hold them: the main window, the daemon's and the DNS
// dialog.
#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>
#include <optional>

#include "platform/window.h"

namespace uvovez::gui {

// Qt places and sizes the client area, and learns the frame only once a window manager
// has framed the window. A placement applied before then is applied again as soon as the
// frame is known, so the window does not move by its frame at every start.
class OuterPlacement : public QObject {
 public:
  // Follows the window (its parent) from now on, telling the engine window where it is.
  OuterPlacement(QWidget* window, platform::Window* engineWindow);

  // Puts the window's outer edges at outer, moved and shrunk onto a screen that is there.
  void Apply(const QRect& outer);
  // Tells the engine window where the outer edges are now (the frame may have changed
  // since the last move); a minimized window leaves it as it was.
  void Sync();
  void Detach() { engine = nullptr; }
  // A placement waits for the window manager's frame.
  bool Waiting() const { return pending.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSize Frame() const;

  QWidget* window;
  platform::Window* engine;
  // Asked for while the frame was not known yet.
  std::optional<QRect> pending;
};

// outer, no smaller than minimum, moved and shrunk onto the free area of the screen it
// overlaps most, or of the primary screen when it overlaps none.
QRect FitOntoScreen(const QRect& outer, const QSize& minimum);

// The first place of a window of that outer size that has none of its own, beside owner
// (outer edges) on the free area of the screen: to its right, left, below or above, the
// first with room; else where it covers least of keep (the owner's query row), then of
// the owner.
QRect PlaceBeside(const QRect& owner, const QRect& keep, const QSize& size, const QRect& screen);

}  // namespace uvovez::gui
