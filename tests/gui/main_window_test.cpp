#include "gui/main_window_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "client/reply_text.h"
#include "gui/daemon_widget.h"
#include "gui/dialogs.h"
#include "gui/fixed_font.h"
#include "gui/loop_bridge.h"
#include "gui/openbox_session.h"
#include "gui/qt_desktop.h"
#include "gui/request_widget.h"
#include "resources/main_menu.h"
#include "settings/keys.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

namespace uvovez::gui {
namespace {

using namespace testing_support;

// Enter, F9 and the Go button all run the query; the view shows its block.
TEST_F(MainWindowTest, EnterF9AndGoRunTheQuery) {
  FingerPeer peer({"Login: joe\r\n"});
  Open();
  const std::string dashes(50, '-');
  // The presses are stored as functions because the focused widget has to be looked up when the
  // key is sent, not when the table is built.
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
  // The peer counts connections over the whole test, so the expected number grows by one with each
  // way: 1 after Enter, 4 after Go.
  int runs = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Without this the text of the way before would satisfy the wait for a non-empty view below.
    // The way's name is part of the query for a like reason: an old block cannot pass for the new
    // one.
    window->ResultView()->clear();
    Type(Query(peer, way.name));
    way.press();
    ++runs;
    ASSERT_TRUE(WaitFor([&] { return peer.Accepted() == runs && !window->ResultView()->toPlainText().isEmpty(); }));
    // The block is a rule of 50 dashes, the query as typed, the rule again, then the reply. The
    // peer sends CR LF, and the view's plain text has a bare line feed in its place.
    EXPECT_EQ(window->ResultView()->toPlainText().toStdString(),
              dashes + "\n" + Query(peer, way.name).toStdString() + "\n" + dashes + "\nLogin: joe\n");
  }
}

// The request holds 254 characters; the box shows where that ends instead of refusing later.
// The box takes what fits a request, counted in the bytes the request is made of.
TEST_F(MainWindowTest, QueryBoxTakesAtMost254Bytes) {
  Open();
  // All 300 characters go in, and the last 46 are expected to be dropped. With one byte per
  // character, characters and bytes agree here; the accented letters below tell the two counts
  // apart.
  Type(QString(300, 'u'));
  EXPECT_EQ(window->QueryBox()->currentText(), QString(254, 'u'));
  EXPECT_EQ(window->Engine().QueryText(), std::string(254, 'u'));
  window->QueryBox()->lineEdit()->clear();
  // One letter goes in at a time, so the limit is met in the middle of the loop: 127 letters make
  // 254 bytes, a 128th would make 256, and the remaining 73 inserts must leave the text alone.
  for (int i = 0; i < 200; ++i) window->QueryBox()->lineEdit()->insert(QString(QChar(0xE9)));  // two bytes each
  EXPECT_EQ(window->QueryBox()->currentText(), QString(127, QChar(0xE9)));
  EXPECT_EQ(window->Engine().QueryText().size(), 254u);
}

// Running a query again must not add a second entry or reorder the list: after a, b, a the box
// still holds a and then b.
TEST_F(MainWindowTest, HistoryHoldsEachQueryOnce) {
  FingerPeer peer({"x"});
  Open();
  for (const char* user : {"a", "b", "a"}) {
    Type(Query(peer, user));
    QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_Return);
  }
  // Three connections prove that the repeated query was really sent, so the two entries counted
  // next come from the history leaving it out and not from a run that never happened.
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

  // Ten narrow and ten wide letters must come out equally wide, which holds only for a fixed-pitch
  // font; columns in a reply would not line up otherwise. The family is checked first, since a
  // platform without fonts could make the widths agree for nothing.
  const QFont font = window->ResultView()->font();
  EXPECT_FALSE(QFontInfo(font).family().isEmpty()) << "no fonts: the view would draw empty boxes";
  const QFontMetrics metrics(font);
  EXPECT_EQ(metrics.horizontalAdvance("iiiiiiiiii"), metrics.horizontalAdvance("WWWWWWWWWW"));
}

