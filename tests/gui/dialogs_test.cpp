/*
 * Exercises the configuration, About and DNS Lookup dialogs as a user would, by clicking and
 * typing into controls found by their template ids, then checks what the dialogs show and what
 * reaches the settings file. The fixture supplies the settings directory, the scripted desktop and
 * the main window, so a dialog built later in a test sees what an earlier one stored. Modal
 * dialogs block the code that opens them and are therefore driven from timers; the modeless DNS
 * dialog is polled with WaitFor. Tests that need real window frames look at UVOVEZ_TEST_UNDER_WM,
 * which is set when this binary runs again under openbox.
 */
#include "gui/main_window_fixture.h"

#include <QGroupBox>

#include "gui/dns_widget.h"
#include "support/dns_server.h"
#include "gui/x_window.h"

#include <gtest/gtest.h>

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

namespace uvovez::gui {
namespace {

using namespace testing_support;

// Three dialogs follow one another over the same settings: the first finds no file and shows the
// defaults, the second stores out-of-range input with OK, and the third reads back what the second
// wrote.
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
  EXPECT_EQ(desktop.dialogs[0].filters.at(0).description, "Programs");
  QTest::mouseClick(static_cast<QPushButton*>(fresh.Control(resources::kIdCancel)), Qt::LeftButton);
  // The file's absence also shows that filling the boxes with defaults stores nothing.
  EXPECT_FALSE(config.Exists("DIZOVODA.INI"));

