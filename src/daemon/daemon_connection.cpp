#include "daemon/daemon_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "daemon/daemon_window.h"
#include "daemon/live_facts.h"
#include "daemon/response_files.h"
#include "net/error_texts.h"
#include "platform/desktop.h"
#include "settings/keys.h"
#include "templates/expand.h"

namespace uvovez::daemon {

namespace {

constexpr platform::UINT kGraceTimer = 2;
// A request line without its line end is answered when no byte has come for this long.
constexpr int kGraceSeconds = 2;
constexpr std::size_t kMaxRequest = 255;
constexpr std::size_t kPiece = 2048;
// Pieces joined into one segment go out at least this often: on loopback one segment can
// be as large as the whole send buffer, and a reader given a single segment delays its
// acknowledgement (tens of milliseconds), while two are acknowledged at once.
constexpr std::size_t kPushEvery = 32 << 10;
// How long a sent reply's socket waits for the peer to close before it is closed anyway.
constexpr int kLingerMilliseconds = 2000;
// DAEMONIDLE counts at most this many seconds, so its milliseconds fit an int.
constexpr int kMostIdleSeconds = 2000000;

// The first line end is LF or CR LF and nothing follows it.
bool EndsAtItsLineEnd(const std::string& bytes) {
  const std::size_t end = bytes.find_first_of(std::string_view("\r\n\0", 3));
  if (end == std::string::npos || bytes.back() != '\n') return false;
  return end + 1 == bytes.size() || (end + 2 == bytes.size() && bytes[end] == '\r');
}

// The expansion grew it by doubling: a reply held for a slow reader (or kept for every
// request) holds no room it does not use.
std::string Fitted(std::string made) {
  if (made.capacity() > made.size() + made.size() / 8 + 64) made.shrink_to_fit();
  return made;
}

// One response file's reply; null when it cannot be read. A file that is only text is
// expanded once, not for every request, and its reply shared by all that ask for it.
std::shared_ptr<const std::string> ReplyOf(RequestContext& request, LiveFacts& facts, const std::string& name) {
  bool read = true;
  auto reply = LiteralReply(name, request.LineEnd(), facts, [&] {
    read = templates::ExpandFile(request, facts, name);
    return Fitted(request.TakeResponse());
  });
  if (reply != nullptr) {
    request.Mode() = templates::ExpansionMode::kActive;
    return read ? reply : nullptr;
  }
  if (!templates::ExpandFile(request, facts, name)) return nullptr;
  return std::make_shared<const std::string>(Fitted(request.TakeResponse()));
}

}  // namespace

TDaemonConnectWindow::TDaemonConnectWindow(TDaemonWindow& owner, const std::string& peerAddress, net::SOCKET socket)
    : platform::Window(&owner), daemon(owner), acceptedAt(platform::EventLoop::NowMilliseconds()), s(socket) {
  SetCaption(peerAddress);
}

TDaemonConnectWindow::~TDaemonConnectWindow() {
  Destroy();
  CloseSocket();
}

void TDaemonConnectWindow::CloseSocket() {
  if (s == net::INVALID_SOCKET) return;
  const net::SOCKET closing = std::exchange(s, net::INVALID_SOCKET);
  if (end != ConnectionEnd::kReplySent) {
    // A reply cut short is not left to the kernel to deliver: the peer that stopped it
    // would hold the kernel's memory with it.
    if (net::UnsentBytes(closing) > 0) {
      net::ResetSocket(closing);
    } else {
      net::closesocket(closing);
    }
    return;
  }
  // The reply may still be on its way: the peer gets it whole, whatever it sends meanwhile,
  // as long as it goes on taking it.
  const int idleMilliseconds = idleSeconds > 0 ? std::min(idleSeconds, kMostIdleSeconds) * 1000 : 0;
  net::Lingering bounds;
  bounds.lingerMilliseconds =
      idleMilliseconds > 0 ? std::min(kLingerMilliseconds, idleMilliseconds) : kLingerMilliseconds;
  bounds.stallMilliseconds = idleMilliseconds;
  bounds.group = PeerGroup(Caption());
  bounds.peerDone = peerDone && partial == nullptr;
  net::CloseGracefully(closing, bounds);
}

void TDaemonConnectWindow::SetupWindow() {
  if (net::WSAAsyncSelect(s, Handle(), net::kSocketMessage, net::FD_READ | net::FD_WRITE | net::FD_CLOSE) ==
      net::SOCKET_ERROR) {
    platform::Desktop().MessageBox(net::SocketErrorText(static_cast<std::int16_t>(net::WSAGetLastError())),
                                   "Finger Daemon", platform::MB_OK);
    Finish(ConnectionEnd::kEndedOtherwise);
    return;
  }
  // A peer that never asks must not hold its descriptor for good.
  idleSeconds = settings::ReadInt(settings::kDaemonIdle);
  KeepAlive();
}

void TDaemonConnectWindow::KeepAlive() {
  idleDeadline =
      idleSeconds > 0 ? platform::EventLoop::NowMilliseconds() + std::min(idleSeconds, kMostIdleSeconds) * 1000LL : 0;
}

bool TDaemonConnectWindow::IdleTooLong(std::int64_t now) {
  // One waiting for memory waits on the daemon, but not for longer than DAEMONIDLE either.
  if (phase == Phase::kFinished || idleDeadline == 0 || now < idleDeadline || (!WaitingForRoom() && PeerWaitsOnUs())) {
    return false;
  }
  Finish(ConnectionEnd::kEndedOtherwise);
  return true;
}

// After the daemon was busy for a while, the sweep can come before the notices of a pass
// (one takes in 64 descriptors at most): a request that waits to be read, or a reply that
// has room to go on, is the daemon's delay, not the peer's.
bool TDaemonConnectWindow::PeerWaitsOnUs() const {
  pollfd state{s, static_cast<short>(AwaitingRequest() ? POLLIN : POLLOUT), 0};
  return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLIN | POLLOUT)) != 0;
}

