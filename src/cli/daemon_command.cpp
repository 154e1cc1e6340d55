#include "cli/daemon_command.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/finger_window.h"
#include "cli/command_line.h"
#include "client/finger_w.h"
#include "cli/output.h"
#include "cli/service.h"
#include "net/endpoint.h"
#include "net/error_texts.h"
#include "net/errors.h"
#include "settings/keys.h"
#include "settings/profile.h"

namespace uvovez::cli {

namespace {

constexpr int kMostWorkers = 64;

// The results of Auto Finger, and what went wrong with them; with -v, the daemon's status
// line too. That changes with every connection and request: by default it stays off
// standard error, which a service manager keeps and a pipe nobody reads would fill.
class DaemonRun : public app::FingerWindowListener, public daemon::DaemonListener {
 public:
  bool verbose = false;
  // Said at start already.
  bool logFailureKnown = false;
  // In memory the workers share, when there are workers.
  std::atomic<bool>* logFailureTold = nullptr;
  void DaemonStatusChanged(const std::string& status) override {
    if (verbose) std::fprintf(stderr, "daemon: %s\n", status.c_str());
  }
  // Once for the whole daemon, its workers included; a full disk would otherwise say so
  // with every request.
  void DaemonLogFailed(const std::string& reason) override {
    if (logFailureKnown || (logFailureTold != nullptr && logFailureTold->exchange(true))) return;
    std::fprintf(stderr, "daemon: cannot write daemon.log (%s): requests go unlogged, replies are still sent\n",
                 reason.c_str());
  }
  void DaemonNotice(const std::string& text) override { std::fprintf(stderr, "daemon: %s\n", text.c_str()); }
  // A connection handed in is answered: the daemon ends once its socket and its
  // finger-back are done.
  std::function<void()> served;
  void DaemonServed() override {
    if (served) served();
  }
  // Only finger-backs put lines here: their failures, cut replies, a busy window.
  void StatusCauseChanged(const app::StatusCause& cause, const std::string&) override {
    SayProblem(StatusWords(cause));
  }
  void RequestCollected(int, int, const std::string& query, const std::string& reply) override {
    if (!reply.empty()) PrintResult(query, reply);
  }
};

std::string WorkingDirectory() {
  char path[4096];
  return ::getcwd(path, sizeof path) != nullptr ? path : ".";
}

// SIGHUP reopens daemon.log (after a rotation); it is blocked before any worker is
// forked, so none is ended by one that comes early. A descriptor that reads it.
int HangUpDescriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  return ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

void DrainSignals(int fd) {
  signalfd_siginfo info{};
  while (::read(fd, &info, sizeof info) == sizeof info) {
  }
}

// How often a daemon that has answered its one connection looks whether the reply is
// delivered and the finger-back done.
constexpr int kServedLookMilliseconds = 50;

// The reply may still be in the kernel (the socket closes gracefully) and Auto Finger's
// request under way; either ends within its own time-outs.
bool StillBusy() { return net::LingeringCount() > 0 || client::FreeSlotCount() < client::MaxSocks; }

// One process's daemon on a listening socket made for it, or on one connection: the loop, a
// headless main window and its daemon, until SIGINT or SIGTERM, or the connection is done
// with. A lone daemon begins a new daemon.log unless it appends; workers share the one their
// parent began.
int Serve(DaemonRun& run, daemon::DaemonSetup setup, bool alone, const std::string& origin) {
  // SIGINT and SIGTERM end the loop like any other event, so the close is a clean one.
  const int signalFd = StopSignalDescriptor();
  const int hangUpFd = HangUpDescriptor();

  platform::EventLoop loop;
  loop.Watch(signalFd, EPOLLIN, [&](std::uint32_t) { loop.Quit(0); });
  app::TFingerWindow window;
  loop.Watch(hangUpFd, EPOLLIN, [&](std::uint32_t) {
    DrainSignals(hangUpFd);
    if (daemon::TDaemonWindow* daemon = window.Daemon()) daemon->ReopenLog();
  });
  const bool oneConnection = setup.connection >= 0;
  platform::EventLoop::TimerId look = 0;
  run.served = [&] {
    if (look == 0) look = loop.AddTimer(kServedLookMilliseconds, true, [&] {
      if (!StillBusy()) loop.Quit(0);
    });
  };
  window.SetDaemonSetup(std::move(setup));
  if (!StartHeadless(window, run)) return 1;
  daemon::TDaemonWindow* daemon = window.Daemon();
  if (daemon == nullptr || !daemon->Serving()) {
    window.SetListener(nullptr);
    return 1;  // the reason is on standard error already
  }
  daemon->SetListener(&run);
  // The connection was admitted as the daemon was made, before anyone listened.
  if (oneConnection) run.DaemonStatusChanged(daemon->StatusText());
  if (alone && !oneConnection) {
    std::fprintf(stderr, "daemon: listening on %s port %d, files in %s%s\n", daemon->Address().c_str(), daemon->Port(),
                 WorkingDirectory().c_str(), origin.c_str());
  }
  const int status = loop.Run();
  if (look != 0) loop.RemoveTimer(look);
  if (alone && !oneConnection) std::fputs("daemon: stopping\n", stderr);
  window.Destroy();
  window.SetListener(nullptr);
  loop.Unwatch(signalFd);
  loop.Unwatch(hangUpFd);
  ::close(signalFd);
  ::close(hangUpFd);
  return status;
}

pid_t StartWorker(DaemonRun& run, const daemon::DaemonSetup& setup) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child != 0) return child;
  // A worker does not outlive the daemon that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(0);
  ::_exit(Serve(run, setup, false, {}));
}

