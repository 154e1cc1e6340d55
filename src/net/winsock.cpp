#include "net/winsock.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/stack.h"
#include "platform/fd_table.h"

namespace uvovez::net {

namespace {

using platform::EventLoop;

// How often lingering sockets are looked at for bytes delivered or a stalled peer.
constexpr int kLingerSweepMilliseconds = 250;

// What a socket is. It decides which notices can still be given and what the loop watches
// for them (WantedEvents); the armed bits and the parking below only hold a notice back.
enum class Phase : std::uint8_t {
  kOpen,        // made, or connected: neither listening nor connecting
  kAccepted,    // accepted and not registered yet: its send buffer is empty, so it can take bytes
  kListening,
  kConnecting,  // connect() under way: FD_CONNECT is still to come
  kInputEnded,  // FD_CLOSE given, or the connect failed: nothing more is said of its input
  kLingering,   // closing gracefully: no window hears of it; what the peer sends is dropped
  kPeerClosed,  // lingering, and the peer's FIN has come: nothing is left to read
};

bool IsLingering(Phase phase) { return phase == Phase::kLingering || phase == Phase::kPeerClosed; }

// A lingering socket's bounds and how its peer keeps up with the bytes it holds.
struct LingerState {
  int lingerMilliseconds = 0;    // after delivery, how long the peer may take to close
  std::int64_t until = 0;        // closed then, peer or not; 0 until its bytes are delivered
  int stallMilliseconds = 0;     // reset after this long without a byte delivered; 0 never
  std::int64_t progressAt = 0;   // when the unsent count last fell
  int unsent = 0;                // the send queue when last looked at
  std::uint64_t since = 0;       // its place among the lingering sockets, oldest first
  std::string group;             // whose it is (the daemon's peer address), for counts
};

// What the layer remembers of one socket to give WinSock's notifications.
struct SocketState {
  // Ordered and packed into 40 bytes: thousands may be idle.
  HWND window = platform::kNoWindow;
  // Only while lingering: thousands of idle connections need none of it.
  std::unique_ptr<LingerState> linger;
  UINT message = 0;
  std::int32_t mask = 0;  // the FD_ bits asked for
  // A reset taken from SO_ERROR as soon as epoll shows it, so the data before it can still
  // be read (recv would give the error first) and FD_CLOSE carries it after that data.
  int pendingError = 0;
  std::uint32_t interest = 0;  // what the loop watches now
  Phase phase = Phase::kOpen;
  // A notice of each kind is given once, then again only after the call that consumes it.
  bool readArmed : 1 = true;
  bool writeArmed : 1 = true;
  bool acceptArmed : 1 = true;
  // Set when the descriptor shows a condition no notice can be given for yet (data waiting
  // while FD_READ is outstanding; a hang-up after FD_CLOSE), so the level-triggered loop
  // does not spin on it. The input side alone, or the whole descriptor for an error or
  // hang-up, which epoll reports whatever is asked. The next call on the socket clears both.
  bool inputParked : 1 = false;
  bool parked : 1 = false;
  bool dirty : 1 = false;   // what it wants changed since its watch was last set
  bool shared : 1 = false;  // handed in, perhaps open in other processes too
};
static_assert(sizeof(SocketState) <= 40);

struct Stack {
  int startups = 0;
  EventLoop* loop = nullptr;
  platform::FdTable<SocketState> sockets;
  std::map<std::uint64_t, SOCKET> lingering;  // by LingerState::since
  std::unordered_map<std::string, int> lingeringByGroup;
  std::uint64_t lingerCount = 0;
  EventLoop::TimerId lingerSweep = 0;
  std::vector<SOCKET> dirty;  // sockets whose watch is to be brought up to date
  int longestSend = 0;
  std::uint64_t beforePoll = 0;
  std::multimap<FaultPoint, int> faults;
};

Stack& TheStack() {
  static Stack stack;
  return stack;
}

SocketState* Find(SOCKET s) {
  return TheStack().sockets.Find(s);
}

void OnEvents(SOCKET s, std::uint32_t events);

constexpr std::uint32_t kInputEvents = EPOLLIN | EPOLLRDHUP;  // data, or the peer's end
constexpr std::uint32_t kAcceptEvents = EPOLLIN;
constexpr std::uint32_t kOutputEvents = EPOLLOUT;

std::uint32_t InputWanted(const SocketState& state) {
  const bool told = ((state.mask & FD_READ) && state.readArmed) || (state.mask & FD_CLOSE);
  return told && !state.inputParked ? kInputEvents : 0u;
}

std::uint32_t OutputWanted(const SocketState& state) {
  return (state.mask & FD_WRITE) && state.writeArmed ? kOutputEvents : 0u;
}

std::uint32_t WantedEvents(const SocketState& state) {
  // No window to tell, or nothing to tell before the next call on the socket.
  const bool quiet = state.parked || state.mask == 0 || state.message == 0;
  switch (state.phase) {
    case Phase::kLingering:
      return kInputEvents;
    case Phase::kPeerClosed:
      return 0;
    case Phase::kListening:
      return !quiet && (state.mask & FD_ACCEPT) && state.acceptArmed ? kAcceptEvents : 0u;
    case Phase::kConnecting:
      return quiet ? 0u : kOutputEvents;
    case Phase::kOpen:
    case Phase::kAccepted:
      return quiet ? 0u : InputWanted(state) | OutputWanted(state);
    case Phase::kInputEnded:
      return quiet ? 0u : OutputWanted(state);
  }
  return 0;
}

// The loop's watch of the socket follows what it wants. Calls during a pass only mark the
// socket: the watches are brought up to date once, before the loop next waits, so a request
// that changes what it wants several times in a pass costs one epoll_ctl, or none.
void UpdateInterest(SOCKET s, SocketState& state) {
  if (state.dirty) return;
  state.dirty = true;
  Stack& stack = TheStack();
  if (stack.dirty.empty() && stack.loop != nullptr) stack.loop->NeedPoll();
  stack.dirty.push_back(s);
}

void ApplyInterest(SOCKET s, SocketState& state) {
  state.dirty = false;
  EventLoop* loop = TheStack().loop;
  if (loop == nullptr) return;
  const std::uint32_t wanted = WantedEvents(state);
  if (wanted == state.interest) return;
  if (wanted == 0) {
    loop->Unwatch(s);
  } else if (state.interest == 0) {
    // A listener that other processes share wakes one of them for a connection, not all.
    const std::uint32_t exclusive = state.shared && state.phase == Phase::kListening ? EPOLLEXCLUSIVE : 0u;
    loop->Watch(s, wanted | exclusive, [s](std::uint32_t events) { OnEvents(s, events); });
  } else {
    loop->Modify(s, wanted);
  }
  state.interest = wanted;
}

void ApplyAllInterest() {
  Stack& stack = TheStack();
  // A socket closed meanwhile is gone from the table; its number may be a new socket's,
  // which is then brought up to date as it should be anyway.
  for (std::size_t i = 0; i < stack.dirty.size(); ++i) {
    SocketState* state = Find(stack.dirty[i]);
    if (state != nullptr && state->dirty) ApplyInterest(stack.dirty[i], *state);
  }
  stack.dirty.clear();
}

// After a call that consumes a notice: the socket may give the next one.
void Rearm(SOCKET s, SocketState& state) {
  state.parked = false;
  state.inputParked = false;
  UpdateInterest(s, state);
}

bool Notify(const SocketState& state, SOCKET s, long event, int error) {
  if (!(state.mask & event)) return false;
  TheStack().loop->PostMessage(state.window, state.message, static_cast<platform::WPARAM>(s),
                               WSAMAKESELECTREPLY(event, error));
  return true;
}

bool OnConnectDone(SOCKET s, SocketState& state) {
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
  state.phase = error == 0 ? Phase::kOpen : Phase::kInputEnded;  // a failed connect has nothing more to say
  return Notify(state, s, FD_CONNECT, error == 0 ? 0 : ErrnoToWinsock(error));
}

// Peeks to tell waiting data from an orderly close or a reset, without consuming either.
bool OnInput(SOCKET s, SocketState& state) {
  char byte;
  const ssize_t got = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) {
    if (!state.readArmed || !Notify(state, s, FD_READ, 0)) return false;
    state.readArmed = false;
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  // EPIPE: a reset after the peer's FIN, an orderly end all the same.
  const int error = got == 0 || errno == EPIPE ? state.pendingError : ErrnoToWinsock(errno);
  state.phase = Phase::kInputEnded;
  if (Notify(state, s, FD_CLOSE, error)) return true;
  return error != 0 && Notify(state, s, FD_READ, error);
}

void TakePendingError(SOCKET s, SocketState& state) {
  int error = 0;
  socklen_t length = sizeof error;
  // A reset that follows the peer's FIN is reported as EPIPE: the peer had closed in order
  // first, and that is what its end was, whichever of the two is seen first.
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0 && error != EPIPE) {
    state.pendingError = ErrnoToWinsock(error);
  }
}

int Unsent(SOCKET s) {
  int bytes = 0;
  return ::ioctl(s, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// The reply is in the peer's receive queue already and nothing waits to be read, so a
// plain close sends a FIN, not a reset, and leaves the kernel no bytes to hold for a peer
// that never reads. A peer that had more to say would get a reset for it: peerDone says it
// has not.
bool SafeToCloseAtOnce(SOCKET s) {
  int unread = 0;
  return ::ioctl(s, SIOCINQ, &unread) == 0 && unread == 0 && Unsent(s) == 0;
}

void CloseNow(SOCKET s, SocketState& state) {
  Stack& stack = TheStack();
  // A close alone leaves it in the epoll set while another process holds the socket too
  // (one handed in, a child between fork and exec): the loop then takes it out first.
  if (state.interest != 0) {
    if (state.shared) {
      stack.loop->Unwatch(s);
    } else {
      stack.loop->UnwatchBeforeClose(s);
    }
  }
  if (IsLingering(state.phase)) {
    stack.lingering.erase(state.linger->since);
    if (--stack.lingeringByGroup[state.linger->group] <= 0) stack.lingeringByGroup.erase(state.linger->group);
    if (stack.lingering.empty() && stack.lingerSweep != 0) {
      stack.loop->RemoveTimer(stack.lingerSweep);
      stack.lingerSweep = 0;
    }
  }
  stack.sockets.Erase(s);
  ::close(s);
}

// A close that drops what the kernel still holds to send: a reset, so the kernel keeps no
// orphan with bytes a peer may never take.
void ResetNow(SOCKET s, SocketState& state) {
  const linger abort{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  CloseNow(s, state);
}

enum class Input { kMore, kEnded, kFailed };

// Reads and drops what a lingering socket's peer sends. A bounded amount per call, so a
// flooding peer cannot hold the loop.
Input DropInput(SOCKET s) {
  char sink[16384];
  for (int round = 0; round < 64; ++round) {
    const ssize_t got = ::recv(s, sink, sizeof sink, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0 || errno == EPIPE) return Input::kEnded;
    return errno == EAGAIN || errno == EINTR ? Input::kMore : Input::kFailed;
  }
  return Input::kMore;
}

// Bytes left unread would make the close a reset: they are taken first.
void EndLingering(SOCKET s, SocketState& state) {
  DropInput(s);
  CloseNow(s, state);
}

// The connection is gone (a reset, after which the send queue's count is stale), and no
// event will say so once the socket is no longer watched.
bool Dead(SOCKET s) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return ::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

// Where a lingering socket stands: closed once the kernel has delivered every byte and the
// peer closed (or the time after delivery is up); reset when its peer has taken nothing
// for too long.
void CheckLingering(SOCKET s, SocketState& state, std::int64_t now) {
  LingerState& linger = *state.linger;
  const int unsent = Unsent(s);
  if (unsent == 0) {
    if (linger.until == 0) linger.until = now + linger.lingerMilliseconds;
    if (state.phase == Phase::kPeerClosed || now >= linger.until) EndLingering(s, state);
    return;
  }
  if (Dead(s)) {
    CloseNow(s, state);
    return;
  }
  if (unsent < linger.unsent) {
    linger.unsent = unsent;
    linger.progressAt = now;
    return;
  }
  if (linger.stallMilliseconds > 0 && now - linger.progressAt >= linger.stallMilliseconds) ResetNow(s, state);
}

void SweepLingering() {
  Stack& stack = TheStack();
  const std::int64_t now = EventLoop::NowMilliseconds();
  std::vector<SOCKET> lingering;
  lingering.reserve(stack.lingering.size());
  for (const auto& [since, s] : stack.lingering) lingering.push_back(s);
  for (const SOCKET s : lingering) {
    if (SocketState* state = Find(s); state != nullptr && IsLingering(state->phase)) CheckLingering(s, *state, now);
  }
}

void OnLingeringEvents(SOCKET s, SocketState& state) {
  switch (DropInput(s)) {
    case Input::kMore:
      return;
    case Input::kFailed:
      CloseNow(s, state);  // a reset: the kernel has dropped what it held
      return;
    case Input::kEnded:
      state.phase = Phase::kPeerClosed;
      UpdateInterest(s, state);
      CheckLingering(s, state, EventLoop::NowMilliseconds());
      return;
  }
}

bool OnAcceptWaiting(SOCKET s, SocketState& state) {
  if (!state.acceptArmed || !Notify(state, s, FD_ACCEPT, 0)) return false;
  state.acceptArmed = false;
  return true;
}

bool OnStreamEvents(SOCKET s, SocketState& state, std::uint32_t events) {
  if (events & EPOLLERR) TakePendingError(s, state);
  bool notified = false;
  // FD_WRITE first, as at registration: a handler that answers a request on FD_READ must
  // not find a stale FD_WRITE queued behind its answer.
  if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && state.writeArmed && Notify(state, s, FD_WRITE, 0)) {
    state.writeArmed = false;
    notified = true;
  }
  if (state.phase == Phase::kInputEnded) return notified;
  // Data alone needs no look: only with a close or an error in sight must the data be
  // told from the end.
  const bool dataOnly = (events & EPOLLIN) && !(events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP));
  if (dataOnly && state.readArmed && Notify(state, s, FD_READ, 0)) {
    state.readArmed = false;
    return true;
  }
  if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))) return notified;
  if (OnInput(s, state)) return true;
  state.inputParked = true;
  return notified;
}

