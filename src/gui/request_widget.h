// One request's window in the strip: painted by the request itself, a click cancels it.
#pragma once

#include <QWidget>

#include "client/finger_w.h"

namespace uvovez::gui {

class RequestWidget : public QWidget {
  Q_OBJECT

 public:
  RequestWidget(client::TDoRequest& request, QWidget* parent);
  // The request's window is gone; the object may be deleted any moment now.
  void Detach() { request = nullptr; }
  client::TDoRequest* Request() const { return request; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  client::TDoRequest* request;
};

}  // namespace uvovez::gui
