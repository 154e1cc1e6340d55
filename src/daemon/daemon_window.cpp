#include "daemon/daemon_window.h"

#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "daemon/daemon_connection.h"
#include "net/error_texts.h"
#include "platform/desktop.h"
#include "settings/keys.h"
#include "settings/placement.h"

namespace uvovez::daemon {

namespace {

constexpr platform::UINT kAcceptAgainTimer = 1;
constexpr platform::UINT kIdleSweepTimer = 2;
constexpr platform::UINT kRefusalTimer = 3;
constexpr std::int64_t kRefusalsToldEveryMilliseconds = 1000;
// Posted to itself when replies gave memory back and requests wait for it.
constexpr platform::UINT kRoomFreedMessage = platform::WM_USER + 53;
// Posted to itself when the connection handed in is done: after the finger-back's notice.
constexpr platform::UINT kServedMessage = platform::WM_USER + 54;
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
// The buffers of every connection (the kernel doubles each for its own overhead), so that
// what the kernel holds for a peer is small and the same on every host. Left to
// autotuning the send buffer grows to megabytes, and a peer that never reads would park a
// whole reply in the kernel; the reply goes out in pieces anyway. A request is a line of
// 255 bytes at most, and what a peer sends beyond it is dropped: a small receive buffer
// also keeps what connections not yet accepted hold small. Accepted sockets inherit
// both from the listener, so they cost no call per connection.
constexpr int kSendBufferBytes = 32 << 10;
constexpr int kReceiveBufferBytes = 4 << 10;

void FixBuffers(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
}

// What inet_addr gives for text that is no address, and so what DAEMONADDR has always
// been taken for then: never an address to listen on.
const char kNoAddress[] = "255.255.255.255";

// Whether the socket has something to be read (a connection, bytes, a close), without
// taking it.
bool InputWaits(net::SOCKET s) {
  pollfd waiting{s, POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 1;
}

// Whether the socket's send buffer has room: its peer has taken some of what it held.
bool HasRoom(net::SOCKET s) {
  pollfd writable{s, POLLOUT, 0};
  return ::poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT) != 0;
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

int DaemonAddress(net::Endpoint& address, bool bothFamilies) {
  const int setting = settings::ReadInt(settings::kDaemonPort);
  const int port = setting >= 0 && setting <= 65535 ? setting : settings::kDaemonPort.defaultValue;
  const std::string bindTo = settings::ReadText(settings::kDaemonAddr);
  if (bindTo.empty()) {
    address = bothFamilies ? net::Endpoint::AnyIPv6(port) : net::Endpoint::Any(port);
    return 0;
  }
  address = net::Endpoint::ParseDotted(bindTo, port).value_or(*net::Endpoint::Parse(kNoAddress, port));
  // DAEMONADDR holds no address.
  return address.Address() == kNoAddress ? net::WSAEADDRNOTAVAIL : 0;
}

std::string PeerGroup(const std::string& address) {
  // IPv4 text has no colon, and is its own group: asked several times a request.
  if (address.find(':') == std::string::npos) return address;
  const std::optional<net::Endpoint> peer = net::Endpoint::Parse(address);
  if (!peer || !peer->IsIPv6()) return address;
  sockaddr_in6 network{};
  std::memcpy(&network, peer->Sockaddr(), sizeof network);
  std::memset(network.sin6_addr.s6_addr + 8, 0, 8);
  const std::optional<net::Endpoint> prefix =
      net::Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&network), sizeof network);
  return prefix ? prefix->Address() + "/64" : address;
}

void TakeBothFamilies(int fd, const net::Endpoint& address) {
  // "::" is every address of both families, whatever net.ipv6.bindv6only says; an IPv4 peer
  // comes as a mapped address, which Endpoint writes as the IPv4 one.
  const int off = 0;
  if (address.IsIPv6()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
}

namespace {

int BoundListener(const net::Endpoint& address, int& error) {
  const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) {
    FixBuffers(fd);
    TakeBothFamilies(fd, address);
  }
  if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      ::bind(fd, address.Sockaddr(), address.SockaddrLength()) == 0 && ::listen(fd, ListenBacklog()) == 0) {
    error = 0;
    return fd;
  }
  error = net::ErrnoToWinsock(errno);
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

int OpenSharedListener(int& error, net::Endpoint& address) {
  error = DaemonAddress(address, true);
  if (error != 0) return -1;
  const int fd = BoundListener(address, error);
  // A machine without IPv6 (ipv6.disable=1, or no address on any interface) still serves IPv4.
  const bool noIPv6 = error == net::WSAEAFNOSUPPORT || error == net::WSAEADDRNOTAVAIL;
  if (fd >= 0 || !noIPv6 || !settings::ReadText(settings::kDaemonAddr).empty()) return fd;
  address = net::Endpoint::Any(address.Port());
  return BoundListener(address, error);
}

TDaemonWindow::TDaemonWindow(platform::Window* mainWindow) : platform::Window(mainWindow) {
  SetCaption("Ro'd Uvovez Daemon");
  SetPopup(true);
  MoveWindow(0, 0, 200, 50, false);
}

TDaemonWindow::~TDaemonWindow() { Destroy(); }

TDaemonConnectWindow* TDaemonWindow::FindConnection(platform::HWND handle) const {
  platform::Window* window = platform::FindWindow(handle);
  return window != nullptr && window->Parent() == this ? static_cast<TDaemonConnectWindow*>(window) : nullptr;
}

// Oldest first; the one visited may be forgotten on the way.
template <typename Visit>
void TDaemonWindow::ForEachConnection(Visit visit) {
  for (platform::Window* child = FirstChild(); child != nullptr;) {
    platform::Window* next = child->NextSibling();
    visit(*static_cast<TDaemonConnectWindow*>(child));
    child = next;
  }
}

void TDaemonWindow::Configure(const DaemonSetup& setup) {
  handedListener = setup.listener;
  handedConnection = setup.connection;
  emptyLog = setup.emptyLog;
  FlushLog();
  log.SetPath(setup.logPath);
  directory = setup.directory;
}

int TDaemonWindow::Listen() {
  net::Endpoint address;
  const int addressError = DaemonAddress(address);
  listenSocket = net::socket(address.Family(), SOCK_STREAM, 0);
  if (listenSocket == net::INVALID_SOCKET) return net::WSAGetLastError();
  FixBuffers(listenSocket);
  TakeBothFamilies(listenSocket, address);
  if (addressError != 0) return addressError;
  if (net::bind(listenSocket, address) != 0 || net::listen(listenSocket, ListenBacklog()) != 0) {
    return net::WSAGetLastError();
  }
  return 0;
}

namespace {

// Replies up to MAXRESPONSE (1 MiB) and the buffers they grow through come from the heap and
// go back to it: left to itself the allocator maps each large one afresh and the daemon
// pays the page faults of every reply (a 64 KiB reply was served 1.6 times slower so).
// What it keeps beyond that is bounded by the trim threshold; what it uses, by DAEMONMAXMEM.
void KeepReplyMemoryForReuse() {
  static const bool done = [] {
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
    return true;
  }();
  (void)done;
}

}  // namespace

void TDaemonWindow::SetupWindow() {
  KeepReplyMemoryForReuse();
  if (handedConnection >= 0) {
    ServeHandedConnection();
    return;
  }
  int error = 0;
  if (handedListener >= 0) {
    listenSocket = net::AdoptListeningSocket(handedListener);
    if (listenSocket == net::INVALID_SOCKET) error = net::WSAGetLastError();
    if (listenSocket != net::INVALID_SOCKET) FixBuffers(listenSocket);
  } else {
    error = Listen();
  }
  if (error != 0) {
    if (listenSocket != net::INVALID_SOCKET) net::closesocket(listenSocket);
    listenSocket = net::INVALID_SOCKET;
    platform::Desktop().MessageBox(net::SocketErrorText(static_cast<std::int16_t>(error)), "", platform::MB_OK);
    Post(platform::WM_CLOSE, 0, 0);
    return;
  }
  // A daemon that could not listen leaves the running one's log alone.
  if (emptyLog) log.Empty();
  if (directory.empty()) {
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr) directory = here;
  }
  AcceptAgain();
  if (!placementKept) return;
  if (auto placement = settings::RestoreWindowRect(settings::kDaemonWindowRect)) {
    MoveWindow(placement->left, placement->top, placement->Width(), placement->Height(), false);
    placementRestored = true;
  }
}

// The one connection is answered as an accepted one is, with the same buffers, bounds and
// log line; the placement is no concern of a daemon that lives for one request.
void TDaemonWindow::ServeHandedConnection() {
  const net::SOCKET s = net::AdoptConnectedSocket(handedConnection);
  const std::optional<net::Endpoint> peer =
      s == net::INVALID_SOCKET ? std::nullopt : net::Endpoint::OfPeer(s);
  if (!peer) {
    const int error = s == net::INVALID_SOCKET ? net::WSAGetLastError() : net::WSAENOTCONN;
    if (s != net::INVALID_SOCKET) net::closesocket(s);
    platform::Desktop().MessageBox(net::SocketErrorText(static_cast<std::int16_t>(error)), "", platform::MB_OK);
    Post(platform::WM_CLOSE, 0, 0);
    return;
  }
  FixBuffers(s);
  if (directory.empty()) {
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr) directory = here;
  }
  servingOne = true;
  const std::string address = peer->Address();
  Admit(s, address, PeerGroup(address));
  if (connectionCount == 0) Post(kServedMessage, 0, 0);
}