void OnEvents(SOCKET s, std::uint32_t events) {
  SocketState* state = Find(s);
  if (state == nullptr) return;
  bool notified = false;
  switch (state->phase) {
    case Phase::kLingering:
    case Phase::kPeerClosed:
      OnLingeringEvents(s, *state);
      return;
    case Phase::kConnecting:
      notified = (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && OnConnectDone(s, *state);
      break;
    case Phase::kListening:
      notified = (events & EPOLLIN) && OnAcceptWaiting(s, *state);
      break;
    case Phase::kOpen:
    case Phase::kAccepted:
    case Phase::kInputEnded:
      notified = OnStreamEvents(s, *state, events);
      break;
  }
  // Readiness nobody was told of would be shown again at once, as a listener's or a
  // connect's is, or an error's or a hang-up's, which epoll reports whatever is asked: the
  // socket is parked until its next call.
  const bool repeats = state->phase == Phase::kListening || state->phase == Phase::kConnecting ||
                       (events & (EPOLLERR | EPOLLHUP));
  if (!notified && repeats) state->parked = true;
  UpdateInterest(s, *state);
}

int CheckSocket(SOCKET s, SocketState*& state) {
  if (TheStack().startups == 0) return WSANOTINITIALISED;
  state = Find(s);
  return state == nullptr ? WSAENOTSOCK : 0;
}

}  // namespace

