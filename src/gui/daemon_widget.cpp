#include "gui/daemon_widget.h"
#include "gui/geometry.h"

#include <QMoveEvent>

namespace uvovez::gui {

DaemonWidget::DaemonWidget(daemon::TDaemonWindow& engineDaemon, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), daemon(&engineDaemon) {
  setWindowTitle(QString::fromUtf8(engineDaemon.Caption().c_str()));
  setFixedSize(200, 50);
  status = new QLabel(this);
  status->setGeometry(0, 0, 200, 50);
  status->setFrameStyle(QFrame::Box | QFrame::Plain);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Refresh();
}

void DaemonWidget::Refresh() {
  if (daemon != nullptr) status->setText(QString::fromLocal8Bit(daemon->StatusText().c_str()));
}

void DaemonWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (daemon == nullptr) return;
  daemon->SyncRect(FromQRect(frameGeometry()));
}

}  // namespace uvovez::gui
