#include "daemon/daemon_window.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/socket_errors.h"
#include "daemon/daemon_connection.h"
#include "platform/desktop.h"
#include "settings/keys.h"
#include "settings/placement.h"

namespace uvovez::daemon {

namespace {

constexpr platform::UINT kAcceptAgainTimer = 1;
constexpr platform::UINT kIdleSweepTimer = 2;
// How often the connections are asked whether they have been idle too long.
constexpr int kIdleSweepMilliseconds = 250;
// After a failed accept (no descriptors, say) the listener rests this long.
constexpr int kAcceptPauseMilliseconds = 250;
// A connection without a request gives way to a newcomer at the cap only after this long:
// a client's request follows its connect within a round trip, even in a burst.
constexpr std::int64_t kGiveWayAfterMilliseconds = 1000;
// Connections taken per accept notice at most, so the requests of those taken are served
// between the rounds of a flood; the notice comes again while more wait.
constexpr int kAcceptsPerNotice = 256;
// The send buffer of every connection (the kernel doubles it for its own overhead). Left to
// autotuning it grows to megabytes, and a peer that never reads would park a whole reply in
// the kernel; the reply goes out in pieces anyway. Accepted sockets inherit it from the
// listener, so it costs no call per connection.
constexpr int kSendBufferBytes = 64 << 10;

void FixSendBuffer(int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes); }

std::string Dotted(const sockaddr_in& address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// Whether the socket has something to be read (a connection, bytes, a close), without
// taking it.
bool InputWaits(net::SOCKET s) {
  pollfd waiting{s, POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 1;
}

}  // namespace

int ListenBacklog() {
  int most = 0;
  if (std::FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    if (std::fscanf(file, "%d", &most) != 1) most = 0;
    std::fclose(file);
  }
  return most > 0 ? most : SOMAXCONN;
}

int DaemonAddress(sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  const int port = settings::ReadInt(settings::kDaemonPort);
  address.sin_port = htons(static_cast<std::uint16_t>(port >= 0 && port <= 65535 ? port : settings::kDaemonPort.defaultValue));
  const std::string bindTo = settings::ReadText(settings::kDaemonAddr);
  address.sin_addr.s_addr = bindTo.empty() ? htonl(INADDR_ANY) : ::inet_addr(bindTo.c_str());
  // DAEMONADDR holds no dotted address.
  return address.sin_addr.s_addr == INADDR_NONE ? net::WSAEADDRNOTAVAIL : 0;
}

int OpenSharedListener(int& error) {
  sockaddr_in address{};
  error = DaemonAddress(address);
  if (error != 0) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) FixSendBuffer(fd);
  if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, ListenBacklog()) == 0) {
    return fd;
  }
  error = net::ErrnoToWinsock(errno);
  if (fd >= 0) ::close(fd);
  return -1;
}

TDaemonWindow::TDaemonWindow(platform::Window* mainWindow) : platform::Window(mainWindow) {
  SetCaption("Ro'd Uvovez Daemon");
  SetPopup(true);
  MoveWindow(0, 0, 200, 50, false);
}

TDaemonWindow::~TDaemonWindow() { Destroy(); }

