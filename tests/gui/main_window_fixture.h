// The desktop program's tests share this: a main window on the real Qt widgets (offscreen),
// the engine's loop under Qt's, a scripted desktop, a settings directory of its own.
#pragma once

#include <gtest/gtest.h>

#include "gui/main_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <ostream>
#include <QWindow>

#include "gui/daemon_widget.h"
#include "gui/dialogs.h"
#include "gui/loop_bridge.h"
#include "gui/openbox_session.h"
#include "gui/qt_desktop.h"
#include "gui/request_widget.h"
#include "resources/main_menu.h"
#include "settings/keys.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

// Failures show a rectangle as Qt's position and size.
inline void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace uvovez::gui::testing_support {

using uvovez::testing::FingerPeer;
using uvovez::testing::PeerScript;

// A rectangle as the placements store it: left, top, right and bottom edges.
inline std::string Edges(const QRect& r) {
  return std::to_string(r.left()) + " " + std::to_string(r.top()) + " " + std::to_string(r.left() + r.width()) + " " +
         std::to_string(r.top() + r.height());
}

class MainWindowTest : public ::testing::Test {
 protected:
  void Open() {
    window = std::make_unique<MainWindow>();
    ASSERT_TRUE(window->StartupError().empty());
    window->Start();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void TearDown() override {
    if (window) window->close();
    window.reset();
  }
  // A state that must come: the bound is only for a failure. A window manager frames and
  // places windows in its own time, which on a busy machine under the sanitizers passed 5 s.
  bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }
  // Runs a command that opens a modal dialog of type Dialog; onShown gets the dialog and
  // must close it. Whatever modal window is open after three seconds is closed, so a dialog
  // that comes late or never ends the test in a failure instead of a hang. True when a
  // Dialog came.
  template <typename Dialog>
  bool WithModal(const std::function<void()>& command, const std::function<void(Dialog&)>& onShown) {
    bool shown = false;
    QTimer watch;
    int ticks = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<Dialog*>(modal); dialog != nullptr && !shown) {
        shown = true;
        onShown(*dialog);
      } else if (modal != nullptr && ++ticks > 150) {
        modal->close();
      }
    });
    watch.start(20);
    command();
    return shown;
  }
  void Type(const QString& query) {
    window->QueryBox()->lineEdit()->clear();
    QTest::keyClicks(window->QueryBox()->lineEdit(), query);
  }
  static QString Query(const FingerPeer& peer, const char* user = "joe") {
    return QString("%1@127.0.0.1:%2").arg(user).arg(peer.Port());
  }

  uvovez::testing::Sandbox config;
  uvovez::testing::ScopedConfigDir configDir{config};
  uvovez::testing::ScriptedDesktop desktop;
  platform::EventLoop loop;
  LoopBridge bridge{loop};
  std::unique_ptr<MainWindow> window;
};

// Runs the named tests of this binary on a private X server with openbox, for what needs
// a window manager (the offscreen platform frames every window from the start) or an X
// server.
inline void PassUnderOpenbox(const std::vector<std::string>& tests) {
  testing::Sandbox home;
  OpenboxSession session(home);
  ASSERT_TRUE(session.Error().empty()) << session.Error();
  std::string filter;
  for (const std::string& test : tests) filter += (filter.empty() ? "" : ":") + test;
  std::string output;
  const int status = session.RunTests(filter, {"UVOVEZ_TEST_UNDER_WM=1"}, output);
  EXPECT_EQ(status, 0) << output;
  for (const std::string& test : tests) EXPECT_NE(output.find("[       OK ] " + test), std::string::npos) << output;
}

}  // namespace uvovez::gui::testing_support