void TDaemonWindow::CleanupWindow() {
  if (placementKept) settings::SaveWindowRect(settings::kDaemonWindowRect, GetWindowRect());
  FlushLog();
  if (logFlushTask != 0) platform::EventLoop::Current().RemoveBeforePoll(logFlushTask);
  logFlushTask = 0;
  while (FirstChild() != nullptr) delete static_cast<TDaemonConnectWindow*>(FirstChild());
  connectionCount = 0;
  connectionsFrom.clear();
  waitingForRoom.clear();
  if (listenSocket != net::INVALID_SOCKET) net::closesocket(listenSocket);
  listenSocket = net::INVALID_SOCKET;
}

std::string TDaemonWindow::Address() const {
  return net::Endpoint::OfSocket(listenSocket).value_or(net::Endpoint()).Address();
}

int TDaemonWindow::Port() const { return net::Endpoint::OfSocket(listenSocket).value_or(net::Endpoint()).Port(); }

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
    case kRoomFreedMessage:
      retryPosted = false;
      RetryWaiting();
      return 0;
    case kServedMessage:
      if (listener != nullptr) listener->DaemonServed();
      return 0;
    case platform::WM_TIMER:
      if (wParam == kAcceptAgainTimer) {
        KillTimer(kAcceptAgainTimer);
        AcceptAgain();
      }
      if (wParam == kRefusalTimer) TellRefusals();
      if (wParam == kIdleSweepTimer) {
        const std::int64_t now = platform::EventLoop::NowMilliseconds();
        ForEachConnection([now](TDaemonConnectWindow& connection) { connection.IdleTooLong(now); });
        // A reader may have stalled long enough meanwhile to give way to a waiting request.
        RetryWaiting();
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
    bool needRoom = false;
    if (most > 0 && connectionCount + static_cast<std::size_t>(net::LingeringCount()) >= static_cast<std::size_t>(most)) {
      // Beyond the first, the next notice tells whether another one waits.
      if (taken > 0) return;
      // Else a completion, or a connection growing old enough to give way, makes room. It
      // is made once the newcomer is known to be let in: one refused for its address must
      // cost no one a place.
      if (!InputWaits(listenSocket) || !MakeRoom(false)) {
        PauseAccepting(true);
        return;
      }
      needRoom = true;
    }
    net::Endpoint peer;
    const net::SOCKET s = net::accept(listenSocket, peer);
    if (s == net::INVALID_SOCKET) {
      if (net::WSAGetLastError() == net::WSAEWOULDBLOCK) return;  // the queue is empty
      // Out of descriptors, most likely: the spares go to the connections being answered,
      // a socket closing after its reply gives up its own, and there is no window, no
      // message and no spinning on the connection that still waits; again in a moment.
      spares.Release();
      net::CloseOldestDelivered();
      PauseAccepting(true);
      return;
    }
    const std::string address = peer.Address();
    const std::string group = PeerGroup(address);
    if (RefusedPerAddress(s, group)) continue;
    // The place found a moment ago; should it have gone meanwhile, the newcomer is one over.
    if (needRoom) MakeRoom(true);
    Admit(s, address, group);
  }
}