namespace detail {

EventLoop* StartedLoop() { return TheStack().startups > 0 ? TheStack().loop : nullptr; }

bool TakeFault(FaultPoint point, int& code) {
  auto found = TheStack().faults.find(point);
  if (found == TheStack().faults.end()) return false;
  code = found->second;
  TheStack().faults.erase(found);
  return true;
}

int Fail(int code) {
  WSASetLastError(code);
  return SOCKET_ERROR;
}

}  // namespace detail

using detail::Fail;
using detail::TakeFault;

int WSAStartup(std::uint16_t versionRequested, WSADATA* data) {
  int code = 0;
  if (TakeFault(FaultPoint::Startup, code)) return code;
  const int major = versionRequested & 0xFF;
  const int minor = (versionRequested >> 8) & 0xFF;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (!EventLoop::HasCurrent()) return WSASYSNOTREADY;
  Stack& stack = TheStack();
  if (stack.startups == 0) {
    stack.longestSend = 0;
    stack.loop = &EventLoop::Current();
    if (!detail::StartResolver(*stack.loop)) {
      stack.loop = nullptr;
      return WSASYSNOTREADY;
    }
    stack.beforePoll = stack.loop->AddBeforePoll(ApplyAllInterest);
  }
  ++stack.startups;
  if (data != nullptr) {
    data->wVersion = kWinsockVersion;
    data->wHighVersion = kWinsockVersion;
    std::strcpy(data->szDescription, "uvovez sockets over POSIX");
    std::strcpy(data->szSystemStatus, "Running");
  }
  return 0;
}

