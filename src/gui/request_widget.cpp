#include "gui/request_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "gui/qt_canvas.h"

namespace uvovez::gui {

RequestWidget::RequestWidget(client::TDoRequest& engineRequest, QWidget* parent)
    : QWidget(parent), request(&engineRequest) {
  setAttribute(Qt::WA_OpaquePaintEvent);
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
