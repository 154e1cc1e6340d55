// A real daemon on loopback gets any bytes from one client, sent in pieces: it must log one
// line (the request as it is read: up to the first CR, LF or NUL of the first 255 bytes),
// answer from the file the request names, with the request's line end, and close; a client
// that resets instead of closing may find it answered or not, but nothing is left open. The
// first byte of an input sets the size of the pieces (low seven bits) and whether the client
// resets (high bit); the rest is what the client sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/daemon_window.h"
#include "fuzz/fuzz_check.h"
#include "net/seams.h"
#include "net/winsock.h"
#include "platform/event_loop.h"
#include "settings/keys.h"
#include "support/sandbox.h"

namespace {

using uvovez::fuzz::Require;

constexpr std::size_t kMaxRequest = 255;

// What the daemon should make of the bytes, worked out without its code.
struct Expected {
  std::string request;
  std::string lineEnd = "\n";
  std::string reply;
};

Expected Model(std::string_view sent) {
  Expected expected;
  const std::string_view first = sent.substr(0, kMaxRequest);
  const std::size_t end = first.find_first_of(std::string_view("\r\n\0", 3));
  expected.request = std::string(first.substr(0, end));
  if (end != std::string_view::npos && first[end] == '\r') expected.lineEnd = "\r\n";
  std::size_t i = 0;
  bool verbose = false;
  const std::string& line = expected.request;
  for (; i < line.size() && std::string_view(" |/").find(line[i]) != std::string_view::npos; ++i) {
    if (line.compare(i, 2, "/W") == 0) {
      verbose = true;
      ++i;
    }
  }
  std::string user = line.substr(i);
  user.erase(user.find_last_not_of(" \t") + 1);  // npos + 1 is 0: all blanks leave nothing
  const std::string mode = verbose ? "long" : "short";
  if (user.empty() || user == "default") {
    expected.reply = "default " + mode + " [" + line + "]" + expected.lineEnd;
  } else if (user == "joe") {
    expected.reply = "joe " + mode + " [" + line + "]" + expected.lineEnd;
  } else {
    expected.reply = "badreq [" + user + "] [" + line + "]" + expected.lineEnd;
  }
  return expected;
}

// The log shows control bytes (but TAB), DEL and the backslash as escapes.
std::string Logged(const std::string& request) {
  std::string text;
  for (const unsigned char byte : request) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    if (byte == '\\') {
      text += "\\\\";
    } else {
      text +=
          (byte < 32 && byte != '\t') || byte == 127 ? std::string(escape) : std::string(1, static_cast<char>(byte));
    }
  }
  return text;
}

// The daemon closes first, so each connection leaves a TIME_WAIT behind for a minute; at
// several hundred inputs a second one client address would run out of ports.
std::string NextClientAddress() {
  static unsigned count = 0;
  ++count;
  return "127.1." + std::to_string(count / 250 % 250) + "." + std::to_string(1 + count % 250);
}

class Client {
 public:
  Client(int port, const std::string& from) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ::inet_addr(from.c_str());
    Require(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0, "the client has its address");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Not waiting in connect: libFuzzer's timer signal cuts such a wait short (EINTR).
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    Require(connected == 0 || errno == EINPROGRESS, "the client starts to connect");
  }
  // True once connected; a failed connect fails the run.
  bool Connected() const {
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, 0) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    Require(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0, "the client connects");
    return true;
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  void Send(std::string_view bytes) {
    Require(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()), "the client sends");
  }
  void StopSending() { ::shutdown(fd, SHUT_WR); }
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
    fd = -1;
  }
  // True once the daemon has closed.
  bool Pump() {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got > 0) {
        received.append(chunk, static_cast<std::size_t>(got));
        Require(received.size() < 1 << 20, "the reply is small");
        continue;
      }
      return got == 0 || errno != EAGAIN;
    }
  }
  std::string received;

 private:
  int fd;
};