// Several processes on one listening socket: the kernel hands each connection to one of
// them. Each keeps its own cap of DAEMONMAXCONN; all append to the one daemon.log.
int ServeWithWorkers(DaemonRun& run, daemon::DaemonSetup setup, int workers, const std::string& origin) {
  if (setup.emptyLog) ::unlink(setup.logPath.c_str());  // one new log for the whole run
  setup.emptyLog = false;
  const int listener = setup.listener;
  void* shared = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) run.logFailureTold = new (shared) std::atomic<bool>(false);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  sigaddset(&signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::vector<pid_t> running;
  for (int i = 0; i < workers; ++i) running.push_back(StartWorker(run, setup));
  const net::Endpoint address = net::Endpoint::OfSocket(listener).value_or(net::Endpoint());
  std::fprintf(stderr, "daemon: listening on %s port %d, files in %s, %d workers%s\n", address.Address().c_str(),
               address.Port(), WorkingDirectory().c_str(), workers, origin.c_str());
  int status = 0;
  for (bool stopping = false; !stopping;) {
    int signal = 0;
    ::sigwait(&signals, &signal);
    if (signal == SIGHUP) {
      // Each worker holds daemon.log open itself.
      for (pid_t worker : running) {
        if (worker > 0) ::kill(worker, SIGHUP);
      }
      continue;
    }
    if (signal != SIGCHLD) {
      stopping = true;
      continue;
    }
    // A worker that ended of itself is started again, unless it could not even start.
    for (pid_t& worker : running) {
      int workerStatus = 0;
      if (::waitpid(worker, &workerStatus, WNOHANG) != worker) continue;
      if (WIFEXITED(workerStatus) && WEXITSTATUS(workerStatus) != 0) {
        std::fputs("daemon: a worker could not serve; stopping\n", stderr);
        status = 1;
        stopping = true;
        worker = -1;
        continue;
      }
      std::fputs("daemon: a worker ended; starting another\n", stderr);
      worker = StartWorker(run, setup);
    }
  }
  std::fputs("daemon: stopping\n", stderr);
  for (pid_t worker : running) {
    if (worker > 0) ::kill(worker, SIGTERM);
  }
  for (pid_t worker : running) {
    if (worker > 0) ::waitpid(worker, nullptr, 0);
  }
  ::close(listener);
  return status;
}