// A theme set for its colours alone (qt6ct without a font) can make the desktop's fixed
// font a proportional face, and replies laid out in columns lost them. Run with fontconfig
// told that "monospace" is DejaVu Sans by the test below.
TEST_F(MainWindowTest, ResultViewIsFixedPitchWhenTheDesktopsFixedFontIsNot) {
  if (!qEnvironmentVariableIsSet("UVOVEZ_TEST_PROPORTIONAL_MONOSPACE")) GTEST_SKIP() << "run by DesktopFonts.*";
  const QFont desktop = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  ASSERT_FALSE(IsFixedPitch(desktop)) << "the desktop's fixed font, " << QFontInfo(desktop).family().toStdString()
                                      << ", is proportional here";
  Open();
  const QFont font = window->ResultView()->font();
  EXPECT_FALSE(QFontInfo(font).family().isEmpty());
  const QFontMetrics metrics(font);
  EXPECT_EQ(metrics.horizontalAdvance("iiiiiiiiii"), metrics.horizontalAdvance("WWWWWWWWWW"))
      << QFontInfo(font).family().toStdString();
  EXPECT_EQ(QFontInfo(font).pointSize(), QFontInfo(desktop).pointSize()) << "the desktop's size is kept";
}

TEST(DesktopFonts, ResultViewFallsBackToAFixedPitchFace) {
  testing::Sandbox home;
  home.WriteFile("fonts.conf", R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test name="family"><string>monospace</string></test>
    <edit name="family" mode="assign" binding="strong"><string>DejaVu Sans</string></edit>
  </match>
</fontconfig>
)");
  std::string output;
  const std::string test = "MainWindowTest.ResultViewIsFixedPitchWhenTheDesktopsFixedFontIsNot";
  const int status = RunTestsOfThisBinary(
      test, {"FONTCONFIG_FILE=" + home.PathOf("fonts.conf"), "UVOVEZ_TEST_PROPORTIONAL_MONOSPACE=1"},
      home.PathOf("tests.log"), output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[       OK ] " + test), std::string::npos) << output;
}

TEST_F(MainWindowTest, VerboseSaysDohThenTogglesTheSettingAndItsMark) {
  // 5 stands for any value other than 0 and 1: it must count as on. Switching then writes 0, and
  // switching again writes 1, so the 5 does not come back.
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nVerbose=5\n");
  Open();
  EXPECT_TRUE(window->MenuAction(resources::kCmVerbose)->isChecked());
  QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_W, Qt::ControlModifier);
  // This has to stop the test on failure, because the next lines index the first box.
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Doh!");
  EXPECT_EQ(desktop.boxes[0].caption, "");
  EXPECT_EQ(settings::ReadText({"SETUP", "Verbose", "", 50}), "0");
  EXPECT_FALSE(window->MenuAction(resources::kCmVerbose)->isChecked());
  window->MenuAction(resources::kCmVerbose)->trigger();
  // The box comes up at each switch, off as well as on, whether the key or the menu starts it.
  EXPECT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(settings::ReadText({"SETUP", "Verbose", "", 50}), "1");
  EXPECT_TRUE(window->MenuAction(resources::kCmVerbose)->isChecked());
}

// After Alt+M and one Escape the menu bar kept the keys with no title shown lit: typing
// went nowhere, and Enter ran Go on what the box held before. Keys come as the window
// system gives them, to the window, so the shortcuts and the popup see them first.
TEST_F(MainWindowTest, EscapeFromAMenuGivesTheKeysBackToTheQueryBox) {
  FingerPeer peer({"Login: joe\r\n"});
  Open();
  QWindow* keys = window->windowHandle();
  const QString where = Query(peer, "");
  Type(where);
  QWidget* typing = QApplication::focusWidget();
  ASSERT_TRUE(typing == window->QueryBox() || window->QueryBox()->isAncestorOf(typing));
  for (Qt::Key menu : {Qt::Key_M, Qt::Key_B}) {
    SCOPED_TRACE(menu == Qt::Key_M ? "Alt+M" : "Alt+B");
    QTest::keyClick(keys, menu, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    QTest::keyClick(keys, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == typing; })) << "the keys went back";
  }
  QTest::keyClick(keys, Qt::Key_Home);
  for (Qt::Key key : {Qt::Key_N, Qt::Key_E, Qt::Key_W}) QTest::keyClick(keys, key);
  EXPECT_EQ(window->QueryBox()->currentText().toStdString(), "new" + where.toStdString());
  QTest::keyClick(keys, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !window->ResultView()->toPlainText().isEmpty(); }));
  EXPECT_TRUE(window->ResultView()->toPlainText().contains("\nnew" + where + "\n")) << "Go ran on what was typed";
}