  // Low or empty numbers are raised to a minimum when OK is clicked: 0, -5 and an empty box become
  // 1 for the two timeouts and the socket count, while a delay of -3 becomes 0.
  ConfigureDialog bounds(nullptr);
  bounds.SetText(resources::kIdTimeout, "0");
  bounds.SetText(resources::kIdTotalTimeout, "-5");
  bounds.SetText(resources::kIdMaxSocks, "");
  bounds.SetText(resources::kIdDelay, "-3");
  bounds.SetText(resources::kIdViewer, "");
  bounds.SetChecked(resources::kIdDaemon, true);
  QTest::mouseClick(static_cast<QPushButton*>(bounds.Control(resources::kIdOk)), Qt::LeftButton);
  EXPECT_EQ(bounds.result(), QDialog::Accepted);
  // The whole file is compared, so the order of the keys counts too, as does the Auto Finger line,
  // which is written although the test touches no such control.
  EXPECT_EQ(config.ReadFile("DIZOVODA.INI").value_or(""),
            "[SETUP]\nTIMEOUT=1\nTOTALTIMEOUT=1\nDELAY=0\nMAXSOCKS=1\nVIEWER=\nDAEMON=1\nAuto Finger=0\n");
  ConfigureDialog reopened(nullptr);
  // A VIEWER key that is present but empty differs from a missing one, which gave "write" in the
  // first dialog.
  EXPECT_EQ(reopened.Text(resources::kIdViewer), "") << "an empty viewer stays empty, not \"write\"";
  EXPECT_TRUE(reopened.Checked(resources::kIdDaemon));
}

// Controls sit where the template puts them, through the dialog font's units.
TEST_F(MainWindowTest, DialogControlsArePlacedInDialogUnits) {
  // The dialog is never shown: the positions are already final once the constructor returns.
  ConfigureDialog dialog(nullptr);
  QWidget* ok = dialog.Control(resources::kIdOk);
  QWidget* viewer = dialog.Control(resources::kIdViewer);
  EXPECT_EQ(ok->geometry(), dialog.ToPixels(110, 4, 50, 14));
  EXPECT_EQ(viewer->geometry(), dialog.ToPixels(31, 67, 96, 12));
  EXPECT_EQ(dialog.size(), dialog.ToPixels(0, 0, 163, 112).size());
  // Four horizontal dialog units make one average character width, so a result of a pixel or two
  // would mean that no usable font stood behind the conversion.
  EXPECT_GT(dialog.ToPixels(0, 0, 4, 8).width(), 2) << "a font was measured";
  EXPECT_EQ(static_cast<QCheckBox*>(dialog.Control(resources::kIdDaemon))->text(),
            "Monstrosity From the Underworld (Daemon)");
}

// Programs here have no ".exe": the only filter offered used to list nothing.
TEST_F(MainWindowTest, BrowseListsTheFoldersProgramsOrAllItsFiles) {
  testing::Sandbox folder;
  folder.WriteFile("viewer", "#!/bin/sh\n");
  // The execute bit is what sets viewer apart from notes.txt; neither name says that it is a
  // program.
  ASSERT_EQ(::chmod(folder.PathOf("viewer").c_str(), 0755), 0);
  folder.WriteFile("notes.txt", "");
  // This file is there to create the folder tools. It is not executable itself, yet its folder
  // must still be listed under Programs.
  folder.WriteFile("tools/more", "");
  // Browse starts in the working directory, so this decides which folder the dialog lists.
  ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
  QtDesktop real;
  // The fixture's scripted desktop would answer without opening a file dialog. The pointer refers
  // to a local, so the fixture's desktop is put back below before the test can return; for that
  // reason no ASSERT stands in between.
  platform::SetDesktop(&real);
  ConfigureDialog configure(nullptr);
  QStringList filters, programs, everything;
  // The click on Browse does not return until the file dialog closes, so the steps are queued
  // first and run inside the dialog's own event loop. They only collect results; the checks come
  // after the click.
  QTimer::singleShot(0, [&] {
    QFileDialog* files = nullptr;
    (void)QTest::qWaitFor([&] { return (files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr; });
    if (files == nullptr) return;
    // These are the object names inside Qt's own file dialog. If either is missing, the dialog is
    // rejected so that the click can return and the empty lists fail the checks.
    auto* view = files->findChild<QListView*>("listView");
    auto* types = files->findChild<QComboBox*>("fileTypeCombo");
    if (view == nullptr || types == nullptr) return files->reject();
    // Reads the rows below the view's root, which is what remains after filtering, and sorts them
    // so that the order on screen does not matter.
    const auto listed = [view] {
      QStringList names;
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
      }
      names.sort();
      return names;
    };
    // The folder is read in the background, so a name that must appear is awaited before the list
    // is taken. A timeout is ignored here because the comparison at the end then shows what was
    // listed.
    for (int i = 0; i < types->count(); ++i) filters << types->itemText(i);
    (void)QTest::qWaitFor([&] { return listed().contains("viewer"); }, 5000);
    programs = listed();
    // A key press moves from Programs to All files as a user's choice does, with the activated
    // signal that setCurrentIndex would not send.
    QTest::keyClick(types, Qt::Key_Down);
    (void)QTest::qWaitFor([&] { return listed().contains("notes.txt"); }, 5000);
    everything = listed();
    if (auto* name = files->findChild<QLineEdit*>("fileNameEdit")) {
      QTest::keyClicks(name, "viewer");
      QTest::keyClick(name, Qt::Key_Return);
    }
    // If Return did not accept the name, the dialog is still open and would keep the click waiting
    // forever.
    if (files->isVisible()) files->reject();
  });
  QTest::mouseClick(static_cast<QPushButton*>(configure.Control(resources::kIdBrowse)), Qt::LeftButton);
  platform::SetDesktop(&desktop);
  // Leaves the sandbox folder so that later tests do not run inside it.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(filters.join(", ").toStdString(), "Programs, All files");
  EXPECT_EQ(programs.join(", ").toStdString(), "tools, viewer") << "programs, and the folders that lead to others";
  EXPECT_EQ(everything.join(", ").toStdString(), "notes.txt, tools, viewer");
  EXPECT_EQ(configure.Text(resources::kIdViewer).toStdString(), folder.PathOf("viewer"));
}

// The number boxes used to show three digits: 32767 read ":767".
TEST_F(MainWindowTest, NumberBoxesShowFiveDigitsAndASignAndNoControlsOverlap) {
  ConfigureDialog dialog(nullptr);
  for (int id : {resources::kIdTimeout, resources::kIdTotalTimeout, resources::kIdMaxSocks, resources::kIdDelay}) {
    SCOPED_TRACE(id);
    auto* box = qobject_cast<QLineEdit*>(dialog.Control(id));
    ASSERT_NE(box, nullptr);
    // The longest text a 16-bit number can need: a sign and five digits.
    box->setText("-32768");
    // The cursor goes to the start and then to the end, without selecting. If the text were wider
    // than the box, the second move would scroll it and the two pictures would differ.
    box->home(false);
    const QImage start = box->grab().toImage();
    box->end(false);
    EXPECT_EQ(box->grab().toImage(), start) << "the text did not scroll to show its end";
  }
  // Direct children only, because a control's inner widgets naturally lie within it.
  const QList<QWidget*> controls = dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* one : controls) {
    for (QWidget* other : controls) {
      // Controls that merely touch do not intersect. An overlapping pair is met in both orders and
      // so reported twice.
      if (one != other && one->geometry().intersects(other->geometry())) {
        ADD_FAILURE() << one->metaObject()->className() << " " << one->property("text").toString().toStdString()
                      << " overlaps " << other->metaObject()->className() << " "
                      << other->property("text").toString().toStdString();
      }
    }
  }
}