int TDaemonWindow::Listen() {
  listenSocket = net::socket(AF_INET, SOCK_STREAM, 0);
  if (listenSocket == net::INVALID_SOCKET) return net::WSAGetLastError();
  FixSendBuffer(listenSocket);
  sockaddr_in address{};
  if (const int error = DaemonAddress(address); error != 0) return error;
  if (net::bind(listenSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      net::listen(listenSocket, ListenBacklog()) != 0) {
    return net::WSAGetLastError();
  }
  return 0;
}

void TDaemonWindow::SetupWindow() {
  int error = 0;
  if (handedListener >= 0) {
    listenSocket = net::AdoptListeningSocket(handedListener);
    if (listenSocket == net::INVALID_SOCKET) error = net::WSAGetLastError();
    if (listenSocket != net::INVALID_SOCKET) FixSendBuffer(listenSocket);
  } else {
    error = Listen();
  }
  if (error != 0) {
    if (listenSocket != net::INVALID_SOCKET) net::closesocket(listenSocket);
    listenSocket = net::INVALID_SOCKET;
    platform::Desktop().MessageBox(client::SocketErrorText(static_cast<std::int16_t>(error)), "", platform::MB_OK);
    Post(platform::WM_CLOSE, 0, 0);
    return;
  }
  // Every run begins a new log; a daemon that could not listen leaves the running one's,
  // and the workers of one daemon share one.
  if (handedListener < 0 || emptyLogWhenHanded) log.Empty();
  AcceptAgain();
  if (!placementKept) return;
  if (auto placement = settings::RestoreWindowRect(settings::kDaemonWindowRect)) {
    MoveWindow(placement->left, placement->top, placement->Width(), placement->Height(), false);
    placementRestored = true;
  }
}

void TDaemonWindow::CleanupWindow() {
  if (placementKept) settings::SaveWindowRect(settings::kDaemonWindowRect, GetWindowRect());
  // Every line is in the log already: it is written and closed line by line.
  connections.clear();
  if (listenSocket != net::INVALID_SOCKET) net::closesocket(listenSocket);
  listenSocket = net::INVALID_SOCKET;
}

namespace {

sockaddr_in LocalAddress(net::SOCKET s) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (s == net::INVALID_SOCKET || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return address;
}

}  // namespace

std::string TDaemonWindow::Address() const { return Dotted(LocalAddress(listenSocket)); }

int TDaemonWindow::Port() const { return ntohs(LocalAddress(listenSocket).sin_port); }

platform::LRESULT TDaemonWindow::HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
  switch (message) {
    case net::kSocketMessage:
      if (net::WSAGETSELECTERROR(lParam) == 0 && net::WSAGETSELECTEVENT(lParam) == net::FD_ACCEPT) OnAccept();
      return 0;
    case kConnectionDoneMessage:
      // The whole handle, not its low word: handles are never reused, so no other
      // connection can be taken for this one.
      ConnectionDone(static_cast<platform::HWND>(lParam));
      return 0;
    case platform::WM_TIMER:
      if (wParam == kAcceptAgainTimer) {
        KillTimer(kAcceptAgainTimer);
        AcceptAgain();
      }
      if (wParam == kIdleSweepTimer) {
        const std::int64_t now = platform::EventLoop::NowMilliseconds();
        for (auto& [handle, connection] : connections) connection->IdleTooLong(now);
      }
      return 0;
    case platform::WM_CLOSE:
      Destroy();
      return 0;
    default:
      return platform::Window::HandleMessage(message, wParam, lParam);
  }
}

void TDaemonWindow::SetStatus(const std::string& text) {
  statusText = text;
  Invalidate();
  if (listener != nullptr) listener->DaemonStatusChanged(statusText);
}

void TDaemonWindow::AcceptAgain() {
  if (listenSocket == net::INVALID_SOCKET) return;
  if (!spares.Take()) {
    PauseAccepting(true);
    return;
  }
  accepting = true;
  net::WSAAsyncSelect(listenSocket, Handle(), net::kSocketMessage, net::FD_ACCEPT);
}

// Connections wait in the kernel's queue meanwhile; none is lost.
void TDaemonWindow::PauseAccepting(bool forAMoment) {
  accepting = false;
  net::WSAAsyncSelect(listenSocket, Handle(), 0, 0);
  if (forAMoment) SetTimer(kAcceptAgainTimer, kAcceptPauseMilliseconds);
}

