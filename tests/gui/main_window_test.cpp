#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/daemon_widget.h"
#include "gui/dialogs.h"
#include "gui/loop_bridge.h"
#include "gui/request_widget.h"
#include "resources/main_menu.h"
#include "settings/keys.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

namespace uvovez::gui {
namespace {

using testing::FingerPeer;
using testing::PeerScript;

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
  bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }
  void Type(const QString& query) {
    window->QueryBox()->lineEdit()->clear();
    QTest::keyClicks(window->QueryBox()->lineEdit(), query);
  }
  static QString Query(const FingerPeer& peer, const char* user = "joe") {
    return QString("%1@127.0.0.1:%2").arg(user).arg(peer.Port());
  }

  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  testing::ScriptedDesktop desktop;
  platform::EventLoop loop;
  LoopBridge bridge{loop};
  std::unique_ptr<MainWindow> window;
};

// Enter, F9 and the Go button all run the query; the view shows its block.
TEST_F(MainWindowTest, EnterF9AndGoRunTheQuery) {
  FingerPeer peer({"Login: joe\r\n"});
  Open();
  const std::string dashes(50, '-');
  struct Way {
    const char* name;
    std::function<void()> press;
  };
  const Way ways[] = {
      {"Enter", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
      {"keypad Enter", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier); }},
      {"F9", [&] { QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_F9); }},
      {"Go", [&] { QTest::mouseClick(window->GoButton(), Qt::LeftButton); }},
  };
  int runs = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    window->ResultView()->clear();
    Type(Query(peer, way.name));
    way.press();
    ++runs;
    ASSERT_TRUE(WaitFor([&] { return peer.Accepted() == runs && !window->ResultView()->toPlainText().isEmpty(); }));
    EXPECT_EQ(window->ResultView()->toPlainText().toStdString(),
              dashes + "\n" + Query(peer, way.name).toStdString() + "\n" + dashes + "\nLogin: joe\n");
  }
}

TEST_F(MainWindowTest, HistoryHoldsEachQueryOnce) {
  FingerPeer peer({"x"});
  Open();
  for (const char* user : {"a", "b", "a"}) {
    Type(Query(peer, user));
    QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_Return);
  }
  ASSERT_TRUE(WaitFor([&] { return peer.Accepted() == 3; }));
  ASSERT_EQ(window->QueryBox()->count(), 2);
  EXPECT_EQ(window->QueryBox()->itemText(0), Query(peer, "a"));
  EXPECT_EQ(window->QueryBox()->itemText(1), Query(peer, "b"));
}

TEST_F(MainWindowTest, MenuStartsAsTheResourceSays) {
  Open();
  EXPECT_FALSE(window->MenuAction(resources::kCmCancel)->isEnabled());
  EXPECT_FALSE(window->MenuAction(resources::kCmVerbiage)->isEnabled());
  EXPECT_TRUE(window->MenuAction(resources::kCmBatch)->isEnabled());
  EXPECT_FALSE(window->MenuAction(resources::kCmVerbose)->isChecked());
  EXPECT_EQ(window->MenuAction(resources::kCmSaveToFile)->text(), "&Save to File\t^S");
  EXPECT_EQ(window->MenuAction(resources::kCmExit)->text(), "E&xit\t^X");
  EXPECT_EQ(window->StatusText()->text(), "Initialization Successful");
  EXPECT_EQ(window->windowTitle(), "Ro'd Uvovez");

  const QFont font = window->ResultView()->font();
  EXPECT_FALSE(QFontInfo(font).family().isEmpty()) << "no fonts: the view would draw empty boxes";
  const QFontMetrics metrics(font);
  EXPECT_EQ(metrics.horizontalAdvance("iiiiiiiiii"), metrics.horizontalAdvance("WWWWWWWWWW"));
}

TEST_F(MainWindowTest, VerboseSaysDohThenTogglesTheSettingAndItsMark) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nVerbose=5\n");
  Open();
  EXPECT_TRUE(window->MenuAction(resources::kCmVerbose)->isChecked());
  QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_W, Qt::ControlModifier);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Doh!");
  EXPECT_EQ(desktop.boxes[0].caption, "");
  EXPECT_EQ(settings::ReadText({"SETUP", "Verbose", "", 50}), "0");
  EXPECT_FALSE(window->MenuAction(resources::kCmVerbose)->isChecked());
  window->MenuAction(resources::kCmVerbose)->trigger();
  EXPECT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(settings::ReadText({"SETUP", "Verbose", "", 50}), "1");
  EXPECT_TRUE(window->MenuAction(resources::kCmVerbose)->isChecked());
}

// The menu's keys win over the query box's own: Ctrl+V is View Results, not paste, and
// Ctrl+X is Exit, not cut.
TEST_F(MainWindowTest, AcceleratorsWinOverTheQueryBoxKeys) {
  Open();
  Type("abc");
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClick(focused, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(window->QueryBox()->currentText(), "abc");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); }));
  EXPECT_NE(settings::ReadText(settings::kMainWindowRect), "X") << "Exit closed the window, which saved its place";
}

