// The daemon's small window: its caption and one line of status. It stays above the main
// window and cannot be closed: nothing could show it again while the daemon runs.
#pragma once

#include <QLabel>
#include <QWidget>

#include "daemon/daemon_window.h"
#include "gui/outer_placement.h"

namespace uvovez::gui {

class DaemonWidget : public QWidget {
  Q_OBJECT

 public:
  DaemonWidget(daemon::TDaemonWindow& daemon, QWidget* mainWindow);
  void Detach();
  void Refresh();
  QLabel* Status() const { return status; }
  OuterPlacement& Placement() { return *placement; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  daemon::TDaemonWindow* daemon;
  OuterPlacement* placement;
  QLabel* status;
};

}  // namespace uvovez::gui
