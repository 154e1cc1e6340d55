// uvovez: the desktop program. Takes no arguments.
#include <QApplication>
#include <QMessageBox>

#include "gui/loop_bridge.h"
#include "gui/main_window.h"
#include "gui/qt_desktop.h"
#include "platform/descriptors.h"
#include "platform/event_loop.h"

int main(int argc, char** argv) {
  // With many slots the usual soft limit of 1024 descriptors runs out before the slots do.
  uvovez::platform::RaiseDescriptorLimit();
  QApplication application(argc, argv);
  QApplication::setApplicationName(uvovez::gui::kAppName);
  uvovez::platform::EventLoop loop;
  uvovez::gui::LoopBridge bridge(loop);
  uvovez::gui::QtDesktop desktop;
  uvovez::platform::SetDesktop(&desktop);
  int status = 1;
  {
    uvovez::gui::MainWindow window;
    if (!window.StartupError().empty()) {
      QMessageBox::critical(nullptr, uvovez::gui::kAppName, QString::fromStdString(window.StartupError()));
    } else {
      desktop.SetDialogParent(&window);
      window.Start();
      status = QApplication::exec();
    }
  }
  uvovez::platform::SetDesktop(nullptr);
  return status;
}