std::string TDaemonConnectWindow::TakePartial() {
  if (partial == nullptr) return {};
  std::string taken = std::move(*partial);
  partial.reset();
  return taken;
}

void TDaemonConnectWindow::ArmTimer(platform::UINT id, int seconds) {
  if (seconds > 0) SetTimer(id, std::min(seconds, kMostIdleSeconds) * 1000);
}

platform::LRESULT TDaemonConnectWindow::HandleMessage(platform::UINT message, platform::WPARAM wParam,
                                                      platform::LPARAM lParam) {
  if (message == platform::WM_TIMER) {
    KillTimer(static_cast<platform::UINT>(wParam));
    if (wParam == kGraceTimer && partial != nullptr) {
      peerDone = false;  // the rest of the line may still come
      Answer(TakePartial());
    }
    return 0;
  }
  if (message != net::kSocketMessage) return platform::Window::HandleMessage(message, wParam, lParam);
  switch (net::WSAGETSELECTEVENT(lParam)) {
    case net::FD_READ:
      OnRead();
      break;
    case net::FD_WRITE:
      SendNext();
      break;
    case net::FD_CLOSE:
      OnClose(net::WSAGETSELECTERROR(lParam));
      break;
    default:
      break;
  }
  return 0;
}

void TDaemonConnectWindow::OnRead() {
  if (phase == Phase::kFinished) return;
  char buffer[kMaxRequest + 1] = {};
  const std::size_t already = partial == nullptr ? 0 : partial->size();
  const int got = net::recv(s, buffer, static_cast<int>(kMaxRequest - already), 0);
  if (got == net::SOCKET_ERROR) {
    if (net::WSAGetLastError() == net::WSAEWOULDBLOCK) return;
    daemon.Log(Caption() + "Socket Error\r\n");
    return;
  }
  std::string bytes(buffer, static_cast<std::size_t>(got));
  // The LF of a CR LF whose CR ended the last request, sent on its own.
  if (lfMayFollow && !bytes.empty() && bytes[0] == '\n') bytes.erase(0, 1);
  lfMayFollow = false;
  if (got > 0 && bytes.empty()) {
    peerDone = already == 0;  // the line is whole now
    return;
  }
  std::string collected = TakePartial();
  collected += bytes;
  const bool lineEnded = collected.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  // A peer that has closed sends nothing more: what came is the request, even none.
  if (got == 0 || lineEnded || collected.size() >= kMaxRequest) {
    KillTimer(kGraceTimer);
    // A line that ends in LF where the bytes end, or a peer that closed, leaves nothing more
    // to come; after a lone CR its LF may still come, after a cut line the rest of it.
    peerDone = got == 0 || EndsAtItsLineEnd(collected);
    lfMayFollow = !collected.empty() && collected.back() == '\r';
    Answer(collected);
    return;
  }
  partial = std::make_unique<std::string>(std::move(collected));
  ArmTimer(kGraceTimer, kGraceSeconds);
}

