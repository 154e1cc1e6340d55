// The Watch window on the real widgets: its menu item, its list kept in the settings file,
// rounds on the schedule through the main window's slots against a loopback peer whose
// reply changes, and how a change is told.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

#include "gui/main_window_fixture.h"
#include "gui/watch_window.h"
#include "app/finger_window.h"
#include "net/errors.h"
#include "settings/profile.h"

namespace uvovez::gui {
namespace {

using namespace testing_support;

class WatchTest : public MainWindowTest {
 protected:
  // Opens the main window with the schedule on the test's clock, and the Watch window.
  void OpenWatch() {
    Open();
    Watch().Runner().SetClock([this] { return now; });
    window->MenuAction(resources::kCmWatch)->trigger();
    ASSERT_TRUE(Watch().isVisible());
  }
  WatchWindow& Watch() { return *window->WatchView(); }
  void Add(const QString& query) {
    Watch().QueryEdit()->setText(query);
    QTest::mouseClick(Watch().AddButton(), Qt::LeftButton);
  }
  QString State(const QString& query) {
    QTreeWidgetItem* row = Watch().Row(query.toStdString());
    return row == nullptr ? QString("(no row)") : row->text(2);
  }
  // The state a round or a first look ends in; the schedule has started nothing more.
  bool WaitForState(const QString& query, const QString& state) {
    return WaitFor([&] { return State(query) == state && !Watch().Runner().RoundRunning(); });
  }
  // A whole period on the test's clock, and the window's next look at the schedule.
  void NextPeriod() {
    now += std::int64_t{Watch().Runner().PeriodSeconds()} * 1000;
    QTest::qWait(1100);
  }
  std::optional<std::string> Kept(const std::string& key) {
    return settings::ReadProfileValue(settings::kWatchSection, key, settings::kSettingsFile);
  }

  uvovez::testing::Sandbox state;
  uvovez::testing::ScopedEnvironment stateHome{"XDG_STATE_HOME", state.Path()};
  std::int64_t now = 1'000'000;
};

// The Part's items keep their places: Watch comes after Exit behind a separator, and opens
// a window beside the main one, not a modal dialog.
TEST_F(WatchTest, ItemComesAfterExitAndOpensAModelessWindow) {
  OpenWatch();
  QMenu* main = window->menuBar()->actions().front()->menu();
  ASSERT_NE(main, nullptr);
  const QList<QAction*> items = main->actions();
  const auto exit = items.indexOf(window->MenuAction(resources::kCmExit));
  ASSERT_GE(exit, 0);
  ASSERT_GE(items.size(), exit + 3);
  EXPECT_TRUE(items[exit + 1]->isSeparator());
  EXPECT_EQ(items[exit + 2], window->MenuAction(resources::kCmWatch));
  EXPECT_EQ(items[exit + 2]->text(), "&Watch...");
  EXPECT_EQ(window->ResponseFilesView(), nullptr) << "Watch opened another item's window too";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window->QueryBox()->isEnabled());
}

// A query added is fingered at once through a slot of the main window, listed once, and
// kept in the settings file; each round after it says what became of the reply, and only a
// changed reply is told. A failure, the same failure again and the old reply back after it
// are no change.
TEST_F(WatchTest, EachRoundSaysWhatBecameOfTheReplyAndOnlyAChangeIsTold) {
  FingerPeer peer({"Plan: sleep\r\n"});
  OpenWatch();
  const QString query = Query(peer);
  Add(query);
  Add(query);
  ASSERT_TRUE(WaitForState(query, "first reply")) << State(query).toStdString();
  EXPECT_EQ(Watch().List()->topLevelItemCount(), 1);
  EXPECT_EQ(peer.Accepted(), 1);
  EXPECT_EQ(Kept("QUERY1"), query.toStdString());
  EXPECT_NE(window->ResultView()->toPlainText().indexOf("Plan: sleep"), -1);
  QTest::qWait(1100);
  EXPECT_EQ(peer.Accepted(), 1) << "a round before the period was up";

  const PeerScript sleep{"Plan: sleep\r\n"};
  const PeerScript reset{"", PeerScript::End::Reset};
  const QString failed = QString::fromStdString(app::StatusLine("failed", net::WSAECONNRESET));
  struct Round {
    const char* name;
    PeerScript script;
    QString state;
    bool told;
  };
  const Round rounds[] = {
      {"the same reply", sleep, "unchanged", false},
      {"a reset before any byte", reset, failed, false},
      {"the same failure", reset, failed, false},
      {"the old reply back", sleep, "answers again, unchanged", false},
      {"a new reply", {"Plan: eat\r\n"}, "changed", true},
  };
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
  int accepted = peer.Accepted();
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    peer.SetScript(round.script);
    window->Engine().ShowStatus("before the round", 0);
    NextPeriod();
    // The same state as before is no sign that the round has run.
    ASSERT_TRUE(WaitFor([&] { return peer.Accepted() == accepted + 1; }));
    ++accepted;
    ASSERT_TRUE(WaitForState(query, round.state)) << State(query).toStdString();
    const QString status = window->StatusText()->text();
    EXPECT_EQ(status == query + " changed", round.told) << status.toStdString();
  }

