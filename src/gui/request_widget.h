// One request's window in the strip: painted by the request itself, a click cancels it.
#pragma once

#include <QWidget>

#include "app/finger_window.h"
#include "client/finger_w.h"
#include "gui/window_view.h"

namespace uvovez::gui {

class RequestWidget : public QWidget, public WindowView {
  Q_OBJECT

 public:
  // strip holds the rows of the owner's strip of requests.
  RequestWidget(client::TDoRequest& request, const app::TFingerWindow& owner, QWidget* strip);
  client::TDoRequest* Request() const { return request; }

  // WindowView
  QWidget& Widget() override { return *this; }
  // The request's object may be deleted any moment now.
  void Detach() override { request = nullptr; }
  void EngineMoved(const platform::Window& window) override;
  void EngineInvalidated() override { update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  client::TDoRequest* request;
  const app::TFingerWindow* owner;
};

}  // namespace uvovez::gui