TEST_F(MainWindowTest, AboutBoxShowsNameVersionIconsAndOk) {
  AboutDialog about(nullptr);
  EXPECT_EQ(about.windowTitle(), "About");
  QStringList texts;
  int icons = 0;
  for (QLabel* label : about.findChildren<QLabel*>()) {
    // A label showing a picture has no text, so texts and icons are gathered separately from the
    // same labels.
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

// The menu's About and Configure open their dialogs modally.
TEST_F(MainWindowTest, AboutAndConfigureCommandsRunTheirDialogsModally) {
  Open();
  // trigger() returns only after the dialog closes, so WithModal closes it from a timer. It finds
  // the dialog as the active modal widget, which makes its true result proof of modality as well.
  EXPECT_TRUE(WithModal<AboutDialog>([&] { window->MenuAction(resources::kCmAbout)->trigger(); },
                                     [](AboutDialog& about) { about.accept(); }));
  EXPECT_TRUE(WithModal<ConfigureDialog>([&] { window->MenuAction(resources::kCmConfigure)->trigger(); },
                                         [](ConfigureDialog& configure) {
                                           configure.SetText(resources::kIdDelay, "7");
                                           QTest::mouseClick(static_cast<QPushButton*>(configure.Control(resources::kIdOk)),
                                                             Qt::LeftButton);
                                         }));
  EXPECT_EQ(settings::ReadInt(settings::kDelay), 7);
}

// DNS Lookup opens one modeless dialog from its template; typing a range and Go runs it
// against our server, box 113 showing the last answer; the command again brings the same
// dialog forward.
TEST_F(MainWindowTest, DnsLookupDialogRunsARange) {
  uvovez::testing::DnsServer dns("127.0.1.250 alpha.test\n127.0.1.252 gamma.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  // Stored before the window opens, so that the lookups go to this server instead of the machine's
  // own.
  settings::WriteText(settings::kDnsServer, dns.Address());
  uvovez::testing::Sandbox files;
  Open();
  window->MenuAction(resources::kCmDnsLookup)->trigger();
  DnsDialogWidget* dialog = window->DnsView();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "DNS Lookup");
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->Control(113)->geometry(), dialog->ToPixels(6, 111, 80, 12));
  EXPECT_EQ(dialog->findChild<QGroupBox*>()->title(), "Range");
  bool arrows = false;
  for (QLabel* label : dialog->findChildren<QLabel*>()) arrows |= label->text() == "/\\ Start /\\      \\/ End \\/";
  EXPECT_TRUE(arrows);
  const char* octets[8] = {"127", "0", "1", "250", "127", "0", "1", "252"};
  // Boxes 102 to 105 take the start address and 106 to 109 the end: box 0 puts 127 in 102, box 7
  // puts 252 in 109.
  for (int box = 0; box < 8; ++box) QTest::keyClicks(static_cast<QLineEdit*>(dialog->Control(102 + box)), octets[box]);
  QTest::keyClicks(static_cast<QLineEdit*>(dialog->Control(110)), files.PathOf("out.txt").c_str());
  QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(1)), Qt::LeftButton);
  // The lookups run in the event loop after the click returns, so the output file is read only
  // once the engine reports the run over.
  ASSERT_TRUE(WaitFor([&] { return !window->Engine().DnsDialog()->Running(); }));
  // One line per address, both ends included; the failure at 251 is recorded and the run goes on
  // to 252.
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "127.0.1.250: alpha.test\r\n127.0.1.251: Error 11001\r\n127.0.1.252: gamma.test\r\n");
  EXPECT_EQ(dialog->Text(112), "127.0.1.252");
  EXPECT_EQ(dialog->Text(113), "gamma.test");
  EXPECT_TRUE(window->isEnabled()) << "modeless";

  window->MenuAction(resources::kCmDnsLookup)->trigger();
  EXPECT_EQ(window->DnsView(), dialog) << "one dialog at most";
  QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(2)), Qt::LeftButton);
  // The view becomes null some time after the click, and the old dialog pointer is not used from
  // here on.
  ASSERT_TRUE(WaitFor([&] { return window->DnsView() == nullptr; }));
  window->MenuAction(resources::kCmDnsLookup)->trigger();
  ASSERT_NE(window->DnsView(), nullptr);
  EXPECT_EQ(window->DnsView()->Text(102), "") << "a new window starts empty";
}