// --inetd: the connection on standard input, alone on a descriptor of its own; -1, the
// reason on standard error, when standard input is none.
int ConnectionOnStandardInput() {
  const char* problem = nullptr;
  switch (WhatIsStandardInput()) {
    case StandardInput::kConnection: {
      const int fd = TakeSocketAlone(STDIN_FILENO);
      if (fd >= 0) return fd;
      std::fprintf(stderr, "uvovez-cli daemon: cannot take the connection on standard input: %s\n",
                   std::strerror(errno));
      return -1;
    }
    case StandardInput::kPeerGone:
      return kPeerGone;
    case StandardInput::kUnixConnection:
      problem = "is a Unix socket, not the TCP connection (socat's EXEC gives one unless told nofork)";
      break;
    case StandardInput::kListening:
      problem = "is a listening socket (inetd's wait): give nowait in inetd.conf, or leave --inetd out to serve it";
      break;
    case StandardInput::kOther:
      problem = "is no TCP connection: --inetd is for a daemon that inetd, socat or systemd-socket-activate "
                "--inetd starts for each connection";
      break;
  }
  std::fprintf(stderr, "uvovez-cli daemon: --inetd: standard input %s\n", problem);
  return -1;
}

// The socket a service manager passed in, listening or connected, else the connection or
// listening socket on standard input, else one bound from DAEMONPORT and DAEMONADDR; -1,
// the reason on standard error, when there is none to serve.
int OpenSocket(bool addressGiven, bool& connection, std::string& origin) {
  std::string problem;
  const int passed = PassedSocket(connection, problem);
  if (passed == kPeerGone) return kPeerGone;
  if (passed == -2) {
    std::fprintf(stderr, "uvovez-cli daemon: %s; have the service manager pass a TCP socket\n", problem.c_str());
    return -1;
  }
  if (passed >= 0) {
    if (addressGiven) std::fputs("daemon: -p and -b are left aside: serving the socket passed in\n", stderr);
    origin = ", socket passed in";
    return connection ? TakeSocketAlone(passed) : passed;
  }
  // A daemon started for one connection must not go and bind the port itself.
  switch (WhatIsStandardInput()) {
    case StandardInput::kConnection:
    case StandardInput::kUnixConnection:
    case StandardInput::kPeerGone:
      std::fprintf(stderr,
                   "uvovez-cli daemon: standard input is a connection (%s), as inetd or socat makes one: give "
                   "--inetd to answer it; no port was bound\n",
                   StandardInputPeer().c_str());
      return -1;
    case StandardInput::kListening:
      if (addressGiven) std::fputs("daemon: -p and -b are left aside: serving the socket on standard input\n", stderr);
      origin = ", socket on standard input";
      return TakeSocketAlone(STDIN_FILENO);
    case StandardInput::kOther:
      break;
  }
  int error = 0;
  net::Endpoint address;
  const int listener = daemon::OpenSharedListener(error, address);
  if (listener >= 0) return listener;
  const int port = address.Port();
  // Port 79 is the usual one, and the usual failure for a user who is not root.
  const bool privileged = error == net::WSAEACCES && port < 1024;
  const char* hint = privileged ? "; a port below 1024 needs root (with --user NAME to give it up once bound) or "
                                  "CAP_NET_BIND_SERVICE, a socket passed in by the service manager, or -p with a "
                                  "port from 1024 up"
                     : error == net::WSAEADDRINUSE ? " (another finger server?)"
                                                    : "";
  std::fprintf(stderr, "uvovez-cli daemon: cannot listen on %s port %d: %s%s\n", address.Address().c_str(), port,
               net::SystemErrorText(error).c_str(), hint);
  return -1;
}

// Becomes the service's user now that the port is bound, and takes no privilege back from
// a program it might start (no-new-privileges). --user root keeps root, and says what that
// means.
bool GiveUpRoot(const std::optional<ServiceUser>& user) {
  if (!user) return true;
  std::string problem;
  if (!BecomeServiceUser(*user, problem)) {
    std::fprintf(stderr, "uvovez-cli daemon: cannot serve as %s: %s; --user needs the daemon started as root\n",
                 user->name.c_str(), problem.c_str());
    return false;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "uvovez-cli daemon: cannot set no-new-privileges: %s\n", std::strerror(errno));
    return false;
  }
  if (::geteuid() == 0) {
    std::fputs("daemon: serving as root (--user root): whoever reaches the port may be sent any file root can read\n",
               stderr);
  }
  return true;
}

