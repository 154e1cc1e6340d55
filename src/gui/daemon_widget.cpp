#include "gui/daemon_widget.h"

#include <QCloseEvent>

namespace uvovez::gui {

// A tool window of the main window is kept above it. It asks for a title bar and no
// buttons; a window manager that adds a close box anyway finds the close refused.
DaemonWidget::DaemonWidget(daemon::TDaemonWindow& engineDaemon, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      daemon(&engineDaemon),
      placement(new OuterPlacement(this, &engineDaemon)) {
  setWindowTitle(QString::fromUtf8(engineDaemon.Caption().c_str()));
  setFixedSize(200, 50);
  status = new QLabel(this);
  status->setGeometry(0, 0, 200, 50);
  status->setFrameStyle(QFrame::Box | QFrame::Plain);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Refresh();
}

void DaemonWidget::Detach() {
  daemon = nullptr;
  placement->Detach();
}

void DaemonWidget::Refresh() {
  if (daemon != nullptr) status->setText(QString::fromLocal8Bit(daemon->StatusText().c_str()));
}

void DaemonWidget::closeEvent(QCloseEvent* event) {
  if (daemon != nullptr) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace uvovez::gui