TEST_F(MainWindowTest, RepliesThatAreNotUtf8AreShownByteForCharacter) {
  FingerPeer peer({"caf\xe9 \xc3\xa9t\xc3\xa9"});
  Open();
  Type(Query(peer));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !window->ResultView()->toPlainText().isEmpty(); }));
  EXPECT_TRUE(window->ResultView()->toPlainText().endsWith(QString::fromLatin1("caf\xe9 \xc3\xa9t\xc3\xa9")));
}

TEST_F(MainWindowTest, DaemonWindowAppearsWhenSwitchedOn) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMON=1\nDAEMONPORT=0\nDAEMONADDR=127.0.0.1\n");
  Open();
  DaemonWidget* view = window->DaemonView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), "Ro'd Uvovez Daemon");
  EXPECT_EQ(view->size(), QSize(200, 50));
  EXPECT_FALSE(view->windowFlags() & Qt::WindowCloseButtonHint) << "no close box";
  EXPECT_EQ(view->Status()->text(), "Waiting...");
  ASSERT_NE(window->Engine().Daemon(), nullptr);
  testing::Sandbox files;
  ASSERT_EQ(::chdir(files.Path().c_str()), 0);
  files.WriteFile("default.fng", "hi\n");
  const int port = window->Engine().Daemon()->Port();
  Type(QString("@127.0.0.1:%1").arg(port));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return window->ResultView()->toPlainText().endsWith("hi\n"); }));
  EXPECT_EQ(view->Status()->text(), "Request complete...");
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(MainWindowTest, DaemonThatCannotListenSaysWhyAndTheProgramGoesOn) {
  FingerPeer taken;
  config.WriteFile("DIZOVODA.INI",
                   "[SETUP]\nDAEMON=1\nDAEMONADDR=127.0.0.1\nDAEMONPORT=" + std::to_string(taken.Port()) + "\n");
  Open();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Error 10048");
  EXPECT_TRUE(WaitFor([&] { return window->DaemonView() == nullptr; }));
  EXPECT_EQ(window->StatusText()->text(), "Initialization Successful");
}

TEST_F(MainWindowTest, StripSitsAtTheFootForSixAndTwentyFiveSlots) {
  for (int slotCount : {6, 25}) {
    SCOPED_TRACE(slotCount);
    settings::WriteInt(settings::kMaxSocks, slotCount);
    testing::BlackHole hole;
    Open();
    Type(QString("x@127.0.0.1:%1").arg(hole.Port()));
    QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_Return);
    window->resize(700, 500);
    RequestWidget* view = nullptr;
    QWidget* client = window->ClientArea();
    ASSERT_TRUE(WaitFor([&] {
      view = window->RequestView(0);
      return window->width() == 700 && view != nullptr && view->width() == client->width();
    })) << "client " << client->width() << "x" << client->height() << " engine " << window->Engine().ClientWidth() << "x"
        << window->Engine().ClientHeight() << " view " << (view ? view->width() : -1);
    const int h = window->Engine().LineHeight();
    const int rows = (slotCount + 19) / 20;
    const int bottom = client->height();
    EXPECT_EQ(view->geometry(), QRect(0, bottom - rows * h, client->width(), h));
    EXPECT_EQ(window->ResultView()->geometry().bottom() + 1, bottom - h * (rows + 1)) << "the view leaves the strip's rows";
    window->close();
    window.reset();
  }
}

TEST_F(MainWindowTest, ClosingWritesThePlacementButNotWhenMinimized) {
  Open();
  window->move(120, 80);
  window->resize(500, 360);
  ASSERT_TRUE(WaitFor([&] { return window->width() == 500; }));
  const QRect frame = window->frameGeometry();
  window->close();
  const std::string expected = std::to_string(frame.left()) + " " + std::to_string(frame.top()) + " " +
                               std::to_string(frame.left() + frame.width()) + " " +
                               std::to_string(frame.top() + frame.height());
  EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), expected);
  window.reset();

  Open();
  EXPECT_EQ(window->frameGeometry(), frame) << "restored at the next start";
  settings::WriteText(settings::kMainWindowRect, "1 2 3 4");
  window->showMinimized();
  window->close();
  EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), "1 2 3 4") << "a minimized window writes nothing";
}