// What the daemon's user cannot reach is said at start, not at the first request: false
// when the response files cannot be reached at all.
bool CheckFilesAreReachable(const std::string& who, const std::string& logPath, DaemonRun& run) {
  const std::string as = who.empty() ? "" : " as " + who;
  const std::string here = WorkingDirectory();
  const std::size_t slash = logPath.rfind('/');
  const std::string logDirectory = slash == std::string::npos ? "." : slash == 0 ? "/" : logPath.substr(0, slash);
  if (::access(".", X_OK) != 0) {
    std::fprintf(stderr,
                 "uvovez-cli daemon: cannot reach the response files in %s%s (%s); give%s search permission on it\n",
                 here.c_str(), as.c_str(), std::strerror(errno), who.empty() ? "" : (" " + who).c_str());
    return false;
  }
  const int cannotCreate = ::access(logDirectory.c_str(), W_OK) != 0 ? errno : 0;
  if (cannotCreate != 0 && ::access(logPath.c_str(), W_OK) != 0) {
    const std::string where = logDirectory == "." ? here : logDirectory;
    const std::string name = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
    std::fprintf(stderr,
                 "daemon: cannot create %s in %s%s (%s): requests go unlogged, replies are still "
                 "sent; make the directory writable%s\n",
                 name.c_str(), where.c_str(), as.c_str(), std::strerror(cannotCreate),
                 who.empty() ? "" : (" by " + who).c_str());
    run.logFailureKnown = true;
  }
  const std::string settingsFile = settings::ResolveProfilePath(settings::kSettingsFile);
  struct stat info {};
  const bool hidden =
      ::stat(settingsFile.c_str(), &info) != 0 ? errno != ENOENT : ::access(settingsFile.c_str(), R_OK) != 0;
  if (hidden) {
    std::fprintf(stderr,
                 "daemon: cannot read the settings file %s%s (%s): the port and address were read from "
                 "it before, every other setting takes its default; make it readable%s or set "
                 "UVOVEZ_CONFIG_DIR\n",
                 settingsFile.c_str(), as.c_str(), std::strerror(errno), who.empty() ? "" : (" by " + who).c_str());
  }
  return true;
}

struct DaemonOptions {
  int port = -1;
  std::string address;
  std::string directory;
  std::string userName;
  std::string logPath;
  bool appendLog = false;
  bool autoFinger = false;
  bool inetd = false;
  int workers = 1;
};

constexpr Option kPortOption{
    .names = "-p",
    .value = "PORT",
    .kind = ValueKind::kNumber,
    .range = {0, 65535, "a port"},
    .help = "listen on PORT, 0 for any free one (default: DAEMONPORT setting, 79)",
    .manual = "Listen on\n.IR PORT ,\n0 for any free one, which the listening line names (default: the\n"
              ".B DAEMONPORT\nsetting, 79).",
};
constexpr Option kAddressOption{
    .names = "-b",
    .value = "ADDR",
    .kind = ValueKind::kText,
    .check = CheckAddress,
    .help = "listen on this address only, IPv4 or IPv6; :: is every address of both (default: DAEMONADDR "
            "setting, else ::)",
    .manual = "Listen on this address only, IPv4 or IPv6 (127.0.0.1, ::1);\n.B ::\nis every address of both "
              "families, IPv4 peers logged as IPv4 (default: the\n.B DAEMONADDR\nsetting, else\n.BR :: ,\n"
              "or every IPv4 address on a machine without IPv6).",
};
constexpr Option kDirectoryOption{
    .names = "-d",
    .value = "DIR",
    .kind = ValueKind::kDirectory,
    .help = "response files and daemon.log live in DIR (default: here)",
    .manual = "The response files and\n.B daemon.log\nlive in\n.I DIR\n(default: the current directory).",
};
constexpr Option kVerboseOption{
    .names = "-v",
    .help = "a status line on standard error for every connection and request",
};
constexpr Option kAutoFingerOption{
    .names = "--auto-finger",
    .help = "finger every new requester back and print what comes",
};
constexpr Option kWorkersOption{
    .names = "--workers",
    .value = "N",
    .kind = ValueKind::kNumber,
    .range = {1, kMostWorkers, "a number of workers"},
    .help = "N processes share the port; each holds DAEMONMAXCONN connections at most",
    .manual = "Run\n.I N\nprocesses (1 to 64) that share the port and one log; each holds\n.B DAEMONMAXCONN\n"
              "connections at most.",
};
constexpr Option kUserOption{
    .names = "--user",
    .value = "NAME",
    .kind = ValueKind::kUser,
    .help = "once the port is bound, serve as user NAME (its uid, gid and groups), which must be able to read the "
            "response files and write daemon.log; started as root, the daemon serves as nobody unless NAME is given, "
            "and --user root keeps root's privileges",
    .manual = R"(Bind the port, then take on the user
.IR NAME :
its uid, its gid and its supplementary groups, before any request, response file or
.B daemon.log
is opened.
.I NAME
must be able to read the response files and write
.B daemon.log
in
.IR DIR .
An unknown
.I NAME
is a usage error; a drop that fails ends the daemon with status 1, never serving as root.)",
};
constexpr Option kLogOption{
    .names = "--log",
    .value = "FILE",
    .kind = ValueKind::kFile,
    .help = "the request log (default: daemon.log in DIR)",
    .manual = "Write the request log to\n.I FILE\n(relative to\n.IR DIR )\ninstead of\n.BR daemon.log .",
};
constexpr Option kInetdOption{
    .names = "--inetd",
    .help = "answer the one connection on standard input and output, as inetd hands it over, and exit; daemon.log "
            "is appended to",
    .manual = "Answer the one connection on standard input and output, as inetd (with\n.BR nowait ),\n"
              ".B socat\n(with\n.BR nofork )\nor\n.B systemd\\-socket\\-activate \\-\\-inetd \\-\\-accept\n"
              "hands it over, exactly as the listening daemon answers one, then exit;\n.B daemon.log\n"
              "is appended to.",
};
constexpr Option kAppendLogOption{
    .names = "--append-log",
    .help = "append to the request log instead of beginning a new one at start (as a service does)",
    .manual = "Append to the request log instead of beginning a new one at start, as the service does.",
};