// The menu's keys win over the query box's own: Ctrl+V is View Results, not paste, and
// Ctrl+X is Exit, not cut.
TEST_F(MainWindowTest, AcceleratorsWinOverTheQueryBoxKeys) {
  Open();
  Type("abc");
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClick(focused, Qt::Key_V, Qt::ControlModifier);
  // Unchanged text shows that the query box did not get the key; a paste would have added whatever
  // the clipboard held.
  EXPECT_EQ(window->QueryBox()->currentText(), "abc");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); }));
  EXPECT_NE(settings::ReadText(settings::kMainWindowRect), "X") << "Exit closed the window, which saved its place";
}

// One stray Latin-1 byte used to turn the whole reply into Latin-1, and an ESC showed as an
// empty box.
TEST_F(MainWindowTest, RepliesShowUtf8AsUtf8StrayBytesAsLatin1AndControlsAsCarets) {
  // The byte e9 is followed by a blank, so it cannot begin a UTF-8 sequence and stands for itself
  // in Latin-1. The pairs c3 a9 are complete sequences and become one letter each. Only the ESC
  // turns into a caret form; the rest of its terminal sequence stays as ordinary text.
  FingerPeer peer({"caf\xe9 \xc3\xa9t\xc3\xa9 \x1b[1mbold"});
  Open();
  Type(Query(peer));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !window->ResultView()->toPlainText().isEmpty(); }));
  // Only the end is compared, since the dashes and the query come before the reply in the view.
  EXPECT_TRUE(window->ResultView()->toPlainText().endsWith(QString::fromUtf8("caf\u00e9 \u00e9t\u00e9 ^[[1mbold")))
      << window->ResultView()->toPlainText().toStdString();
}

// A reply cut at MAXREPLY said so only on the status line, which the next completion
// replaces. The view says so too, below the reply; a file saved from it holds the reply.
TEST_F(MainWindowTest, ReplyCutAtMaxReplySaysSoInTheView) {
  settings::WriteInt(settings::kMaxReply, 10);
  FingerPeer longer({"0123456789ABCDEF\r\n"});
  FingerPeer whole({"short"});
  Open();
  Type(Query(longer));
  QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !window->ResultView()->toPlainText().isEmpty(); }));
  const QString shown = window->ResultView()->toPlainText();
  EXPECT_TRUE(shown.endsWith("\n0123456789\n" + QString::fromStdString(client::CutMarker(10)))) << shown.toStdString();
  EXPECT_EQ(window->StatusText()->text(), Query(longer) + ": reply truncated");

  uvovez::testing::Sandbox files;
  desktop.dialogAnswers = {files.PathOf("saved.txt")};
  QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_S, Qt::ControlModifier);
  const std::string saved = files.ReadFile("saved.txt").value_or("");
  EXPECT_TRUE(saved.ends_with("\r\n0123456789")) << saved;
  EXPECT_EQ(saved.find("MAXREPLY"), std::string::npos) << "the note is the view's, not the reply's";

  Type(Query(whole));
  QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return window->ResultView()->toPlainText().endsWith("\nshort"); }));
  EXPECT_FALSE(window->ResultView()->toPlainText().contains("MAXREPLY")) << "a whole reply has no note";
}