TEST_F(MainWindowTest, ConfigurationDialogFillsWritesBoundsAndCancelWritesNothing) {
  ConfigureDialog fresh(nullptr);
  EXPECT_EQ(fresh.windowTitle(), "Ro'd Uvovez Configuration");
  EXPECT_EQ(fresh.Text(resources::kIdTimeout), "20");
  EXPECT_EQ(fresh.Text(resources::kIdTotalTimeout), "90");
  EXPECT_EQ(fresh.Text(resources::kIdMaxSocks), "6");
  EXPECT_EQ(fresh.Text(resources::kIdDelay), "0");
  EXPECT_EQ(fresh.Text(resources::kIdViewer), "write");
  EXPECT_FALSE(fresh.Checked(resources::kIdDaemon));

  // Browse fills the viewer box; Cancel then writes nothing at all.
  desktop.dialogAnswers.push_back("/usr/bin/less");
  QTest::mouseClick(static_cast<QPushButton*>(fresh.Control(resources::kIdBrowse)), Qt::LeftButton);
  EXPECT_EQ(fresh.Text(resources::kIdViewer), "/usr/bin/less");
  ASSERT_EQ(desktop.dialogs.size(), 1u);
  EXPECT_EQ(desktop.dialogs[0].title, "External Viewer");
  EXPECT_EQ(desktop.dialogs[0].filters.at(0).description, "Programs (*.exe)");
  QTest::mouseClick(static_cast<QPushButton*>(fresh.Control(resources::kIdCancel)), Qt::LeftButton);
  EXPECT_FALSE(config.Exists("DIZOVODA.INI"));

  ConfigureDialog bounds(nullptr);
  bounds.SetText(resources::kIdTimeout, "0");
  bounds.SetText(resources::kIdTotalTimeout, "-5");
  bounds.SetText(resources::kIdMaxSocks, "");
  bounds.SetText(resources::kIdDelay, "-3");
  bounds.SetText(resources::kIdViewer, "");
  bounds.SetChecked(resources::kIdDaemon, true);
  QTest::mouseClick(static_cast<QPushButton*>(bounds.Control(resources::kIdOk)), Qt::LeftButton);
  EXPECT_EQ(bounds.result(), QDialog::Accepted);
  EXPECT_EQ(config.ReadFile("DIZOVODA.INI").value_or(""),
            "[SETUP]\nTIMEOUT=1\nTOTALTIMEOUT=1\nDELAY=0\nMAXSOCKS=1\nVIEWER=\nDAEMON=1\nAuto Finger=0\n");
  ConfigureDialog reopened(nullptr);
  EXPECT_EQ(reopened.Text(resources::kIdViewer), "") << "an empty viewer stays empty, not \"write\"";
  EXPECT_TRUE(reopened.Checked(resources::kIdDaemon));
}

// Controls sit where the template puts them, through the dialog font's units.
TEST_F(MainWindowTest, DialogControlsArePlacedInDialogUnits) {
  ConfigureDialog dialog(nullptr);
  QWidget* ok = dialog.Control(resources::kIdOk);
  QWidget* viewer = dialog.Control(resources::kIdViewer);
  EXPECT_EQ(ok->geometry(), dialog.ToPixels(110, 4, 50, 14));
  EXPECT_EQ(viewer->geometry(), dialog.ToPixels(31, 67, 96, 12));
  EXPECT_EQ(dialog.size(), dialog.ToPixels(0, 0, 163, 112).size());
  EXPECT_GT(dialog.ToPixels(0, 0, 4, 8).width(), 2) << "a font was measured";
  EXPECT_EQ(static_cast<QCheckBox*>(dialog.Control(resources::kIdDaemon))->text(),
            "Monstrosity From the Underworld (Daemon)");
}

TEST_F(MainWindowTest, AboutBoxShowsNameVersionIconsAndOk) {
  AboutDialog about(nullptr);
  EXPECT_EQ(about.windowTitle(), "About");
  QStringList texts;
  int icons = 0;
  for (QLabel* label : about.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();
    if (!label->pixmap().isNull()) ++icons;
  }
  EXPECT_TRUE(texts.contains("Ro'd Uvovez"));
  EXPECT_TRUE(texts.contains("Version 0.98"));
  EXPECT_EQ(icons, 2);
  auto* ok = static_cast<QPushButton*>(about.Control(resources::kIdOk));
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST_F(MainWindowTest, AboutCommandRunsTheBoxModally) {
  Open();
  bool shown = false;
  QTimer::singleShot(50, [&] {
    if (auto* about = qobject_cast<AboutDialog*>(QApplication::activeModalWidget())) {
      shown = true;
      about->accept();
    }
  });
  window->MenuAction(resources::kCmAbout)->trigger();
  EXPECT_TRUE(shown);
}

TEST_F(MainWindowTest, ClickingARequestCancelsIt) {
  FingerPeer silent({"", PeerScript::End::Silent});
  Open();
  Type(Query(silent));
  QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 1 && window->RequestView(0) != nullptr; }));
  QTest::mouseClick(window->RequestView(0), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text().endsWith(": cancelled"); }));
  EXPECT_EQ(window->Engine().Request(0), nullptr);
}

}  // namespace
}  // namespace uvovez::gui