DaemonOptions ReadOptions(const CommandLine& line) {
  DaemonOptions options;
  options.port = line.Number(kPortOption).value_or(-1);
  options.address = line.Text(kAddressOption).value_or("");
  options.directory = line.Text(kDirectoryOption).value_or("");
  options.userName = line.Text(kUserOption).value_or("");
  options.logPath = line.Text(kLogOption).value_or("");
  options.appendLog = line.Flag(kAppendLogOption);
  options.autoFinger = line.Flag(kAutoFingerOption);
  options.workers = line.Number(kWorkersOption).value_or(1);
  options.inetd = line.Flag(kInetdOption);
  return options;
}

// The order is the point: the port is bound (or taken from the service manager) while
// still root, the ids are given up before the workers are forked, and only then are
// daemon.log, the response files and the requests touched.
int StartServing(DaemonRun& run, const DaemonOptions& options, const std::optional<ServiceUser>& user,
                 const std::string& directory) {
  std::string origin;
  daemon::DaemonSetup setup;
  bool connection = options.inetd;
  const int socket = options.inetd ? ConnectionOnStandardInput()
                                   : OpenSocket(options.port >= 0 || !options.address.empty(), connection, origin);
  // A peer that reset its connection before the daemon started wants no answer: a port
  // scan must not leave a failed service behind, and the listening daemon drops it silently.
  if (socket == kPeerGone) {
    if (run.verbose) std::fputs("daemon: the peer went before its request could be read\n", stderr);
    return 0;
  }
  if (socket < 0) return 1;
  (connection ? setup.connection : setup.listener) = socket;
  if (!options.logPath.empty()) setup.logPath = options.logPath;
  if (!GiveUpRoot(user) || !CheckFilesAreReachable(user ? user->name : std::string(), setup.logPath, run)) {
    ::close(socket);
    return 1;
  }
  // A daemon per connection adds its line to the one log.
  setup.emptyLog = !options.appendLog && !connection;
  setup.directory = directory;
  return options.workers > 1 && !connection ? ServeWithWorkers(run, std::move(setup), options.workers, origin)
                                            : Serve(run, std::move(setup), true, origin);
}