int WSACleanup() {
  Stack& stack = TheStack();
  if (stack.startups == 0) return Fail(WSANOTINITIALISED);
  if (--stack.startups > 0) return 0;
  stack.sockets.ForEach([&](SOCKET s, SocketState& state) {
    if (state.interest != 0) stack.loop->Unwatch(s);
    if (IsLingering(state.phase) && Unsent(s) > 0) {
      const linger abort{1, 0};
      ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(s);
  });
  if (stack.lingerSweep != 0) stack.loop->RemoveTimer(stack.lingerSweep);
  stack.lingerSweep = 0;
  stack.sockets.Clear();
  stack.lingering.clear();
  stack.lingeringByGroup.clear();
  stack.dirty.clear();
  stack.loop->RemoveBeforePoll(stack.beforePoll);
  detail::StopResolver();
  stack.loop = nullptr;
  return 0;
}

int gethostname(char* name, int length) {
  if (TheStack().startups == 0) return Fail(WSANOTINITIALISED);
  if (name == nullptr || length <= 0) return Fail(WSAEFAULT);
  // A name that does not fit fails, and the buffer is left an empty string, never an
  // unterminated piece of the name.
  if (::gethostname(name, static_cast<size_t>(length)) != 0 || std::memchr(name, '\0', static_cast<size_t>(length)) == nullptr) {
    name[0] = '\0';
    return Fail(WSAEFAULT);
  }
  return 0;
}

SOCKET socket(int family, int type, int protocol) {
  int code = 0;
  if (TheStack().startups == 0) return Fail(WSANOTINITIALISED);
  if (TakeFault(FaultPoint::Socket, code)) return Fail(code);
  if (family != AF_INET && family != AF_INET6) return Fail(WSAEAFNOSUPPORT);
  if (type != SOCK_STREAM) return Fail(WSAESOCKTNOSUPPORT);
  const int s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (s < 0) return Fail(ErrnoToWinsock(errno));
  TheStack().sockets.Put(s, SocketState{});
  return s;
}

int bind(SOCKET s, const sockaddr* address, int length) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  // A restarted daemon may take its port back at once; a port that another socket is
  // listening on still fails with WSAEADDRINUSE.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(s, address, static_cast<socklen_t>(length)) != 0) return Fail(ErrnoToWinsock(errno));
  return 0;
}