// The DNS Lookup dialog opens first where its template puts it, 90,26 dialog units from the
// main window's client area, and then where it was closed, by its outer edges as the main
// window keeps its own. It used to open centred on the main window, store its inner corner
// at the first close, and come back a title bar lower. Run under openbox too (below).
TEST_F(MainWindowTest, DnsDialogOpensAtItsTemplateAndReopensWhereItWasClosed) {
  // Offscreen this is true at once. Under a window manager the frame arrives later, and until then
  // the outer and inner sizes are equal and the outer position means nothing.
  const auto framed = [](QWidget* w) {
    return !qEnvironmentVariableIsSet("UVOVEZ_TEST_UNDER_WM") || w->frameGeometry().size() != w->geometry().size();
  };
  Open();
  ASSERT_TRUE(WaitFor([&] { return framed(window.get()); }));
  const auto open = [&] {
    window->MenuAction(resources::kCmDnsLookup)->trigger();
    return window->DnsView();
  };
  DnsDialogWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  // Only the corner matters, hence the zero width and height.
  const QPoint templated = window->ClientArea()->mapToGlobal(QPoint(0, 0)) + dialog->ToPixels(90, 26, 0, 0).topLeft();
  EXPECT_TRUE(WaitFor([&] { return framed(dialog) && dialog->frameGeometry().topLeft() == templated; }))
      << "at " << Edges(dialog->frameGeometry()) << ", not at " << templated.x() << " " << templated.y();
  QPoint where = dialog->frameGeometry().topLeft();
  // The first two rounds reopen the dialog untouched, so a shift of one title bar per close would
  // show; the third moves it first, to prove that a new place is kept.
  for (int reopen = 1; reopen <= 3; ++reopen) {
    SCOPED_TRACE(reopen);
    if (reopen == 3) {
      dialog->move(where + QPoint(37, 23));  // by the user, frame and all
      ASSERT_TRUE(WaitFor([&] { return dialog->frameGeometry().topLeft() == where + QPoint(37, 23); }));
      where = dialog->frameGeometry().topLeft();
    }
    QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(2)), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window->DnsView() == nullptr; }));
    // Only the left and top edges are stored, the size being fixed: a frame at 120,80 gives "120
    // 80".
    EXPECT_EQ(settings::ReadText(settings::kDnsWindowRect),
              std::to_string(where.x()) + " " + std::to_string(where.y()));
    // Closing ended the previous dialog, so the pointer has to be fetched again.
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(WaitFor([&] { return framed(dialog) && dialog->frameGeometry().topLeft() == where; }))
        << "at " << Edges(dialog->frameGeometry());
  }
}