// A read-only view used to have no caret, so Ctrl+Home and Ctrl+End went nowhere.
TEST_F(MainWindowTest, ResultViewMovesToItsStartAndEndFromTheKeyboard) {
  Open();
  std::string lines;
  // Enough lines to overflow the view whatever the font's height; the check on the scroll bar's
  // maximum below makes sure, as both jumps would pass unnoticed in a view that cannot scroll.
  for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + "\r\n";
  window->ResultChanged(lines);
  QPlainTextEdit* view = window->ResultView();
  view->setFocus();
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(view->textCursor().atEnd());
  EXPECT_GT(bar->value(), 0);
  // cursorRect() is in viewport coordinates, so this asks whether the caret is in sight, which a
  // non-zero scroll value alone does not prove.
  EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect())) << "scrolled to the end";
  QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(view->textCursor().atStart());
  // The menu's keys still come first there.
  QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); })) << "Ctrl+X is Exit in the view too";
}

TEST_F(MainWindowTest, DaemonWindowAppearsWhenSwitchedOn) {
  // Port 0 lets the system choose a free port, so test runs do not collide; the port in use is
  // read back from the daemon further down.
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMON=1\nDAEMONPORT=0\nDAEMONADDR=127.0.0.1\n");
  Open();
  DaemonWidget* view = window->DaemonView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), "Ro'd Uvovez Daemon");
  EXPECT_EQ(view->size(), QSize(200, 50));
  EXPECT_EQ(view->Status()->text(), "Waiting...");
  // A tool window of the main window stays above it; it asks for no buttons, and a close
  // box that a window manager adds anyway would hide it for good, so the close is refused.
  EXPECT_EQ(view->windowType(), Qt::Tool);
  // The transient parent is what tells the window system to keep the one window above the other,
  // so it is checked on the native window handles and not just through the widget's type.
  EXPECT_EQ(view->windowHandle()->transientParent(), window->windowHandle());
  EXPECT_EQ(view->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint),
            Qt::WindowFlags());
  // close() returns false when the widget refuses the close event, and the window must still be
  // there afterwards.
  EXPECT_FALSE(view->close());
  EXPECT_TRUE(view->isVisible());
  ASSERT_NE(window->Engine().Daemon(), nullptr);
  testing::Sandbox files;
  // The daemon in this same process answers a query without a user name from default.fng, which it
  // finds through the current directory. The directory is process-wide, so the test leaves it
  // again at its end, before the sandbox goes out of scope.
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
  // This peer does nothing but hold its port for the whole test, so that the daemon's attempt to
  // listen on the same address fails.
  FingerPeer taken;
  config.WriteFile("DIZOVODA.INI",
                   "[SETUP]\nDAEMON=1\nDAEMONADDR=127.0.0.1\nDAEMONPORT=" + std::to_string(taken.Port()) + "\n");
  Open();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Error 10048");
  // The daemon's window may go only after Open() has returned, hence the wait; the status text
  // then shows that the start itself was not counted as failed.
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
    EXPECT_EQ(QRect(view->mapTo(client, QPoint(0, 0)), view->size()), QRect(0, bottom - rows * h, client->width(), h));
    EXPECT_EQ(window->ResultView()->geometry().bottom() + 1, bottom - h * (rows + 1)) << "the view leaves the strip's rows";
    window->close();
    window.reset();
  }
}