int listen(SOCKET s, int backlog) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  if (::listen(s, backlog) != 0) return Fail(ErrnoToWinsock(errno));
  // A lingering socket is no longer the caller's: it stays lingering whatever it is asked.
  if (!IsLingering(state->phase)) state->phase = Phase::kListening;
  state->acceptArmed = true;
  UpdateInterest(s, *state);
  return 0;
}

SOCKET AdoptListeningSocket(int fd) {
  if (TheStack().startups == 0) return Fail(WSANOTINITIALISED);
  int listening = 0;
  socklen_t length = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) return Fail(WSAEINVAL);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  SocketState& state = TheStack().sockets.Put(fd, SocketState{});
  state.phase = Phase::kListening;
  state.shared = true;
  return fd;
}

SOCKET AdoptConnectedSocket(int fd) {
  if (TheStack().startups == 0) return Fail(WSANOTINITIALISED);
  int type = 0;
  int listening = 0;
  socklen_t typeLength = sizeof type;
  socklen_t listeningLength = sizeof listening;
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLength) != 0 || listening != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return Fail(WSAEINVAL);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Nothing has been sent on it yet, as on one just accepted.
  SocketState& state = TheStack().sockets.Put(fd, SocketState{});
  state.phase = Phase::kAccepted;
  state.shared = true;
  return fd;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  int code = 0;
  const bool injected = TakeFault(FaultPoint::Accept, code);
  state->acceptArmed = true;
  Rearm(s, *state);
  if (injected) return Fail(code);
  socklen_t size = length != nullptr ? static_cast<socklen_t>(*length) : 0;
  int client;
  do {
    client = ::accept4(s, address, length != nullptr ? &size : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) return Fail(ErrnoToWinsock(errno));
  if (length != nullptr) *length = static_cast<int>(size);
  TheStack().sockets.Put(client, SocketState{}).phase = Phase::kAccepted;
  return client;
}

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  state->window = window;
  state->message = message;
  state->mask = message == 0 ? 0 : static_cast<std::int32_t>(events);
  state->readArmed = state->writeArmed = state->acceptArmed = true;
  // A socket just accepted can take bytes: its first FD_WRITE needs no watch (and no
  // epoll_ctl to drop the watch again after it).
  if (state->phase == Phase::kAccepted) {
    if ((state->mask & FD_WRITE) && Notify(*state, s, FD_WRITE, 0)) state->writeArmed = false;
    state->phase = Phase::kOpen;
  }
  Rearm(s, *state);
  return 0;
}