void TDaemonWindow::Admit(net::SOCKET s, const std::string& address, const std::string& group) {
  lastPeer = address;
  SetStatus(address);
  auto connection = std::make_unique<TDaemonConnectWindow>(*this, address, s);
  if (!connection->Create()) return;
  if (connectionCount == 0) SetTimer(kIdleSweepTimer, kIdleSweepMilliseconds);
  connection.release();  // this window's list of children holds it now; Forget deletes it
  ++connectionCount;
  ++connectionsFrom[group];
}

// One address (an IPv6 /64) holds no more than DAEMONMAXPERADDR connections, those closing
// after their reply included: beyond it a newcomer is closed at once, unanswered, so one
// host cannot take every place (or the memory they hold) from the rest.
bool TDaemonWindow::RefusedPerAddress(net::SOCKET s, const std::string& address) {
  const int most = settings::ReadInt(settings::kDaemonMaxPerAddr);
  if (most <= 0) return false;
  const auto found = connectionsFrom.find(address);
  const int held = (found == connectionsFrom.end() ? 0 : found->second) + net::LingeringCount(address);
  if (held < most) return false;
  net::closesocket(s);
  ++refusedUntold;
  lastRefused = address;
  lastRefusedHeld = held;
  if (platform::EventLoop::NowMilliseconds() - refusalToldAt >= kRefusalsToldEveryMilliseconds) {
    TellRefusals();
  } else {
    SetTimer(kRefusalTimer, kRefusalsToldEveryMilliseconds);
  }
  return true;
}

