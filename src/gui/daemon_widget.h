// The daemon's small window: its caption and one line of status. It stays above the main
// window and cannot be closed: nothing could show it again while the daemon runs.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

#include "daemon/daemon_window.h"
#include "gui/outer_placement.h"
#include "gui/window_view.h"

namespace uvovez::gui {

class DaemonWidget : public QWidget, public WindowView {
  Q_OBJECT

 public:
  DaemonWidget(daemon::TDaemonWindow& daemon, QWidget* mainWindow);
  void Refresh();
  QLabel* Status() const { return status; }
  OuterPlacement& Placement() { return *placement; }

  // Shows it, with no place of its own, beside the main window and off its query row
  // (queryRow gives where that is on the screen), which it must not cover. A window
  // manager places and frames the main window only once it is shown, and may move and
  // resize it more than once on the way, so this follows the main window until the
  // user's first key or click.
  void ShowBeside(std::function<QRect()> queryRow);

  // WindowView
  QWidget& Widget() override { return *this; }
  void Detach() override;
  void EngineMoved(const platform::Window& window) override;
  // This window has its own place only once the engine's set-up is done.
  void EngineShown() override;
  void EngineInvalidated() override { Refresh(); }
  void SyncPlacement() override { placement->Sync(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceBesideMain();
  void StopFollowing();

  daemon::TDaemonWindow* daemon;
  OuterPlacement* placement;
  QLabel* status;
  std::function<QRect()> queryRow;
  bool following = false;
  bool placeQueued = false;
};

}  // namespace uvovez::gui
