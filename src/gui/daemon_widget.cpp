#include "gui/daemon_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "gui/geometry.h"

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

void DaemonWidget::EngineMoved(const platform::Window& window) { placement->Apply(ToQRect(window.GetWindowRect())); }

void DaemonWidget::EngineShown() {
  if (daemon != nullptr && daemon->PlacementRestored()) show();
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

void DaemonWidget::ShowBeside(std::function<QRect()> row) {
  queryRow = std::move(row);
  following = true;
  QWidget* main = parentWidget();
  main->installEventFilter(this);
  installEventFilter(this);
  if (QWindow* native = main->windowHandle()) native->installEventFilter(this);
  qApp->installEventFilter(this);
  PlaceBesideMain();
  if (QWindow* native = windowHandle()) native->installEventFilter(this);
}

void DaemonWidget::PlaceBesideMain() {
  placeQueued = false;
  QWidget* main = parentWidget();
  if (!following || main == nullptr) return;
  const QRect place = PlaceBeside(main->frameGeometry(), queryRow(), frameGeometry().size(), main->screen()->availableGeometry());
  if (!isVisible()) {
    // Asked for there when it is mapped, not moved there after.
    move(place.topLeft());
    show();
  }
  placement->Apply(place);
}

void DaemonWidget::StopFollowing() {
  following = false;
  qApp->removeEventFilter(this);
}

bool DaemonWidget::eventFilter(QObject* watched, QEvent* event) {
  if (!following) return QWidget::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  // The places are the user's from the first key or click on: the window manager has
  // placed and framed both windows by then.
  if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
    StopFollowing();
    return QWidget::eventFilter(watched, event);
  }
  const bool moved = type == QEvent::Move || type == QEvent::Resize || type == QEvent::Expose || type == QEvent::Show;
  // This window's own moves count only until it has its frame: after that they are the
  // window manager's or the user's, and asking again could go back and forth for ever.
  const bool mine = watched == this || watched == windowHandle();
  const bool framed = windowHandle() != nullptr && windowHandle()->isExposed() && !placement->Waiting();
  if (moved && !placeQueued && (!mine || !framed)) {
    placeQueued = true;
    // Not from inside the event: the move makes events of its own.
    QTimer::singleShot(0, this, &DaemonWidget::PlaceBesideMain);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace uvovez::gui
