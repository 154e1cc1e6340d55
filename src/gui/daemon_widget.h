// The daemon's small window: its caption and one line of status, no close box.
#pragma once

#include <QLabel>
#include <QWidget>

#include "daemon/daemon_window.h"

namespace uvovez::gui {

class DaemonWidget : public QWidget {
  Q_OBJECT

 public:
  DaemonWidget(daemon::TDaemonWindow& daemon, QWidget* mainWindow);
  void Detach() { daemon = nullptr; }
  void Refresh();
  QLabel* Status() const { return status; }

 protected:
  void moveEvent(QMoveEvent* event) override;

 private:
  daemon::TDaemonWindow* daemon;
  QLabel* status;
};

}  // namespace uvovez::gui