void TDaemonWindow::TellRefusals() {
  KillTimer(kRefusalTimer);
  if (refusedUntold == 0) return;
  if (listener != nullptr) {
    const std::string bound = std::to_string(settings::ReadInt(settings::kDaemonMaxPerAddr));
    listener->DaemonNotice("refused " + std::to_string(refusedUntold) + " connection" + (refusedUntold > 1 ? "s" : "") +
                           " beyond DAEMONMAXPERADDR " + bound + ", the last from " + lastRefused + ", which holds " +
                           std::to_string(lastRefusedHeld));
  }
  refusedUntold = 0;
  refusalToldAt = platform::EventLoop::NowMilliseconds();
}

bool TDaemonWindow::Forget(platform::HWND handle) {
  TDaemonConnectWindow* connection = FindConnection(handle);
  if (connection == nullptr) return false;
  // Its socket closes now, unless it has already.
  const bool closed = connection->Socket() == net::INVALID_SOCKET;
  if (!closed) ConnectionClosing(*connection, false);
  delete connection;
  return closed;
}

void TDaemonWindow::ConnectionClosing(const TDaemonConnectWindow& connection, bool replied) {
  // Its client may read the log as soon as it has the reply's end.
  FlushLog();
  const auto from = connectionsFrom.find(PeerGroup(connection.Caption()));
  if (from != connectionsFrom.end() && --from->second <= 0) connectionsFrom.erase(from);
  --connectionCount;
  if (replied) SetStatus("Request complete...");
}

TDaemonWindow::Room TDaemonWindow::TakeRoom(std::size_t bytes, bool queued) {
  const int most = settings::ReadInt(settings::kDaemonMaxMem);
  if (most > 0) {
    const auto bound = static_cast<std::size_t>(most);
    if (bytes > bound) return Room::kNever;
    // Those that came first are served first.
    if (!queued && !waitingForRoom.empty()) return Room::kWait;
    while (replyBytes + bytes > bound) {
      if (!EvictStalledReader(true)) return Room::kWait;
    }
  }
  replyBytes += bytes;
  return Room::kTaken;
}

void TDaemonWindow::GiveRoom(std::size_t bytes) {
  replyBytes -= std::min(bytes, replyBytes);
  if (waitingForRoom.empty() || retryPosted) return;
  retryPosted = true;
  Post(kRoomFreedMessage, 0, 0);
}

void TDaemonWindow::WaitForRoom(platform::HWND connection) { waitingForRoom.push_back(connection); }

void TDaemonWindow::RetryWaiting() {
  while (!waitingForRoom.empty()) {
    TDaemonConnectWindow* found = FindConnection(waitingForRoom.front());
    if (found != nullptr && found->WaitingForRoom() && !found->TryRoomAgain()) return;
    waitingForRoom.pop_front();
  }
}

// The reader that has taken nothing for the longest, if that is long enough, gives up its
// reply (reset) for a request or a connection that waits; with evict false, only whether
// there is one. A socket with room to take more is not stalled: the delay is ours (a busy
// loop), not the peer's.
bool TDaemonWindow::EvictStalledReader(bool evict) {
  const std::int64_t latest = platform::EventLoop::NowMilliseconds() - kGiveWayAfterMilliseconds;
  TDaemonConnectWindow* longest = nullptr;
  std::int64_t since = latest;
  ForEachConnection([&](TDaemonConnectWindow& connection) {
    const std::int64_t stalled = connection.StalledSince();
    if (stalled != 0 && stalled <= since && !HasRoom(connection.Socket())) {
      since = stalled;
      longest = &connection;
    }
  });
  if (longest == nullptr) return false;
  if (!evict) return true;
  longest->GiveWay();  // its completion notice still comes
  Forget(longest->Handle());
  return true;
}