// The daemon and its loop, made once: in a directory of its own with three response files,
// and a settings directory that has it listen on an ephemeral loopback port.
struct Daemon {
  Daemon() {
    Require(::chdir(files.Path().c_str()) == 0, "the daemon's directory is there");
    files.WriteFile("joe.fng", "joe %?VERBOSE:long:short: [%e]\n");
    files.WriteFile("default.fng", "default %?VERBOSE:long:short: [%e]\r\n");
    files.WriteFile("badreq.fng", "badreq [%r] [%e]\n");
    uvovez::settings::WriteInt(uvovez::settings::kDaemonPort, 0);
    uvovez::settings::WriteText(uvovez::settings::kDaemonAddr, "127.0.0.1");
    uvovez::settings::WriteSwitch(uvovez::settings::kAutoFinger, true);
    Require(uvovez::net::WSAStartup(uvovez::net::kWinsockVersion, nullptr) == 0, "the socket services start");
    Require(owner.Create(), "the owner window is made");
    daemon = std::make_unique<uvovez::daemon::TDaemonWindow>(&owner);
    daemon->SetPlacementKept(false);
    Require(daemon->Create() && daemon->Listening(), "the daemon listens");
    // A wake-up now and then, so waits that watch the client see its bytes.
    loop.AddTimer(2, true, [] {});
  }
  ~Daemon() {
    daemon.reset();
    owner.Destroy();
    uvovez::net::WSACleanup();
  }

  uvovez::testing::Sandbox config;
  uvovez::testing::ScopedConfigDir configDir{config};
  uvovez::testing::Sandbox files;
  uvovez::platform::EventLoop loop;
  uvovez::platform::Window owner;
  std::unique_ptr<uvovez::daemon::TDaemonWindow> daemon;
};

Daemon& TheDaemon() {
  static Daemon daemon;
  return daemon;
}

void SendInPieces(Daemon& d, Client& client, std::string_view bytes, std::size_t piece) {
  while (!bytes.empty()) {
    client.Send(bytes.substr(0, piece));
    bytes.remove_prefix(std::min(piece, bytes.size()));
    // Let the daemon read what came before more comes, so it is read in pieces too.
    for (int pass = 0; pass < 4; ++pass) d.loop.ProcessPending();
  }
}

// The closed client's connection closes too: nothing is left open but the listener.
int Drained(Daemon& d) {
  Require(d.loop.RunUntil([] { return uvovez::net::OpenSocketCount() == 1; }, 3000), "no socket is left open");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Daemon& d = TheDaemon();
  const std::size_t piece = (data[0] & 0x7F) == 0 ? size : data[0] & 0x7F;
  const bool reset = (data[0] & 0x80) != 0;
  const std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);
  // The log begins with the first request; after that each input starts it empty.
  Require(::truncate("daemon.log", 0) == 0 || errno == ENOENT, "the log can be emptied");
  const Expected expected = Model(sent);
  const std::string from = NextClientAddress();
  const std::string logLine = from + "\t" + Logged(expected.request) + "\n";
  {
    Client client(d.daemon->Port(), from);
    Require(d.loop.RunUntil([&] { return client.Connected(); }, 5000), "the client connects in time");
    SendInPieces(d, client, sent, piece);
    if (reset) {
      client.Reset();
      Require(d.loop.RunUntil([&] { return d.daemon->OpenConnections() == 0; }, 5000), "a reset connection ends");
      const std::string log = d.files.ReadFile("daemon.log").value_or("");
      Require(log.empty() || log == logLine, "a reset connection logs its request or nothing");
      return Drained(d);
    }
    // A client that stops sending has sent its request, even one without a line end.
    client.StopSending();
    Require(d.loop.RunUntil([&] { return client.Pump() && d.daemon->OpenConnections() == 0; }, 5000),
            "the daemon answers and closes");
    Require(d.files.ReadFile("daemon.log") == logLine, "one log line, the request");
    Require(client.received == expected.reply, "the reply of the file the request names");
  }
  return Drained(d);
}
