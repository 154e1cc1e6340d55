#include "gui/outer_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "gui/geometry.h"

namespace uvovez::gui {

QRect FitOntoScreen(const QRect& outer, const QSize& minimum) {
  QScreen* best = QGuiApplication::primaryScreen();
  qint64 bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->availableGeometry() & outer;
    const qint64 area = qint64{common.width()} * common.height();
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  if (best == nullptr) return outer;
  const QRect room = best->availableGeometry();
  const QSize size = outer.size().expandedTo(minimum).boundedTo(room.size()).expandedTo(QSize(1, 1));
  const int left = std::clamp(outer.left(), room.left(), room.left() + room.width() - size.width());
  const int top = std::clamp(outer.top(), room.top(), room.top() + room.height() - size.height());
  return {QPoint(left, top), size};
}

OuterPlacement::OuterPlacement(QWidget* placed, platform::Window* engineWindow)
    : QObject(placed), window(placed), engine(engineWindow) {
  window->installEventFilter(this);
}

QSize OuterPlacement::Frame() const { return window->frameGeometry().size() - window->geometry().size(); }

void OuterPlacement::Apply(const QRect& requested) {
  // The native window exists once shown; its first exposure tells whether a frame came.
  if (QWindow* native = window->windowHandle()) native->installEventFilter(this);
  const QSize frame = Frame();
  const QRect outer = FitOntoScreen(requested, window->minimumSize() + frame);
  pending = frame.isEmpty() ? std::optional<QRect>(outer) : std::nullopt;
  if (window->frameGeometry() != outer) {
    window->move(outer.topLeft());
    window->resize((outer.size() - frame).expandedTo(QSize(1, 1)));
  }
  Sync();
}

void OuterPlacement::Sync() {
  if (engine == nullptr || window->isMinimized()) return;
  // Until the frame is known the window is where it was asked to be.
  const bool framed = !Frame().isEmpty();
  engine->SyncRect(FromQRect(pending && !framed ? *pending : window->frameGeometry()));
}

bool OuterPlacement::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Expose) return false;
  if (pending && !Frame().isEmpty()) {
    // Not from inside the window's own event: the move makes events of its own.
    QTimer::singleShot(0, this, [this] {
      if (pending && !Frame().isEmpty()) Apply(*pending);
    });
  } else if (pending && type == QEvent::Expose && window->isVisible()) {
    // Shown and still without a frame: there is none, and the client area is the window.
    pending.reset();
  }
  if (watched == window && type != QEvent::Expose) Sync();
  return false;
}

}  // namespace uvovez::gui