// The configuration and DNS dialogs are forms of fixed size: a maximize or full screen
// (from a window manager, a pager or a key binding) used to stretch them, controls in one
// corner. Offscreen, the window state is set as such a command sets it.
TEST_F(MainWindowTest, FixedFormsTakeBackAMaximizeOrFullScreen) {
  Open();
  window->MenuAction(resources::kCmDnsLookup)->trigger();
  ASSERT_NE(window->DnsView(), nullptr);
  ConfigureDialog configure(window.get());
  // Shown rather than executed, so the test keeps control while the dialog is open.
  configure.show();
  for (QDialog* form : std::initializer_list<QDialog*>{window->DnsView(), &configure}) {
    SCOPED_TRACE(form->windowTitle().toStdString());
    const QSize fixed = form->size();
    // Equal minimum and maximum sizes are what make the form fixed for Qt and for a window
    // manager.
    EXPECT_EQ(form->minimumSize(), fixed);
    EXPECT_EQ(form->maximumSize(), fixed);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    for (Qt::WindowState larger : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
      form->setWindowState(larger);
      // State and size are awaited together, since either could return without the other. The next
      // state is set after this one has been taken back.
      EXPECT_TRUE(WaitFor([&] { return form->windowState() == Qt::WindowNoState && form->size() == fixed; }))
          << "state " << form->windowState() << ", " << form->width() << "x" << form->height();
    }
  }
}

// Openbox lets no dialog of fixed size be resized or maximized, but makes any full screen
// when asked. Run under openbox by the test below.
TEST_F(MainWindowTest, FixedFormsStayTheirSizeUnderAWindowManager) {
  if (!qEnvironmentVariableIsSet("UVOVEZ_TEST_UNDER_WM")) GTEST_SKIP() << "run under openbox by WindowManager.*";
  Open();
  window->MenuAction(resources::kCmDnsLookup)->trigger();
  ASSERT_NE(window->DnsView(), nullptr);
  ConfigureDialog configure(window.get());
  configure.show();
  for (QDialog* form : std::initializer_list<QDialog*>{window->DnsView(), &configure}) {
    SCOPED_TRACE(form->windowTitle().toStdString());
    // Waits for the frame, the sign that openbox has taken the window on.
    ASSERT_TRUE(WaitFor([&] { return form->frameGeometry().size() != form->size(); })) << "framed";
    const QSize fixed = form->size();
    std::vector<std::string> allowed;
    // Openbox lists them as it takes the window on, which may come after its frame.
    ASSERT_TRUE(WaitFor([&] { return !(allowed = AllowedActions(form)).empty(); }));
    // An empty list would pass these checks, which is why a filled one is awaited first.
    for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
      EXPECT_EQ(std::count(allowed.begin(), allowed.end(), action), 0) << action;
    }
    // The form may leave full screen between two polls of WaitFor, so an event filter notes that
    // the state was reached. Without that, the size check below could pass before openbox had
    // acted at all.
    bool wentFullScreen = false;
    struct Watcher : QObject {
      bool* seen;
      explicit Watcher(bool* flag) : seen(flag) {}
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange && (static_cast<QWidget*>(watched)->windowState() & Qt::WindowFullScreen)) {
          *seen = true;
        }
        // The event is only observed; returning false lets the form handle it and restore itself.
        return false;
      }
    } watcher(&wentFullScreen);
    form->installEventFilter(&watcher);
    AskWindowManagerFor(form, "_NET_WM_STATE_FULLSCREEN");
    EXPECT_TRUE(WaitFor([&] { return wentFullScreen; })) << "openbox did as asked";
    // Qt keeps the widget at its fixed size; the window the server holds is what shows.
    const auto asBefore = [&] { return form->windowState() == Qt::WindowNoState && XWindowSize(form) == fixed; };
    EXPECT_TRUE(WaitFor(asBefore)) << "state " << form->windowState() << ", " << XWindowSize(form).width() << "x"
                                   << XWindowSize(form).height();
    // A form and a window manager that disagree could switch back and forth, so the result is
    // checked again after a pause.
    QTest::qWait(200);
    EXPECT_TRUE(asBefore()) << "and stays so";
    form->removeEventFilter(&watcher);
  }
}

TEST(WindowManager, FixedFormsPassUnderOpenbox) {
  if (!OpenboxSession::Installed()) GTEST_SKIP() << "needs Xvfb and openbox (Debian packages xvfb and openbox)";
  // Starts this binary again with the variable that lifts the skip above. The helper also looks
  // for the test's OK line, because a run in which the test was skipped would exit with 0 too.
  PassUnderOpenbox({"MainWindowTest.FixedFormsStayTheirSizeUnderAWindowManager"});
}

}  // namespace
}  // namespace uvovez::gui