// A reset ends the connection at once. A peer that only closed its sending side still
// reads: what it sent is answered (having sent nothing is the empty request), and a reply
// under way is sent to its end.
void TDaemonConnectWindow::OnClose(int error) {
  if (phase == Phase::kFinished) return;
  // An orderly end: the peer sends nothing more.
  if (error == 0) peerDone = true;
  if (error == 0 && (partial != nullptr || phase == Phase::kAwaitingRequest)) {
    KillTimer(kGraceTimer);
    Answer(TakePartial());
    return;
  }
  const bool underWay = phase == Phase::kAnswering && exchange->sent < exchange->response->size();
  if (error == 0 && (phase == Phase::kWaitingForRoom || underWay)) return;
  Finish(ConnectionEnd::kEndedOtherwise);
}

void TDaemonConnectWindow::Answer(const std::string& received) {
  // From now on the idle time counts the reader's progress (or the wait for memory): a
  // reply whose first piece finds the buffer full must be bounded too.
  KeepAlive();
  RequestContext request(ParseRequest(received), Caption());
  if (exchange == nullptr) {
    exchange = std::make_unique<Exchange>(std::move(request));
  } else {
    // A further request's reply replaces the one being sent; the interpreter's mode is the
    // connection's, kept from one request to the next.
    ReleaseReply();
    const auto mode = exchange->request.Mode();
    exchange->request = std::move(request);
    exchange->request.Mode() = mode;
  }
  daemon.RequestReceived(received, exchange->request.Parsed().request, Caption());
  AnswerWithRoom(false);
}

// The reply is made, and sent if the daemon's memory bound has room for it; else it is
// dropped until there is room (and made again then), or the request is refused when its
// reply alone is more than the bound.
void TDaemonConnectWindow::AnswerWithRoom(bool queued) {
  // The directory may have been replaced since the last request: then it is looked for
  // again, and the request answered from there.
  if (!Expand() && (!daemon.FindDirectoryAgain() || !Expand())) {
    Finish(ConnectionEnd::kEndedOtherwise);
    return;
  }
  const std::size_t bytes = exchange->response->capacity();
  switch (daemon.TakeRoom(bytes, queued)) {
    case TDaemonWindow::Room::kTaken:
      exchange->held = bytes;
      exchange->progressAt = platform::EventLoop::NowMilliseconds();
      phase = Phase::kAnswering;
      SendNext();
      return;
    case TDaemonWindow::Room::kNever:
      Finish(ConnectionEnd::kEndedOtherwise);
      return;
    case TDaemonWindow::Room::kWait:
      exchange->response.reset();
      if (phase == Phase::kWaitingForRoom) return;
      phase = Phase::kWaitingForRoom;
      daemon.WaitForRoom(Handle());
      return;
  }
}

bool TDaemonConnectWindow::TryRoomAgain() {
  if (WaitingForRoom()) AnswerWithRoom(true);
  return !WaitingForRoom();
}