// With 1024 slots the 52 rows used to share the strip's half of the window as slivers a
// few pixels high that no one could read or hit. They keep their line; the strip scrolls,
// and a request in its last row can be scrolled to and cancelled with a click.
TEST_F(MainWindowTest, StripOfManyRowsScrollsAndKeepsEachRowALineHigh) {
  settings::WriteInt(settings::kMaxSocks, 1024);
  FingerPeer silent({"", PeerScript::End::Silent});
  Open();
  window->resize(640, 480);
  ASSERT_TRUE(WaitFor([&] { return window->Engine().ClientHeight() == window->ClientArea()->height(); }));
  window->Engine().SetBatchActive(true);
  for (int slot : {0, 1023}) ASSERT_EQ(window->Engine().StartQuery(Query(silent, "x").toStdString(), slot), slot);
  ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 2 && window->RequestView(1023) != nullptr; }));
  const int h = window->Engine().LineHeight();
  QScrollArea* strip = window->RequestStrip();
  QWidget* client = window->ClientArea();
  EXPECT_LE(strip->height(), (client->height() - 2 * h) / 2) << "the strip keeps to its half";
  EXPECT_EQ(strip->geometry().bottom(), client->height() - 1);
  ASSERT_TRUE(strip->verticalScrollBar()->isVisible());
  EXPECT_EQ(strip->widget()->width(), strip->viewport()->width()) << "the cells leave the scroll bar its room";
  for (int slot : {0, 1023}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(window->RequestView(slot)->height(), h);
    EXPECT_GE(window->RequestView(slot)->width(), strip->viewport()->width() / 20 - 1);
  }
  RequestWidget* last = window->RequestView(1023);
  strip->verticalScrollBar()->setValue(strip->verticalScrollBar()->maximum());
  const QRect shown(last->mapTo(strip->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(strip->viewport()->rect().contains(shown)) << "scrolled into sight";
  QTest::mouseClick(last, Qt::LeftButton, {}, last->rect().center());
  EXPECT_TRUE(WaitFor([&] { return window->Engine().Request(1023) == nullptr; })) << "the click reached it";
  EXPECT_TRUE(window->StatusText()->text().endsWith(": cancelled"));
  window->Engine().SetBatchActive(false);
}

// Both windows keep their outer edges, frame included (the offscreen frame is 2 pixels
// wide); a placement off the screen, or larger than it, is moved and shrunk onto it.
TEST_F(MainWindowTest, PlacementsAreOuterEdgesFittedOntoTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen, QRect(0, 0, 800, 800)) << "the expected places assume offscreen's screen";
  struct Row {
    const char* name;
    const char* mainStored;
    const char* daemonStored;
    QRect main, daemon;
  };
  // Stored places are left, top, right, bottom; the expected rectangles are left, top, width,
  // height. In the second row the main window is 500 by 400, so it moves to 800 - 500 = 300 and
  // 800 - 400 = 400 with its size kept. In the third it asks for 3100 by 3100 and is cut to the
  // screen's 800 by 800. The daemon's 204 by 54 is its 200 by 50 plus the frame's 2 pixels on each
  // side.
  const Row rows[] = {
      {"on the screen", "100 80 600 480", "300 200 504 254", {100, 80, 500, 400}, {300, 200, 204, 54}},
      {"beyond its far corner", "5000 5000 5500 5400", "9000 -9000 9204 -8946", {300, 400, 500, 400}, {596, 0, 204, 54}},
      {"larger than it", "-100 -100 3000 3000", "-300 700 -96 754", {0, 0, 800, 800}, {0, 700, 204, 54}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config.WriteFile("DIZOVODA.INI", std::string("[SETUP]\nDAEMON=1\nDAEMONPORT=0\nDAEMONADDR=127.0.0.1\nWindowRect=") +
                                         row.mainStored + "\n[Finger Daemon]\nWindowRect=" + row.daemonStored + "\n");
    loop.ProcessPending();  // a change made behind the program's back is seen from the next pass
    Open();
    ASSERT_NE(window->DaemonView(), nullptr);
    EXPECT_EQ(window->frameGeometry(), row.main);
    EXPECT_EQ(window->DaemonView()->frameGeometry(), row.daemon);
    // geometry() leaves the frame out. Were the two equal, there would be no frame, and the checks
    // above could not tell outer edges from the client area.
    EXPECT_NE(window->geometry(), row.main) << "the frame is there";
    window->close();
    // What is written back is the fitted place, not the one read: the second row's 5000 5000 5500
    // 5400 becomes 300 400 800 800.
    EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), Edges(row.main));
    EXPECT_EQ(settings::ReadText(settings::kDaemonWindowRect), Edges(row.daemon));
    window.reset();
  }
}