// Takes every connection that waits, up to the cap, so a burst is not left to the
// kernel's SYN retries.
void TDaemonWindow::OnAccept() {
  if (!accepting) return;  // a notice from before a pause
  const int most = settings::ReadInt(settings::kDaemonMaxConn);
  for (int taken = 0; taken < kAcceptsPerNotice; ++taken) {
    // Sockets still closing after their reply hold a connection too.
    if (most > 0 && connections.size() + static_cast<std::size_t>(net::LingeringCount()) >= static_cast<std::size_t>(most)) {
      // Beyond the first, the next notice tells whether another one waits.
      if (taken > 0) return;
      // Else a completion, or a connection growing old enough to give way, makes room.
      if (!MakeRoom()) {
        PauseAccepting(true);
        return;
      }
    }
    sockaddr_in peer{};
    int length = sizeof peer;
    const net::SOCKET s = net::accept(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == net::INVALID_SOCKET) {
      if (net::WSAGetLastError() == net::WSAEWOULDBLOCK) return;  // the queue is empty
      // Out of descriptors, most likely: the spares go to the connections being answered,
      // a socket closing after its reply gives up its own, and there is no window, no
      // message and no spinning on the connection that still waits; again in a moment.
      spares.Release();
      net::CloseOldestLingering();
      PauseAccepting(true);
      return;
    }
    const std::string address = Dotted(peer);
    lastPeer = address;
    SetStatus(address);
    auto connection = std::make_unique<TDaemonConnectWindow>(*this, address, s);
    TDaemonConnectWindow* window = connection.get();
    if (!window->Create()) continue;
    if (connections.empty()) SetTimer(kIdleSweepTimer, kIdleSweepMilliseconds);
    connections[window->Handle()] = std::move(connection);
  }
}

// At the cap, a connection that waits takes the place of the one that has waited longest
// without a request: a finger request takes milliseconds, and holding a place without one
// is what an attacker does. A connection being answered keeps its place.
bool TDaemonWindow::MakeRoom() {
  if (!InputWaits(listenSocket)) return false;
  // A socket closing after its reply goes first: its reply is with the kernel already.
  if (net::CloseOldestLingering()) return true;
  const std::int64_t now = platform::EventLoop::NowMilliseconds();
  // Handles grow with every window, so the map runs from the oldest connection. One whose
  // request has come but is not read yet is about to be answered.
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (now - it->second->AcceptedAt() < kGiveWayAfterMilliseconds) return false;
    if (!it->second->AwaitingRequest() || InputWaits(it->second->Socket())) continue;
    it->second->GiveWay();  // its completion notice still comes, as for the idle time-out
    connections.erase(it);
    return true;
  }
  return false;
}

void TDaemonWindow::ConnectionDone(platform::HWND handle) {
  const bool wasFull = !accepting && listenSocket != net::INVALID_SOCKET;
  connections.erase(handle);
  if (connections.empty()) KillTimer(kIdleSweepTimer);
  SetStatus("Request complete...");
  if (wasFull) AcceptAgain();
  if (settings::ReadSwitch(settings::kAutoFinger) && autoFingerPending && Parent() != nullptr) {
    std::snprintf(autoFingerQuery, sizeof autoFingerQuery, "@%s", lastPeer.c_str());
    platform::PostMessage(Parent()->Handle(), kAutoFingerMessage, 0, reinterpret_cast<platform::LPARAM>(autoFingerQuery));
  }
}

void TDaemonWindow::Log(const std::string& line) {
  if (log.Append(line) || logFailureTold) return;
  logFailureTold = true;
  const std::string reason = std::strerror(errno);
  if (listener != nullptr) listener->DaemonLogFailed(reason);
}

void TDaemonWindow::NoteRequest(const std::string& received, const std::string& peer) {
  if (!settings::ReadSwitch(settings::kAutoFinger)) return;
  autoFingerPending = false;
  if (received != lastRequest) {
    autoFingerPending = true;
    lastRequest = received.substr(0, 255);
    return;
  }
  autoFingerPending = lastPeer != peer;
  lastPeer = peer;
}


}  // namespace uvovez::daemon