std::int64_t TDaemonConnectWindow::StalledSince() const {
  return phase == Phase::kAnswering && exchange->held > 0 ? exchange->progressAt : 0;
}

void TDaemonConnectWindow::ReleaseReply() {
  if (exchange == nullptr) return;
  if (exchange->held > 0) daemon.GiveRoom(exchange->held);
  exchange->held = 0;
  exchange->response.reset();
}

// A name without a file of its own is answered from badreq.fng; without that, not at all.
bool TDaemonConnectWindow::Expand() {
  LiveFacts facts;
  RequestContext& request = exchange->request;
  const std::string& fileName = request.Parsed().fileName;
  exchange->response.reset();
  if (!fileName.empty()) exchange->response = ReplyOf(request, facts, fileName);
  if (exchange->response == nullptr) exchange->response = ReplyOf(request, facts, "badreq.fng");
  if (exchange->response == nullptr) return false;
  exchange->sent = 0;
  return true;
}

// As many pieces as the socket takes now, in this one pass: each but the reply's last (and
// each that reaches a multiple of kPushEvery) says that more follows, so the kernel sends
// them as full segments rather than one a piece.
void TDaemonConnectWindow::SendNext() {
  // Before a request, and waiting for memory, there is nothing to send: a write notice is no end.
  if (phase != Phase::kAnswering) return;
  const std::string& response = *exchange->response;
  std::size_t& sent = exchange->sent;
  const std::size_t before = sent;
  while (sent < response.size()) {
    const std::size_t piece = std::min(kPiece, response.size() - sent);
    const std::size_t end = sent + piece;
    const bool more = end < response.size() && end / kPushEvery == sent / kPushEvery;
    // The log line goes before the reply's end rather than between it and the close: a
    // reader on this machine woken by the last piece then finds the end there too, instead
    // of sleeping again and being woken for it.
    if (end == response.size()) daemon.FlushLog();
    const int taken = net::send(s, response.data() + sent, static_cast<int>(piece), more ? MSG_MORE : 0);
    if (taken == net::SOCKET_ERROR) {
      // A full buffer is no failure: the next write notice comes when it has room.
      if (net::WSAGetLastError() == net::WSAEWOULDBLOCK) break;
      Finish(ConnectionEnd::kEndedOtherwise);
      return;
    }
    sent += static_cast<std::size_t>(taken);
    // Part of a piece taken: the buffer is full, and asking again would only be refused.
    if (static_cast<std::size_t>(taken) < piece) break;
  }
  if (sent == response.size()) {
    Finish(ConnectionEnd::kReplySent);
    return;
  }
  if (sent == before) return;
  exchange->progressAt = platform::EventLoop::NowMilliseconds();
  // A reader that stops taking bytes must not hold its connection for good either.
  KeepAlive();
}

void TDaemonConnectWindow::Finish(ConnectionEnd how) {
  // One notice per connection: a late write notice must not report it finished again.
  if (phase == Phase::kFinished) return;
  phase = Phase::kFinished;
  end = how;
  KillTimer(kGraceTimer);
  // What is left of the reply is the kernel's to send, or nobody's.
  ReleaseReply();
  if (how == ConnectionEnd::kReplySent) {
    // Closed at once, not when the daemon next gets to forget it: a peer on this machine
    // that has just been woken for the reply takes its end while it still runs, instead of
    // going to sleep and being woken again (a tenth of the rate under load).
    daemon.ConnectionClosing(*this, true);
    CloseSocket();
  } else {
    // Nothing more is written: a write notice now would only cost the loop a change of its
    // watch before the socket is closed.
    net::WSAAsyncSelect(s, Handle(), net::kSocketMessage, net::FD_READ | net::FD_CLOSE);
  }
  platform::PostMessage(daemon.Handle(), kConnectionDoneMessage, static_cast<platform::WPARAM>(how),
                        static_cast<platform::LPARAM>(Handle()));
}

}  // namespace uvovez::daemon