// From about 360 slots the result view got a negative height, lay over the query box and
// took its clicks; and a window made small enough lost the view altogether.
TEST_F(MainWindowTest, QueryBoxAndSomeResultLinesStayForAnySlotCountAndSize) {
  // At twenty slots a row, 1024 slots ask for 1043 / 20 = 52 rows. Those would fit into 480 pixels
  // only with lines of 9 pixels or less, and then with next to nothing left for the result.
  for (int slotCount : {6, 1024}) {
    settings::WriteInt(settings::kMaxSocks, slotCount);
    Open();
    for (const QSize& size : {QSize(640, 480), QSize(120, 90)}) {
      SCOPED_TRACE(std::to_string(slotCount) + " slots in " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
      window->resize(size);
      // The engine keeps its own copy of the client height, which follows the resize later. The
      // wait compares it with the area's real height and not with the size asked for, so it also
      // ends if the window settles at another size.
      ASSERT_TRUE(WaitFor([&] { return window->Engine().ClientHeight() == window->ClientArea()->height(); }));
      QComboBox* box = window->QueryBox();
      // childAt() returns the innermost widget at the point, which may be the combo box's line
      // edit, so a descendant of the box counts as a hit as well.
      QWidget* hit = window->ClientArea()->childAt(box->geometry().center());
      EXPECT_TRUE(hit == box || box->isAncestorOf(hit)) << "a click on the query box reaches it";
      QPlainTextEdit* view = window->ResultView();
      EXPECT_GE(view->geometry().top(), box->geometry().bottom());
      EXPECT_GE(view->viewport()->height(), 3 * QFontMetrics(view->font()).lineSpacing()) << "three lines of result show";
    }
    window->close();
    window.reset();
  }
}

TEST_F(MainWindowTest, KeyboardLightsThatCannotBeReadAreHidden) {
  Open();
  testing::Sandbox leds;
  leds.WriteFile("input3::capslock/brightness", "1\n");
  leds.WriteFile("input3::numlock/brightness", "0\n");
  window->SetLedDirectory(leds.Path());
  EXPECT_TRUE(window->LockLight(0)->isVisible());
  EXPECT_EQ(window->LockLight(0)->text(), "CAPS");
  EXPECT_TRUE(window->LockLight(1)->isVisible());
  EXPECT_EQ(window->LockLight(1)->text(), "");
  EXPECT_FALSE(window->LockLight(2)->isVisible()) << "no keyboard has a scroll lock light here";
  EXPECT_LE(window->StatusText()->geometry().right(), window->LockLight(0)->geometry().left());
  testing::Sandbox none;
  window->SetLedDirectory(none.Path());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(window->LockLight(i)->isVisible());
  EXPECT_GT(window->StatusText()->width(), window->ClientArea()->width() - 10) << "the text takes their room";
}

TEST_F(MainWindowTest, ClosingWritesThePlacementButNotWhenMinimized) {
  Open();
  window->move(120, 80);
  window->resize(500, 360);
  ASSERT_TRUE(WaitFor([&] { return window->width() == 500; }));
  const QRect frame = window->frameGeometry();
  window->close();
  // The right and bottom edges are left plus width and top plus height, since QRect::right() would
  // be one pixel short. With the offscreen frame of 2 pixels on each side, 500 by 360 at 120, 80
  // is written as 120 80 624 444.
  const std::string expected = std::to_string(frame.left()) + " " + std::to_string(frame.top()) + " " +
                               std::to_string(frame.left() + frame.width()) + " " +
                               std::to_string(frame.top() + frame.height());
  EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), expected);
  window.reset();

  Open();
  EXPECT_EQ(window->frameGeometry(), frame) << "restored at the next start";
  // A value that no real placement would give, so that any write during the minimized close shows.
  settings::WriteText(settings::kMainWindowRect, "1 2 3 4");
  window->showMinimized();
  window->close();
  EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), "1 2 3 4") << "a minimized window writes nothing";
}

