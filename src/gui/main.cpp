// uvovez: the desktop program. Takes --help, --version and one query to run at start.
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/loop_bridge.h"
#include "gui/main_window.h"
#include "gui/program_line.h"
#include "gui/qt_desktop.h"
#include "platform/descriptors.h"
#include "platform/event_loop.h"

namespace {

std::vector<std::string> Words(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

// What Qt will take: its option (-platform NAME, -display NAME) on the line, else the variable.
const char* QtChoice(int argc, char** argv, const char* option, const char* variable) {
  for (int i = 1; i + 1 < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], option) == 0 || (argv[i][0] == '-' && std::strcmp(argv[i] + 1, option) == 0)) {
      return argv[i + 1];
    }
  }
  return std::getenv(variable);
}

QtMessageHandler qtHandler = nullptr;

// A platform that cannot be started is fatal to Qt, which then aborts; the program says so
// and ends as a program that could not do its work.
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    qtHandler(type, context, message);
    return;
  }
  // Qt's first sentence says what failed; its advice to reinstall does not apply.
  const QString first = message.section(QLatin1Char('\n'), 0, 0).section(QStringLiteral(". "), 0, 0);
  std::fprintf(stderr, "uvovez: cannot open a window: %s\n", first.toLocal8Bit().constData());
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using uvovez::gui::ProgramLine;
  if (const ProgramLine line = uvovez::gui::ReadProgramLine(Words(argc, argv));
      line.action == ProgramLine::Action::kHelp || line.action == ProgramLine::Action::kVersion) {
    std::fputs(line.action == ProgramLine::Action::kHelp ? uvovez::gui::Usage().c_str() : "uvovez " UVOVEZ_VERSION "\n",
               stdout);
    return 0;
  }
  if (const std::string problem = uvovez::gui::DisplayProblem(QtChoice(argc, argv, "-platform", "QT_QPA_PLATFORM"),
                                                               QtChoice(argc, argv, "-display", "DISPLAY"),
                                                               std::getenv("WAYLAND_DISPLAY"));
      !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  // With many slots the usual soft limit of 1024 descriptors runs out before the slots do.
  uvovez::platform::RaiseDescriptorLimit();
  qtHandler = qInstallMessageHandler(StartupMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(qtHandler);
  QApplication::setApplicationName(uvovez::gui::kAppName);
  // What is left once Qt has taken its own options.
  const ProgramLine line = uvovez::gui::ReadProgramLine(Words(argc, argv));
  if (line.action == ProgramLine::Action::kUsageError) {
    std::fprintf(stderr, "uvovez: %s; see 'uvovez --help'\n", line.problem.c_str());
    return uvovez::gui::kUsageError;
  }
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
      if (!line.query.empty()) window.RunQuery(line.query);
      status = QApplication::exec();
    }
  }
  uvovez::platform::SetDesktop(nullptr);
  return status;
}