int connect(SOCKET s, const sockaddr* address, int length) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  int code = 0;
  if (TakeFault(FaultPoint::Connect, code)) return Fail(code);
  int result;
  do {
    result = ::connect(s, address, static_cast<socklen_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EINPROGRESS) return Fail(ErrnoToWinsock(errno));
  // Even a connect that completed at once reports through FD_CONNECT, as WinSock does. A
  // lingering socket stays lingering, as in listen().
  if (!IsLingering(state->phase)) state->phase = Phase::kConnecting;
  Rearm(s, *state);
  return Fail(WSAEWOULDBLOCK);
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  state->writeArmed = true;
  Rearm(s, *state);
  int code = 0;
  if (TakeFault(FaultPoint::Send, code)) return Fail(code);
  if (length < 0) return Fail(WSAEINVAL);
  TheStack().longestSend = std::max(TheStack().longestSend, length);
  ssize_t sent;
  do {
    sent = ::send(s, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Fail(ErrnoToWinsock(errno));
  return static_cast<int>(sent);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  state->readArmed = true;
  Rearm(s, *state);
  int code = 0;
  if (TakeFault(FaultPoint::Recv, code)) return Fail(code);
  if (length < 0) return Fail(WSAEINVAL);
  ssize_t got;
  do {
    got = ::recv(s, buffer, static_cast<size_t>(length), flags | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  // A reset after the peer's FIN: the peer had closed in order, which is what 0 says.
  if (got < 0 && errno == EPIPE) return 0;
  if (got < 0) return Fail(ErrnoToWinsock(errno));
  return static_cast<int>(got);
}

int closesocket(SOCKET s) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  CloseNow(s, *state);
  return 0;
}

int bind(SOCKET s, const Endpoint& address) {
  return bind(s, address.Sockaddr(), static_cast<int>(address.SockaddrLength()));
}

int connect(SOCKET s, const Endpoint& address) {
  return connect(s, address.Sockaddr(), static_cast<int>(address.SockaddrLength()));
}

SOCKET accept(SOCKET s, Endpoint& peer) {
  sockaddr_storage address{};
  int length = sizeof address;
  const SOCKET accepted = accept(s, reinterpret_cast<sockaddr*>(&address), &length);
  if (accepted != INVALID_SOCKET) {
    peer = Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length))
               .value_or(Endpoint());
  }
  return accepted;
}

int CloseGracefully(SOCKET s, const Lingering& bounds) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  // A peer that has reset already can be told nothing more.
  if (IsLingering(state->phase) || (bounds.peerDone && SafeToCloseAtOnce(s)) || ::shutdown(s, SHUT_WR) != 0) {
    CloseNow(s, *state);
    return 0;
  }
  Stack& stack = TheStack();
  const std::int64_t now = EventLoop::NowMilliseconds();
  state->phase = Phase::kLingering;
  state->window = platform::kNoWindow;
  state->mask = 0;
  state->linger = std::make_unique<LingerState>(LingerState{.lingerMilliseconds = bounds.lingerMilliseconds,
                              .stallMilliseconds = bounds.stallMilliseconds,
                              .progressAt = now,
                              .unsent = Unsent(s),
                              .since = ++stack.lingerCount,
                              .group = bounds.group});
  stack.lingering[state->linger->since] = s;
  ++stack.lingeringByGroup[state->linger->group];
  UpdateInterest(s, *state);
  // One sweep for every lingering socket: the kernel tells nobody when it has delivered.
  if (stack.lingerSweep == 0) stack.lingerSweep = stack.loop->AddTimer(kLingerSweepMilliseconds, true, SweepLingering);
  return 0;
}