TEST_F(MainWindowTest, ClickingARequestCancelsIt) {
  // The peer accepts and then says nothing, which keeps the request open until the click; one that
  // answered could finish first and take its view away.
  FingerPeer silent({"", PeerScript::End::Silent});
  Open();
  Type(Query(silent));
  QTest::keyClick(window->QueryBox()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 1 && window->RequestView(0) != nullptr; }));
  QTest::mouseClick(window->RequestView(0), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text().endsWith(": cancelled"); }));
  // The engine must have given up the slot, not just changed the status text.
  EXPECT_EQ(window->Engine().Request(0), nullptr);
}

// Ctrl+B with the two files chosen runs the file to its end: the menu is busy meanwhile,
// the requests sit in the strip's grid, and the menu is idle again after.
TEST_F(MainWindowTest, BatchCommandRunsToProcessCompleteAndRestoresTheMenu) {
  FingerPeer peer({"ok", PeerScript::End::Silent});
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nSTAGGER=0\n");
  uvovez::testing::Sandbox files;
  files.WriteFile("batch.txt", (Query(peer, "a") + "\n" + Query(peer, "b") + "\n").toStdString());
  // The answers are used up in the order the command asks: the file of queries first, then the
  // file for the output.
  desktop.dialogAnswers = {files.PathOf("batch.txt"), files.PathOf("out.txt")};
  Open();
  QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);
  // Both requests have to be open at once for the grid to be checked. The silent peer holds them
  // there until the test closes the two connections itself.
  ASSERT_TRUE(WaitFor([&] { return peer.Accepted() == 2 && window->RequestView(1) != nullptr; }));
  EXPECT_FALSE(window->MenuAction(resources::kCmBatch)->isEnabled());
  EXPECT_TRUE(window->MenuAction(resources::kCmCancel)->isEnabled());
  EXPECT_EQ(window->QueryBox()->currentText(), Query(peer, "b")) << "the box shows the query started last";
  EXPECT_EQ(window->RequestView(1)->geometry().left(), window->RequestView(0)->geometry().right() + 1)
      << "side by side in the grid";
  peer.Close(peer.LastConnection());
  peer.Close(peer.LastConnection());
  ASSERT_TRUE(WaitFor([&] { return !window->Engine().BatchActive(); }));
  // The menu's Cancel ends a run that is under way.
  files.WriteFile("again.txt", (Query(peer, "c") + "\n").toStdString());
  // Started on the engine directly, which needs no further dialog answers; the menu must still
  // follow, as its Cancel is used next.
  ASSERT_TRUE(window->Engine().StartBatch(files.PathOf("again.txt"), files.PathOf("again.out")));
  window->MenuAction(resources::kCmCancel)->trigger();
  // No wait here: the cancel must have ended the run by the time trigger() returns. The output
  // then holds the abort line alone, as the third query never got a reply.
  EXPECT_FALSE(window->Engine().BatchActive());
  EXPECT_EQ(files.ReadFile("again.out").value_or(""), "\r\nProcess Aborted!\r\n");
  EXPECT_TRUE(window->MenuAction(resources::kCmBatch)->isEnabled());
  EXPECT_FALSE(window->MenuAction(resources::kCmCancel)->isEnabled());
  EXPECT_TRUE(files.ReadFile("out.txt").value_or("").ends_with("\r\nProcess Complete\r\n"));
}