// Started as root, the daemon serves as nobody unless told otherwise: root's files are not
// for whoever reaches the port.
std::optional<ServiceUser> ServiceUserFor(const std::string& given, std::string& problem) {
  if (!given.empty()) return FindServiceUser(given, problem);
  if (::geteuid() != 0) return std::nullopt;
  std::optional<ServiceUser> nobody = FindServiceUser("nobody", problem);
  if (!nobody) {
    problem = "started as root, it serves as nobody once bound, but there is " + problem +
              ": give --user NAME (--user root keeps root's privileges)";
    return std::nullopt;
  }
  std::fputs("daemon: started as root: serving as nobody before any request is read (--user NAME for another user)\n",
             stderr);
  return nobody;
}

// The directory by a name that does not depend on the working directory, so that the
// daemon can enter it again if it is replaced.
std::string AbsoluteDirectory(const std::string& given) {
  if (!given.empty() && given[0] == '/') return given;
  const std::string here = WorkingDirectory();
  return given.empty() ? here : here + "/" + given;
}

int RunDaemon(int argc, char** argv) {
  using settings::OverrideForRun;
  // Before anything is said: started by inetd, standard error is the peer's connection.
  KeepStandardErrorFromTheConnection();
  CommandLine line(kDaemonCommand);
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  DaemonRun run;
  run.verbose = line.Flag(kVerboseOption);
  const DaemonOptions options = ReadOptions(line);
  if (options.inetd && (options.port >= 0 || !options.address.empty() || options.workers > 1)) {
    return line.Fail("--inetd answers the connection on standard input: -p, -b and --workers do not go with it");
  }

  // A diagnostic that cannot be written (standard error on a pipe whose reader is gone) is
  // lost; the service goes on.
  ::signal(SIGPIPE, SIG_IGN);
  std::string problem;
  const std::optional<ServiceUser> user = ServiceUserFor(options.userName, problem);
  if (!user && !options.userName.empty()) return line.Fail("--user: " + problem);
  if (!user && !problem.empty()) {
    std::fprintf(stderr, "uvovez-cli daemon: %s\n", problem.c_str());
    return 1;
  }
  const std::string directory = AbsoluteDirectory(options.directory);
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
    std::fprintf(stderr, "uvovez-cli daemon: cannot enter %s: %s\n", options.directory.c_str(), std::strerror(errno));
    return 1;
  }
  if (options.port >= 0) {
    OverrideForRun(settings::kDaemonPort.section, settings::kDaemonPort.name, std::to_string(options.port));
  }
  if (!options.address.empty())
    OverrideForRun(settings::kDaemonAddr.section, settings::kDaemonAddr.name, options.address);
  if (options.autoFinger) OverrideForRun(settings::kAutoFinger.section, settings::kAutoFinger.name, "1");
  OverrideForRun(settings::kDaemon.section, settings::kDaemon.name, "1");
  return StartServing(run, options, user, directory);
}

constexpr const Option* kDaemonOptions[] = {&kPortOption,    &kAddressOption, &kDirectoryOption,
                                            &kVerboseOption, &kAutoFingerOption, &kWorkersOption,
                                            &kUserOption,    &kLogOption,     &kAppendLogOption,
                                            &kInetdOption};

}  // namespace