  const QString view = window->ResultView()->toPlainText();
  const auto reply = view.indexOf("Plan: eat");
  const auto removed = view.indexOf("\n-Plan: sleep\n");
  const auto added = view.indexOf("\n+Plan: eat");
  EXPECT_NE(reply, -1) << view.toStdString();
  EXPECT_GT(removed, reply) << view.toStdString();
  EXPECT_GT(added, removed) << view.toStdString();
  EXPECT_NE(view.indexOf("--- " + query + " ("), -1) << view.toStdString();
  // Save to File writes what the engine holds: the reply, not the diff.
  EXPECT_EQ(window->Engine().ResultText().find("+Plan"), std::string::npos);
}

// "Finger now" runs a round off the schedule, and the schedule counts from it.
TEST_F(WatchTest, FingerNowRunsARoundAtOnce) {
  FingerPeer peer({"Plan: sleep\r\n"});
  OpenWatch();
  const QString query = Query(peer);
  Add(query);
  ASSERT_TRUE(WaitForState(query, "first reply"));
  peer.SetScript({"Plan: eat\r\n"});
  QTest::mouseClick(Watch().RoundButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitForState(query, "changed")) << State(query).toStdString();
  EXPECT_EQ(peer.Accepted(), 2);
  EXPECT_EQ(Watch().Runner().UntilNextRound(), std::int64_t{Watch().Runner().PeriodSeconds()} * 1000);
}

// The list and the period outlive the program, and the first round after a start is due at
// once and compares with what the last run kept: a change made while none ran is told.
TEST_F(WatchTest, ListAndPeriodAreKeptAndTheFirstRoundComparesWithTheStore) {
  FingerPeer peer({"Plan: sleep\r\n"});
  FingerPeer other({"other\r\n"});
  OpenWatch();
  const QString query = Query(peer);
  const QString removed = Query(other);
  Add(removed);
  Add(query);
  ASSERT_TRUE(WaitForState(query, "first reply"));
  ASSERT_TRUE(WaitForState(removed, "first reply"));
  Watch().List()->setCurrentItem(Watch().Row(removed.toStdString()));
  QTest::mouseClick(Watch().RemoveButton(), Qt::LeftButton);
  Watch().Period()->setValue(60);
  EXPECT_EQ(Kept("EVERY"), "60");
  window->close();
  window.reset();

  peer.SetScript({"Plan: eat\r\n"});
  Open();
  ASSERT_NE(window->WatchView(), nullptr);
  EXPECT_FALSE(Watch().isVisible());
  EXPECT_EQ(Watch().Period()->value(), 60);
  ASSERT_EQ(Watch().List()->topLevelItemCount(), 1);
  EXPECT_EQ(Watch().List()->topLevelItem(0)->text(0), query);
  ASSERT_TRUE(WaitForState(query, "changed")) << State(query).toStdString();
  EXPECT_EQ(window->StatusText()->text(), query + " changed");
  EXPECT_EQ(other.Accepted(), 1);
}