int LingeringCount() { return static_cast<int>(TheStack().lingering.size()); }

int LingeringCount(const std::string& group) {
  const auto& groups = TheStack().lingeringByGroup;
  const auto found = groups.find(group);
  return found == groups.end() ? 0 : found->second;
}

bool CloseOldestDelivered(bool close) {
  Stack& stack = TheStack();
  for (const auto& [since, s] : stack.lingering) {
    SocketState* state = Find(s);
    if (Unsent(s) != 0) continue;
    if (close) EndLingering(s, *state);
    return true;
  }
  return false;
}

bool StalledLingering(int stalledMilliseconds) {
  const std::int64_t since = EventLoop::NowMilliseconds() - stalledMilliseconds;
  for (const auto& [order, s] : TheStack().lingering) {
    const LingerState& linger = *Find(s)->linger;
    if (linger.unsent > 0 && linger.progressAt <= since) return true;
  }
  return false;
}

bool ResetLongestStalled(int stalledMilliseconds) {
  Stack& stack = TheStack();
  const std::int64_t now = EventLoop::NowMilliseconds();
  // The sweep's figures may be old (a busy loop): each candidate is looked at again, and
  // one that has taken bytes meanwhile is not stalled.
  for (int look = 0; look < 8; ++look) {
    SOCKET longest = INVALID_SOCKET;
    std::int64_t since = now - stalledMilliseconds;
    for (const auto& [order, s] : stack.lingering) {
      const LingerState& linger = *Find(s)->linger;
      if (linger.unsent > 0 && linger.progressAt <= since) {
        since = linger.progressAt;
        longest = s;
      }
    }
    if (longest == INVALID_SOCKET) return false;
    SocketState& state = *Find(longest);
    const int unsent = Unsent(longest);
    if (unsent > 0 && unsent >= state.linger->unsent) {
      ResetNow(longest, state);
      return true;
    }
    CheckLingering(longest, state, now);  // delivered or moving: not this one
    if (SocketState* still = Find(longest); still != nullptr && IsLingering(still->phase)) {
      still->linger->progressAt = now;
      still->linger->unsent = unsent;
    }
  }
  return false;
}

int UnsentBytes(SOCKET s) {
  SocketState* state = nullptr;
  if (CheckSocket(s, state) != 0) return 0;
  return Unsent(s);
}

int ResetSocket(SOCKET s) {
  SocketState* state = nullptr;
  if (int code = CheckSocket(s, state)) return Fail(code);
  ResetNow(s, *state);
  return 0;
}

void InjectFault(FaultPoint point, int code) { TheStack().faults.emplace(point, code); }

void ClearFaults() { TheStack().faults.clear(); }

int OpenSocketCount() { return static_cast<int>(TheStack().sockets.Size()); }

int LongestSend() { return TheStack().longestSend; }

}  // namespace uvovez::net