extern const Command kDaemonCommand{
    .name = "daemon",
    .arguments = "",
    .summary = "Answers finger requests from the response files of a directory, in the foreground.",
    .argumentHelp = {},
    .options = kDaemonOptions,
    .details = "Runs in the foreground until SIGINT or SIGTERM; SIGHUP opens the request log again (after logrotate "
               "has moved it). Standard error says where it listens, when it stops, and what fails; daemon.log is the "
               "record of requests, one line each: the peer's address, a TAB and the request, with a control byte "
               "written as \\xHH and a backslash as \\\\.\n\n"
               "Started by a service manager with a listening socket (LISTEN_PID and LISTEN_FDS set, socket "
               "activation), it serves that socket and leaves -p and -b aside; with a connection (Accept=yes), it "
               "answers that one and exits, as with --inetd. A connection on standard input without --inetd is "
               "refused, no port bound.",
    .exitStatus = "0 when stopped by a signal, or once the one connection it was started for is done with; 1 when "
                  "it cannot enter DIR, listen or take that connection, become NAME or keep its workers running, 2 for "
                  "a usage error (an unknown NAME too).",
    .manual = R"(Answers finger requests in the foreground until interrupted, from the response files of
.I DIR
(see
.BR uvovez-fng (5)):
.IB NAME .fng
for a request for
.IR NAME ,
.B default.fng
for an empty request,
.B badreq.fng
for a name without a file of its own.
Every request is a line in
.I DIR\fB/daemon.log\fR
(or the file of
.BR \-\-log ),
which is begun anew at every start unless
.B \-\-append\-log
is given: the peer's address, a TAB and the request as received, with each control byte
but TAB, and DEL, written as
.BI \ex HH
(two hexadecimal digits) and a backslash as
.BR \e\e ,
so that no request can drive the terminal of whoever reads the log.
.B SIGHUP
opens the log again by its name (after logrotate moved it).
Standard error says where the daemon listens, when it stops, and what fails.
Connections that send no request, or whose peer takes none of its reply, for
.B DAEMONIDLE
seconds (60) are closed, a reply the kernel still holds with a reset;
.B DAEMONMAXCONN
(1000) caps the connections open at once, those closing after their reply included;
.B DAEMONMAXPERADDR
(64; 0 for no bound) caps those of one peer address (of an IPv6 peer, its /64), beyond which a newcomer is closed
unanswered (said on standard error once a second at most);
.B DAEMONMAXMEM
(67108864 bytes; 0 for no bound) caps the memory of the replies held at once, per worker:
a request whose reply would pass it waits for room, and the reader that has taken nothing
for longest gives way first.
If the directory is removed while the daemon runs (a deploy that replaces it), the daemon
enters the directory of that name again.
.PP
Started by a service manager with a listening socket passed in
.RB ( LISTEN_FDS
and
.B LISTEN_PID
naming this process), the daemon serves that socket (the first one passed, an IPv4 or
IPv6 stream socket) and binds none of its own;
.B \-p
and
.B \-b
are then left aside.
Started as root, the daemon binds the port and then serves as the user
.B nobody
unless
.B \-\-user
names another; only
.B \-\-user root
keeps root's privileges, with a warning.
Once it has given them up it sets no-new-privileges, so nothing it runs can gain any.
.PP
With
.BR \-\-inetd ,
the daemon is started for one connection, on its standard input and output: it answers it
exactly as it answers one it accepted (the same reply, log line, bounds and time-outs, and
Auto Finger) and exits.
Where standard error is that connection too, as inetd makes it, what the daemon says goes
to syslog instead.
These
.BR inetd.conf (5)
lines serve IPv4 and IPv6 peers:
.PP
.RS
.nf
finger stream tcp  nowait nobody /usr/sbin/tcpd /usr/bin/uvovez\-cli daemon \-\-inetd
    \-d /etc/uvovez\-fingerd \-\-log /var/log/uvovez\-inetd/daemon.log
finger stream tcp6 nowait nobody /usr/sbin/tcpd /usr/bin/uvovez\-cli daemon \-\-inetd
    \-d /etc/uvovez\-fingerd \-\-log /var/log/uvovez\-inetd/daemon.log
.fi
.RE
.PP
(each on one line).
Run so, the daemon is
.BR nobody ,
who must be able to read the response files and write the log: make the directories first
.RB ( "install \-d /etc/uvovez\-fingerd" ,
.B cp \-n /usr/share/uvovez/fng/* /etc/uvovez\-fingerd/
and
.BR "install \-d \-o nobody /var/log/uvovez\-inetd" );
the log is opened anew for every connection, so a rotation needs no signal (the package's
logrotate file rotates that one too).
inetd passes no environment and nobody has no home, so every setting takes its default
unless
.B UVOVEZ_CONFIG_DIR
names the directory of
.BR DIZOVODA.INI :
put
.B /usr/bin/env UVOVEZ_CONFIG_DIR=/etc/uvovez\-fingerd
before
.BR /usr/bin/uvovez\-cli .
.PP
A connection on standard input without
.B \-\-inetd
(and no socket passed in) is refused, and no port is bound; a listening socket on standard
input (inetd's
.BR wait )
is served as a socket passed in.
A connection passed in by a service manager (Accept=yes) is answered alone, as with
.BR \-\-inetd :
.B systemctl enable \-\-now uvovez\-fingerd@79.socket
starts
.B uvovez\-fingerd@.service
for each connection to port 79, in place of
.BR uvovez\-fingerd.socket .)",
    .run = RunDaemon,
};

}  // namespace uvovez::cli
