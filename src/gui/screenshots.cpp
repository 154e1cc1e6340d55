// uvovez-screenshots DIR: renders the main window (idle with a result, and with a batch
// run's requests), the configuration dialog, the DNS Lookup dialog and the About box to PNG
// files in DIR. Run with the offscreen platform; it uses a settings directory of its own
// and a server on loopback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/demo_server.h"
#include "gui/dialogs.h"
#include "gui/dns_widget.h"
#include "gui/loop_bridge.h"
#include "gui/main_window.h"
#include "gui/qt_desktop.h"
#include "resources/main_menu.h"
#include "settings/keys.h"

namespace {

// Handles events in slices of at most 20 ms until done() holds or the time is up, then asks done()
// once more, so a condition met in the last slice still counts. Given a condition that is always
// false it is a plain pause in which the windows can still paint.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A loopback port whose connects never complete, so requests stay in the strip.
int BlackHolePort(std::vector<int>& fds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind takes any free one and getsockname then reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The descriptors go to the caller: closing them here would free the port and the queue that
  // keep later connects hanging.
  fds.push_back(listener);
  for (int i = 0; i < 4; ++i) {
    // Nothing accepts on the listener, so these connects fill its queue. They are non-blocking,
    // since a blocking one would hang here once the queue is full.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fds.push_back(filler);
  }
  return ntohs(address.sin_port);
}

bool Save(QWidget& widget, const QString& path) {
  const bool saved = widget.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

// Only starts the query; the caller has to wait for the reply itself.
void Run(uvovez::gui::MainWindow& window, const QString& query) {
  window.QueryBox()->lineEdit()->setText(query);
  window.Engine().Command(uvovez::resources::kCmGo);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: uvovez-screenshots DIR\n", stderr);
    return 2;
  }
  // mkdtemp writes the chosen name over the X's, so this must be an array of our own and not a
  // pointer to a literal.
  char configDir[] = "/tmp/uvovez-screenshots-XXXXXX";
  if (::mkdtemp(configDir) == nullptr) return 1;
  ::setenv("UVOVEZ_CONFIG_DIR", configDir, 1);
  QApplication application(argc, argv);
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);

  uvovez::platform::EventLoop loop;
  uvovez::gui::LoopBridge bridge(loop);
  uvovez::gui::QtDesktop desktop;
  uvovez::platform::SetDesktop(&desktop);
  uvovez::app::DemoServer server(loop);
  std::vector<int> holes;
  const int hole = BlackHolePort(holes);
  bool ok = true;
  {
    // The inner block ends the window and its dialogs before the sockets are closed, the desktop
    // is unset and the settings directory is removed.
    uvovez::gui::MainWindow window;
    window.Start();
    window.resize(640, 480);
    Run(window, QString("demo@127.0.0.1:%1").arg(server.Port()));
    // The step stands left of && so that it runs even after an earlier failure, while ok still
    // remembers that failure.
    ok = WaitFor([&] { return !window.ResultView()->toPlainText().isEmpty(); }) && ok;
    ok = Save(window, out + "/main-window.png") && ok;
    // A batch run whose requests never connect, so they stay in the strip's grid.
    const QString batchFile = QString::fromLocal8Bit(configDir) + "/batch.txt";
    QFile batch(batchFile);
    ok = batch.open(QIODevice::WriteOnly) && ok;
    for (const char* user : {"alice", "bob", "carol", "dave"}) batch.write(QString("%1@127.0.0.1:%2\n").arg(user).arg(hole).toUtf8());
    // Closed before the batch starts, so the four lines are in the file when it is read.
    batch.close();
    uvovez::settings::WriteInt(uvovez::settings::kStagger, 0);
    ok = window.Engine().StartBatch(batchFile.toStdString(), (QString::fromLocal8Bit(configDir) + "/out.txt").toStdString()) && ok;
    // The requests never finish, so there is no condition to wait for: this is a fixed pause, and
    // its false result is dropped on purpose.
    WaitFor([] { return false; }, 300);
    ok = Save(window, out + "/main-window-requests.png") && ok;
    window.Engine().Command(uvovez::resources::kCmCancel);

    uvovez::gui::ConfigureDialog configure(&window);
    configure.show();
    WaitFor([] { return false; }, 100);
    ok = Save(configure, out + "/configure.png") && ok;
    window.Engine().Command(uvovez::resources::kCmDnsLookup);
    if (uvovez::gui::DnsDialogWidget* dns = window.DnsView()) {
      const char* boxes[] = {"10", "1", "2", "0", "10", "1", "3", "255", "names.txt", "10.1.2.7", "mail.example.org"};
      const int ids[] = {102, 103, 104, 105, 106, 107, 108, 109, 110, 112, 113};
      for (int i = 0; i < 11; ++i) {
        if (auto* box = qobject_cast<QLineEdit*>(dns->Control(ids[i]))) box->setText(boxes[i]);
      }
      WaitFor([] { return false; }, 100);
      ok = Save(*dns, out + "/dns.png") && ok;
      dns->close();
    }
    uvovez::gui::AboutDialog about(&window);
    about.show();
    WaitFor([] { return false; }, 100);
    ok = Save(about, out + "/about.png") && ok;
    window.close();
  }
  for (int fd : holes) ::close(fd);
  uvovez::platform::SetDesktop(nullptr);
  QDir(QString::fromLocal8Bit(configDir)).removeRecursively();
  // 0 when no step cleared ok, 1 when one did or the directory could not be made, 2 for wrong
  // usage.
  return ok ? 0 : 1;
}