// A window manager frames a window only after it is shown. A placement applied before
// then used to put the client area where the frame belonged, and the daemon window then
// stored that client area: it crept by its title bar. Run under openbox by the test below.
TEST_F(MainWindowTest, OuterEdgesSurviveARestartUnderAWindowManager) {
  if (!qEnvironmentVariableIsSet("UVOVEZ_TEST_UNDER_WM")) GTEST_SKIP() << "run under openbox by WindowManager.*";
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMON=1\nDAEMONPORT=0\nDAEMONADDR=127.0.0.1\n");
  // A frame makes the outer size differ from the client size. The null check matters because the
  // daemon's window may not exist yet.
  const auto framed = [](QWidget* w) { return w != nullptr && w->frameGeometry().size() != w->geometry().size(); };
  Open();
  // Both windows must have their frames before they are moved, or the places recorded below would
  // be those of bare client areas.
  ASSERT_TRUE(WaitFor([&] { return framed(window.get()) && framed(window->DaemonView()); }));
  window->move(40, 60);
  window->DaemonView()->move(500, 300);
  // Under X a move is only a request, which the window manager carries out later, so the places
  // are recorded once both windows have arrived.
  ASSERT_TRUE(WaitFor([&] {
    return window->frameGeometry().topLeft() == QPoint(40, 60) && window->DaemonView()->frameGeometry().topLeft() == QPoint(500, 300);
  }));
  const QRect main = window->frameGeometry();
  const QRect daemon = window->DaemonView()->frameGeometry();
  // Two restarts, because an error the size of the frame adds up: the second pass starts from what
  // the first one stored, and both are held against the original places.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    window->close();
    EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), Edges(main));
    EXPECT_EQ(settings::ReadText(settings::kDaemonWindowRect), Edges(daemon));
    window.reset();
    Open();
    EXPECT_TRUE(WaitFor([&] {
      return window->frameGeometry() == main && window->DaemonView() != nullptr && window->DaemonView()->frameGeometry() == daemon;
    })) << "main at " << Edges(window->frameGeometry()) << ", daemon at "
        << (window->DaemonView() ? Edges(window->DaemonView()->frameGeometry()) : "nowhere");
  }
}

// The lights followed the kernel's LEDs, which are not the session's keyboard on Xvfb,
// VNC or ssh -X: hidden or wrong there. On X they are the server's; here the kernel says
// the opposite of the server throughout. Run under openbox by the test below.
TEST_F(MainWindowTest, LockLightsAreTheXServersWhereThereIsOne) {
  if (!qEnvironmentVariableIsSet("UVOVEZ_TEST_UNDER_WM")) GTEST_SKIP() << "run under openbox by WindowManager.*";
  testing::Sandbox leds;
  leds.WriteFile("input3::capslock/brightness", "1\n");
  Open();
  window->SetLedDirectory(leds.Path());
  const auto shown = [&] {
    std::string lights;
    for (int i = 0; i < 3; ++i) {
      lights += "[" + (window->LockLight(i)->isVisible() ? window->LockLight(i)->text().toStdString() : "hidden") + "]";
    }
    return lights;
  };
  EXPECT_EQ(shown(), "[][][]");
  struct Press {
    const char* key;
    const char* lights;
  };
  const Press presses[] = {
      {"Caps_Lock", "[CAPS][][]"}, {"Num_Lock", "[CAPS][NUM][]"}, {"Caps_Lock", "[][NUM][]"}, {"Num_Lock", "[][][]"}};
  for (const Press& press : presses) {
    SCOPED_TRACE(press.key);
    ChildProcess xdotool({FindProgram("xdotool"), "key", press.key}, {});
    ASSERT_EQ(xdotool.WaitForExit(10000), 0);
    EXPECT_TRUE(WaitFor([&] { return shown() == press.lights; })) << shown();
  }
}

TEST(WindowManager, FramedWindowTestsPassUnderOpenbox) {
  if (!OpenboxSession::Installed()) GTEST_SKIP() << "needs Xvfb and openbox (Debian packages xvfb and openbox)";
  PassUnderOpenbox({"MainWindowTest.OuterEdgesSurviveARestartUnderAWindowManager",
                    "MainWindowTest.DnsDialogOpensAtItsTemplateAndReopensWhereItWasClosed"});
}

TEST(WindowManager, LockLightsPassUnderOpenbox) {
  if (!OpenboxSession::Installed() || FindProgram("xdotool").empty()) {
    GTEST_SKIP() << "needs Xvfb, openbox and xdotool (Debian packages xvfb, openbox and xdotool)";
  }
  PassUnderOpenbox({"MainWindowTest.LockLightsAreTheXServersWhereThereIsOne"});
}

}  // namespace
}  // namespace uvovez::gui
