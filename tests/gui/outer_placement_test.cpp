#include "gui/outer_placement.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <QWindow>
#include <algorithm>

#include "gui/daemon_widget.h"
#include "gui/main_window_fixture.h"

namespace uvovez::gui {
namespace {

using namespace testing_support;

// The daemon window's first place (it has none stored) used to be the platform's, over
// the query box and Go. Beside the main window where the screen has room, else where it
// covers least of the query row.
TEST(PlaceBeside, BesideWhereThereIsRoomElseOffTheQueryRow) {
  const QRect screen(0, 0, 800, 800);
  const QSize size(204, 54);
  struct Row {
    const char* name;
    QRect owner;
    QRect expected;
  };
  const Row rows[] = {
      {"room on the right", {100, 80, 450, 400}, {550, 80, 204, 54}},
      {"room on the left only", {350, 100, 450, 400}, {146, 100, 204, 54}},
      {"room below only", {0, 0, 800, 500}, {0, 500, 204, 54}},
      {"room above only", {0, 300, 800, 500}, {0, 246, 204, 54}},
      {"no room: the screen's foot, off the query row", {0, 0, 800, 800}, {0, 746, 204, 54}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QRect queryRow(row.owner.left() + 2, row.owner.top() + 24, row.owner.width() - 4, 28);
    const QRect place = PlaceBeside(row.owner, queryRow, size, screen);
    EXPECT_EQ(place, row.expected);
    EXPECT_TRUE(screen.contains(place));
    EXPECT_FALSE(place.intersects(queryRow));
  }
}

QRect QueryRowOnScreen(MainWindow& window) {
  const QRect go(window.GoButton()->mapToGlobal(QPoint(0, 0)), window.GoButton()->size());
  const QRect box(window.QueryBox()->mapToGlobal(QPoint(0, 0)), window.QueryBox()->size());
  return go | box;
}

TEST_F(MainWindowTest, DaemonWindowFirstComesBesideTheMainWindow) {
  struct Row {
    const char* name;
    const char* mainStored;
    QRect daemon;
  };
  // Offscreen frames are 2 pixels wide; its screen is 800 by 800.
  const Row rows[] = {
      {"room on the right", "100 80 550 480", {550, 80, 204, 54}},
      {"room on the left", "300 100 800 500", {96, 100, 204, 54}},
      {"room below", "0 0 700 500", {0, 500, 204, 54}},
      {"the whole screen", "0 0 800 800", {0, 746, 204, 54}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config.WriteFile("DIZOVODA.INI", std::string("[SETUP]\nDAEMON=1\nDAEMONPORT=0\nDAEMONADDR=127.0.0.1\nWindowRect=") +
                                         row.mainStored + "\n");
    loop.ProcessPending();  // a change made behind the program's back is seen from the next pass
    Open();
    ASSERT_NE(window->DaemonView(), nullptr);
    EXPECT_TRUE(window->DaemonView()->isVisible());
    EXPECT_EQ(window->DaemonView()->frameGeometry(), row.daemon);
    EXPECT_FALSE(window->DaemonView()->frameGeometry().intersects(QueryRowOnScreen(*window)));
    // From the user's first click on, the places are the user's.
    QTest::mouseClick(window->QueryBox()->lineEdit(), Qt::LeftButton);
    const QRect main = window->frameGeometry();
    window->move(window->pos() + QPoint(0, 20));
    ASSERT_TRUE(WaitFor([&] { return window->frameGeometry().top() == main.top() + 20; }));
    QTest::qWait(50);  // time for a place it would take after the move
    EXPECT_EQ(window->DaemonView()->frameGeometry(), row.daemon) << "a moved main window no longer takes it along";
    window->close();
    EXPECT_EQ(settings::ReadText(settings::kDaemonWindowRect), Edges(row.daemon)) << "and it is kept from then on";
    window.reset();
  }
}

// Openbox places and frames the main window only after it is shown, and places a tool
// window of its own accord, over the query row when the main window fills the screen; the
// daemon's first place must follow where the main window ends up. Run under openbox by
// the test below.
TEST_F(MainWindowTest, DaemonWindowFirstComesBesideTheMainWindowUnderAWindowManager) {
  if (!qEnvironmentVariableIsSet("UVOVEZ_TEST_UNDER_WM")) GTEST_SKIP() << "run under openbox by WindowManager.*";
  struct Row {
    const char* name;
    const char* mainStored;
    bool roomBeside;
  };
  const Row rows[] = {{"placed by openbox", "X", true}, {"filling the screen", "0 0 1024 768", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config.WriteFile("DIZOVODA.INI", std::string("[SETUP]\nDAEMON=1\nDAEMONPORT=0\nDAEMONADDR=127.0.0.1\nWindowRect=") +
                                         row.mainStored + "\n");
    loop.ProcessPending();  // a change made behind the program's back is seen from the next pass
    Open();
    ASSERT_NE(window->DaemonView(), nullptr);
    DaemonWidget* daemon = window->DaemonView();
    const auto framed = [](QWidget* w) { return w->frameGeometry().size() != w->geometry().size(); };
    const auto placed = [&] {
      const QRect place = daemon->frameGeometry();
      return framed(window.get()) && framed(daemon) && window->screen()->availableGeometry().contains(place) &&
             !place.intersects(QueryRowOnScreen(*window)) && (!row.roomBeside || !place.intersects(window->frameGeometry()));
    };
    const auto where = [&] { return "main at " + Edges(window->frameGeometry()) + ", daemon at " + Edges(daemon->frameGeometry()); };
    EXPECT_TRUE(WaitFor(placed)) << where();
    QTest::qWait(300);
    EXPECT_TRUE(placed()) << "and stays there: " << where();
    window->close();
    window.reset();
  }
}

TEST(WindowManager, FirstPlacesPassUnderOpenbox) {
  if (!OpenboxSession::Installed()) GTEST_SKIP() << "needs Xvfb and openbox (Debian packages xvfb and openbox)";
  PassUnderOpenbox({"MainWindowTest.DaemonWindowFirstComesBesideTheMainWindowUnderAWindowManager"});
}

}  // namespace
}  // namespace uvovez::gui
