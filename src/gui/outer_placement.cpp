#include "gui/outer_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>
#include <vector>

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

namespace {

// Moved, not shrunk, onto the screen; a window larger than the screen keeps its top left.
QRect PushedOnto(const QRect& place, const QRect& screen) {
  const int left = std::max(screen.left(), std::min(place.left(), screen.left() + screen.width() - place.width()));
  const int top = std::max(screen.top(), std::min(place.top(), screen.top() + screen.height() - place.height()));
  return {QPoint(left, top), place.size()};
}

qint64 Covered(const QRect& a, const QRect& b) {
  const QRect common = a & b;
  return qint64{common.width()} * common.height();
}

}  // namespace

QRect PlaceBeside(const QRect& owner, const QRect& keep, const QSize& size, const QRect& screen) {
  const QPoint beside[] = {
      {owner.left() + owner.width(), owner.top()},
      {owner.left() - size.width(), owner.top()},
      {owner.left(), owner.top() + owner.height()},
      {owner.left(), owner.top() - size.height()},
  };
  for (const QPoint& corner : beside) {
    if (screen.contains(QRect(corner, size))) return {corner, size};
  }
  // No room beside it: the same places pushed onto the screen, and the screen's corners.
  std::vector<QRect> places;
  for (const QPoint& corner : beside) places.push_back(PushedOnto(QRect(corner, size), screen));
  const int right = screen.left() + screen.width() - size.width();
  const int bottom = screen.top() + screen.height() - size.height();
  for (const QPoint& corner : {QPoint(right, bottom), QPoint(screen.left(), bottom), QPoint(right, screen.top()), screen.topLeft()}) {
    places.emplace_back(corner, size);
  }
  const auto cost = [&](const QRect& place) { return std::pair(Covered(place, keep), Covered(place, owner)); };
  return *std::min_element(places.begin(), places.end(), [&](const QRect& a, const QRect& b) { return cost(a) < cost(b); });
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
