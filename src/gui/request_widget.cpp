#include "gui/request_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "gui/geometry.h"
#include "gui/qt_canvas.h"

namespace uvovez::gui {

RequestWidget::RequestWidget(client::TDoRequest& engineRequest, const app::TFingerWindow& engineOwner, QWidget* strip)
    : QWidget(strip), request(&engineRequest), owner(&engineOwner) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The engine places it in the owner's client area; the strip's rows begin at the strip.
void RequestWidget::EngineMoved(const platform::Window& window) {
  const int top = owner->LayoutControls().stripContent.top;
  setGeometry(ToQRect(window.WindowRectInParent()).translated(0, -top));
}

void RequestWidget::paintEvent(QPaintEvent*) {
  if (request == nullptr) return;
  QPainter painter(this);
  // The request draws its border and text; the face under them is ours to lay.
  painter.fillRect(rect(), palette().color(QPalette::Button));
  QtCanvas canvas(painter, palette());
  request->Paint(canvas);
}

void RequestWidget::mousePressEvent(QMouseEvent* event) {
  if (request != nullptr && event->button() == Qt::LeftButton) {
    request->HandleMessage(platform::WM_LBUTTONDOWN, 0, 0);
  }
}

}  // namespace uvovez::gui