// Under a window manager the Watch window is a framed window of its own that takes the keys
// when it opens; closed from its frame, the command brings it back with its list. Openbox
// has no system tray, so a change is told on the status line there too. Run under openbox
// by the test below.
TEST_F(WatchTest, WindowTakesTheKeysAndComesBackUnderAWindowManager) {
  if (!qEnvironmentVariableIsSet("UVOVEZ_TEST_UNDER_WM")) GTEST_SKIP() << "run under openbox by WindowManager.*";
  FingerPeer peer({"Plan: sleep\r\n"});
  OpenWatch();
  const auto framed = [](QWidget* w) { return w->frameGeometry().size() != w->geometry().size(); };
  ASSERT_TRUE(WaitFor([&] { return framed(&Watch()) && QApplication::activeWindow() == &Watch(); }));
  EXPECT_EQ(QApplication::focusWidget(), Watch().QueryEdit());
  const QString query = Query(peer);
  QTest::keyClicks(QApplication::focusWidget(), query);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(WaitForState(query, "first reply")) << State(query).toStdString();
  EXPECT_EQ(window->QueryBox()->currentText(), "") << "Enter ran the main window's Go";

  Watch().windowHandle()->close();
  ASSERT_TRUE(WaitFor([&] { return !Watch().isVisible(); }));
  window->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == window.get(); }));
  window->MenuAction(resources::kCmWatch)->trigger();
  ASSERT_TRUE(WaitFor([&] { return Watch().isVisible() && QApplication::activeWindow() == &Watch(); }));
  EXPECT_EQ(Watch().List()->topLevelItemCount(), 1);

  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "openbox has no tray";
  peer.SetScript({"Plan: eat\r\n"});
  QTest::mouseClick(Watch().RoundButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitForState(query, "changed")) << State(query).toStdString();
  EXPECT_EQ(window->StatusText()->text(), query + " changed");
}

// With a system tray on the desktop, a change is told there (Qt draws the message as a
// balloon beside the icon where no notification service runs) and the status line is left
// alone. Run under openbox, with a real tray, by the test below.
TEST_F(WatchTest, ChangeIsToldByTheTrayWhereTheDesktopHasOne) {
  if (!qEnvironmentVariableIsSet("UVOVEZ_TEST_UNDER_WM")) GTEST_SKIP() << "run under openbox by WindowManager.*";
  ChildProcess tray({FindProgram("trayer"), "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                     "64"},
                    {});
  ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer owns no tray";
  FingerPeer peer({"Plan: sleep\r\n"});
  OpenWatch();
  const QString query = Query(peer);
  Add(query);
  ASSERT_TRUE(WaitForState(query, "first reply"));
  window->Engine().ShowStatus("before the round", 0);
  peer.SetScript({"Plan: eat\r\n"});
  QTest::mouseClick(Watch().RoundButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitForState(query, "changed")) << State(query).toStdString();
  const auto balloonSays = [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || QString(top->metaObject()->className()) != "QBalloonTip") continue;
      QStringList texts;
      for (QLabel* label : top->findChildren<QLabel*>()) texts << label->text();
      return texts.contains("uvovez") && texts.contains(query + " changed");
    }
    return false;
  };
  EXPECT_TRUE(WaitFor(balloonSays));
  EXPECT_EQ(window->StatusText()->text(), "before the round");
}

TEST(WindowManager, WatchPassesUnderOpenbox) {
  if (!OpenboxSession::Installed()) GTEST_SKIP() << "needs Xvfb and openbox (Debian packages xvfb and openbox)";
  PassUnderOpenbox({"WatchTest.WindowTakesTheKeysAndComesBackUnderAWindowManager"});
}

TEST(WindowManager, WatchTellsThroughATrayUnderOpenbox) {
  if (!OpenboxSession::Installed() || FindProgram("trayer").empty()) {
    GTEST_SKIP() << "needs Xvfb, openbox and a system tray (Debian packages xvfb, openbox and trayer)";
  }
  PassUnderOpenbox({"WatchTest.ChangeIsToldByTheTrayWhereTheDesktopHasOne"});
}

}  // namespace
}  // namespace uvovez::gui