// At the cap, a connection that waits takes the place of the one that has waited longest
// without a request: a finger request takes milliseconds, and holding a place without one
// is what an attacker does. A connection being answered keeps its place while its reader
// takes its reply. Whether there is such a place; with evict, it is made.
bool TDaemonWindow::MakeRoom(bool evict) {
  // A socket closing after its reply goes first: its reply is delivered already.
  if (net::CloseOldestDelivered(evict)) return true;
  const std::int64_t now = platform::EventLoop::NowMilliseconds();
  // The list runs from the oldest connection. One whose request has come but is not read
  // yet is about to be answered.
  for (platform::Window* child = FirstChild(); child != nullptr; child = child->NextSibling()) {
    auto* connection = static_cast<TDaemonConnectWindow*>(child);
    if (now - connection->AcceptedAt() < kGiveWayAfterMilliseconds) break;
    if (!connection->AwaitingRequest() || InputWaits(connection->Socket())) continue;
    if (!evict) return true;
    connection->GiveWay();  // its completion notice still comes, as for the idle time-out
    Forget(connection->Handle());
    return true;
  }
  // Then a reader that has taken nothing for a while: its reply, in the kernel's buffers
  // or in ours, waits on a peer that may never read.
  if (evict ? net::ResetLongestStalled(kGiveWayAfterMilliseconds) : net::StalledLingering(kGiveWayAfterMilliseconds)) {
    return true;
  }
  return EvictStalledReader(evict);
}

void TDaemonWindow::ConnectionDone(platform::HWND handle) {
  const bool wasFull = !accepting && listenSocket != net::INVALID_SOCKET;
  // One that closed with its reply said so then.
  if (!Forget(handle)) SetStatus("Request complete...");
  if (connectionCount == 0) KillTimer(kIdleSweepTimer);
  if (wasFull) AcceptAgain();
  if (settings::ReadSwitch(settings::kAutoFinger) && autoFingerPending && Parent() != nullptr) {
    // An IPv6 peer in brackets, as a query names a host.
    const std::string host = lastPeer.find(':') == std::string::npos ? lastPeer : "[" + lastPeer + "]";
    std::snprintf(autoFingerQuery, sizeof autoFingerQuery, "@%s", host.c_str());
    platform::PostMessage(Parent()->Handle(), kAutoFingerMessage, 0, reinterpret_cast<platform::LPARAM>(autoFingerQuery));
  }
  if (servingOne && connectionCount == 0) Post(kServedMessage, 0, 0);
}

void TDaemonWindow::Log(const std::string& line) {
  if (pendingLog.size() + line.size() > PIPE_BUF) FlushLog();
  pendingLog += line;
  if (logFlushTask != 0) return;
  platform::EventLoop& loop = platform::EventLoop::Current();
  logFlushTask = loop.AddBeforePoll([this] { FlushLog(); });
  loop.NeedPoll();
}

void TDaemonWindow::FlushLog() {
  if (pendingLog.empty()) return;
  // Swapped, not moved: both keep their room, so gathering the next lines allocates nothing.
  flushingLog.swap(pendingLog);
  bool written = log.Append(flushingLog);
  // The directory may have been replaced under the log.
  if (!written) written = FindDirectoryAgain() && log.Append(flushingLog);
  flushingLog.clear();
  if (written || logFailureTold) return;
  logFailureTold = true;
  const std::string reason = std::strerror(errno);
  if (listener != nullptr) listener->DaemonLogFailed(reason);
}

bool TDaemonWindow::FindDirectoryAgain() {
  struct stat here {};
  // Only a directory that is gone: one that is merely unreadable is the operator's choice.
  if (directory.empty() || ::stat(".", &here) != 0 || here.st_nlink != 0) return false;
  if (::chdir(directory.c_str()) != 0) {
    if (!directoryMissing && listener != nullptr) {
      listener->DaemonNotice("the response directory " + directory + " is gone (" + std::strerror(errno) +
                             "): requests get no reply until it is back");
    }
    directoryMissing = true;
    return false;
  }
  if (directoryMissing && listener != nullptr) {
    listener->DaemonNotice("the response directory " + directory + " is back");
  }
  directoryMissing = false;
  return true;
}

void TDaemonWindow::RequestReceived(const std::string& received, const std::string& request, const std::string& peer) {
  NoteRequest(received, peer);
  Log(peer + "\t" + LogText(request) + "\n");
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
