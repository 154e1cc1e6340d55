#include "client/finger_w.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "client/query.h"
#include "platform/event_loop.h"
#include "settings/keys.h"

namespace uvovez::client {

namespace {

std::vector<unsigned char> slotBusy;
std::vector<std::string> slotHost;
// SlotHost returns a reference, so a bad slot needs a string that outlives the call.
const std::string kNoHost;

// DNSSERVER and DNSTIMEOUT as they are now: each lookup sees a change made since the last.
net::LookupServer LookupServerNow() {
  return {settings::ReadText(settings::kDnsServer), settings::ReadInt(settings::kDnsTimeout)};
}

// Guards the program's own logic; no input can trip it.
void FingerAssert(bool holds, const char* expression, int line) {
  if (holds) return;
  std::fprintf(stderr, "Assertion failed: %s, file FINGER_W, line %d\n", expression, line);
  std::abort();
}

}  // namespace

int MaxSocks = 6;

bool AllocSlotTables() {
  MaxSocks = std::clamp(MaxSocks, kMinSlots, kMaxSlots);
  try {
    slotBusy.assign(static_cast<std::size_t>(MaxSocks), 0);
    slotHost.assign(static_cast<std::size_t>(MaxSocks), std::string());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void FreeSlotTables() {
  slotBusy.clear();
  slotHost.clear();
}

int FirstFreeSlot() {
  for (std::size_t n = 0; n < slotBusy.size(); ++n) {
    if (slotBusy[n] == 0) return static_cast<int>(n);
  }
  return -1;
}

int FreeSlotCount() {
  return MaxSocks - static_cast<int>(std::count_if(slotBusy.begin(), slotBusy.end(), [](unsigned char b) { return b != 0; }));
}

bool SlotBusy(int slot) {
  return slot >= 0 && static_cast<std::size_t>(slot) < slotBusy.size() && slotBusy[static_cast<std::size_t>(slot)] != 0;
}

void SetSlotBusy(int slot, bool busy) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < slotBusy.size()) slotBusy[static_cast<std::size_t>(slot)] = busy ? 1 : 0;
}

const std::string& SlotHost(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slotHost.size()) return kNoHost;
  return slotHost[static_cast<std::size_t>(slot)];
}

TDoRequest::TDoRequest(platform::Window* owner, const std::string& text, int slot, int defaultPort, bool verbose,
                       int addressFamily)
    : platform::Window(owner),
      myId(slot),
      port(defaultPort),
      family(addressFamily),
      madeAt(platform::EventLoop::NowMilliseconds()) {
  const ParsedQuery parsed = ParseQuery(text, verbose);
  query = (verbose ? "/W" : "") + text;
  requestLine = parsed.requestLine.substr(0, 253);  // the line and its CR LF fit 255 bytes
  host = parsed.host.substr(0, 254);
  if (parsed.port != 0) port = parsed.port;
  SetSlotBusy(myId, true);
  connectTicks = SecondsToTicks(settings::ReadInt(settings::kTimeout));
  totalTicks = SecondsToTicks(settings::ReadInt(settings::kTotalTimeout));
  const int bound = settings::ReadInt(settings::kMaxReply);
  maxReply = static_cast<std::size_t>(bound > 0 ? bound : settings::kMaxReply.defaultValue);
}

TDoRequest::~TDoRequest() {
  FingerAssert(myId >= 0, "myId>=0", __LINE__);
  FingerAssert(myId < MaxSocks, "myId<MaxSocks", __LINE__);
  // The socket goes before the window, because CloseSocket needs Handle() to cancel its notices;
  // after Finish it has nothing left to do.
  CloseSocket();
  Destroy();
  SetSlotBusy(myId, false);
}

void TDoRequest::CloseSocket() {
  if (s == net::INVALID_SOCKET) return;
  net::WSAAsyncSelect(s, Handle(), 0, 0);
  net::closesocket(s);
  s = net::INVALID_SOCKET;
}

void TDoRequest::SetupWindow() {
  // All socket work waits for this, because every notification is addressed to the window.
  Post(net::kSocketMessage, 0, 0);
}

LRESULT TDoRequest::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case net::kSocketMessage:
      OnSocketMessage(wParam, lParam);
      return 0;
    case platform::WM_LBUTTONDOWN:
      Finish(kCancelled);
      return 0;
    default:
      return platform::Window::HandleMessage(message, wParam, lParam);
  }
}

void TDoRequest::OnSocketMessage(WPARAM wParam, LPARAM lParam) {
  if (!started && wParam == 0 && lParam == 0) {
    Start();
    return;
  }
  // A lookup holds no socket: its family is known only from the answer.
  if (state == kResolving) {
    AddressesFound(lParam);
    return;
  }
  FingerAssert(s != net::INVALID_SOCKET, "s!=INVALID_SOCKET", __LINE__);
  const int error = net::WSAGETSELECTERROR(lParam);
  // A connect that failed leaves the next address to try; its socket says nothing more.
  if (error != 0 && state == kConnecting) {
    lastFailure = error;
    ConnectNext();
    return;
  }
  if (error != 0) {
    if (error == net::WSAECONNRESET) {
      resetSeen = true;
      ReadReply();
      return;
    }
    Finish(error);
    return;
  }
  switch (net::WSAGETSELECTEVENT(lParam)) {
    case net::FD_READ:
      ReadReply();
      break;
    case net::FD_CONNECT:
      Connected();
      break;
    case net::FD_CLOSE:
      Closed();
      break;
    default:
      break;
  }
}

void TDoRequest::Start() {
  started = true;
  slotHost[static_cast<std::size_t>(myId)] = host;
  net::Endpoint address;
  switch (ClassifyHost(host, address)) {
    case HostKind::Address:
      // An address of the other family, asked for by its address: none of it is tried.
      if (family != AF_UNSPEC && address.Family() != family) {
        Finish(net::WSAEAFNOSUPPORT);
        return;
      }
      addresses = {address};
      ConnectNext();
      return;
    case HostKind::BadAddress:
      // Digits and dots that make no address: never a connect to a made-up one.
      Finish(net::WSAHOST_NOT_FOUND);
      return;
    case HostKind::Name:
      break;
  }
  if (net::AsyncGetHostAddresses(Handle(), net::kSocketMessage, host.c_str(), family, addresses,
                                 LookupServerNow()) == 0) {
    Finish(net::WSAGetLastError());
    return;
  }
  SetStatus("Resolving hostname");
  state = kResolving;
}

void TDoRequest::AddressesFound(LPARAM lParam) {
  if (const int error = net::WSAGETASYNCERROR(lParam); error != 0) {
    Finish(error);
    return;
  }
  ConnectNext();
}

void TDoRequest::ConnectNext() {
  while (nextAddress < addresses.size()) {
    addressTried = addresses[nextAddress++];
    const int error = BeginConnect(addressTried->WithPort(port));
    if (error == 0) {
      const auto untried = static_cast<std::int64_t>(addresses.size() - nextAddress);
      attemptTicks = connectTicks / (untried + 1);
      state = kConnecting;
      SetStatus("Connecting");
      return;
    }
    lastFailure = error;
  }
  Finish(lastFailure != 0 ? lastFailure : net::WSANO_DATA);
}

// A socket of the address's family for each address: one whose connect failed is done.
// 0 when the connect is under way, else the error.
int TDoRequest::BeginConnect(const net::Endpoint& target) {
  CloseSocket();
  s = net::socket(target.Family(), SOCK_STREAM, 0);
  if (s == net::INVALID_SOCKET) return net::WSAGetLastError();
  net::WSAAsyncSelect(s, Handle(), net::kSocketMessage, net::FD_READ | net::FD_CONNECT);
  if (net::connect(s, target) == net::SOCKET_ERROR && net::WSAGetLastError() != net::WSAEWOULDBLOCK) {
    const int error = net::WSAGetLastError();
    CloseSocket();
    return error;
  }
  return 0;
}

void TDoRequest::Connected() {
  net::WSAAsyncSelect(s, Handle(), net::kSocketMessage, 0);
  state = kRequesting;
  SetStatus("Requesting information");
  SendRequest();
}

void TDoRequest::SendRequest() {
  // Each selection replaces the one before, so FD_READ is named again although Connect asked for
  // it.
  net::WSAAsyncSelect(s, Handle(), net::kSocketMessage, net::FD_READ | net::FD_CLOSE);
  const std::string line = requestLine + "\r\n";
  if (net::send(s, line.data(), static_cast<int>(line.size()), 0) == net::SOCKET_ERROR) {
    Finish(net::WSAGetLastError());
    return;
  }
  state = kReceiving;
  SetStatus("Receiving information");
}

// Reads until nothing is waiting, since one notice may stand for many pieces. An orderly end (0
// bytes) only leaves the loop; Closed finishes the request on FD_CLOSE.
void TDoRequest::ReadReply() {
  char buffer[2048];
  for (;;) {
    const int got = net::recv(s, buffer, sizeof buffer, 0);
    if (got == net::SOCKET_ERROR) {
      const int error = net::WSAGetLastError();
      if (error == net::WSAEWOULDBLOCK) break;
      // A reset ends the reply as if closed, however it falls among the data and the FIN:
      // a server that answers and closes without reading our line is reset by its kernel.
      if (error == net::WSAECONNRESET) {
        resetSeen = true;
        break;
      }
      Finish(error);
      return;
    }
    if (got == 0) break;
    // reply never outgrows maxReply, so the subtraction cannot wrap. With a bound of 3000 and 2048
    // bytes held, room is 952: a piece of 952 fits whole, one of 953 loses a byte and ends the
    // request.
    const std::size_t room = maxReply - reply.size();
    reply.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    // Only a byte beyond the bound makes the reply truncated; one of exactly the bound is whole.
    if (static_cast<std::size_t>(got) > room) {
      // A server must not be able to fill our memory: what we have is the reply.
      truncated = true;
      Finish(kReplyComplete);
      return;
    }
  }
  // A reset before any byte came is a failure, though: the server gave no reply at all.
  if (resetSeen) Finish(reply.empty() ? net::WSAECONNRESET : kReplyComplete);
}

void TDoRequest::Closed() {
  state = kClosed;
  net::WSAAsyncSelect(s, Handle(), 0, 0);
  SetStatus("Closed: Ready");
  Finish(kReplyComplete);
}

void TDoRequest::SetStatus(const char* text) {
  status.assign(text, std::min<std::size_t>(std::strlen(text), 49));
  Invalidate();
}

void TDoRequest::Finish(int code) {
  // A request that has finished waits only to be deleted; a tick that reaches it in the
  // meantime must not give its owner a second notice.
  if (finished) return;
  finished = true;
  finishedAt = platform::EventLoop::NowMilliseconds();
  CloseSocket();
  if (Parent() != nullptr) {
    platform::PostMessage(Parent()->Handle(), kRequestDoneMessage, static_cast<WPARAM>(code), static_cast<LPARAM>(myId));
  }
  Destroy();
}

std::int64_t TDoRequest::ElapsedMilliseconds() const {
  return (finishedAt >= 0 ? finishedAt : platform::EventLoop::NowMilliseconds()) - madeAt;
}

void TDoRequest::Tick() {
  if (finished) return;
  if (--totalTicks < 0) {
    Finish(kTimedOut);
    return;
  }
  if (--connectTicks < 0 && state == kConnecting) {
    Finish(kTimedOut);
    return;
  }
  if (state == kConnecting && nextAddress < addresses.size() && --attemptTicks < 0) {
    lastFailure = kTimedOut;
    ConnectNext();
  }
}

void TDoRequest::Paint(platform::Canvas& canvas) const {
  using platform::SysColor;
  const platform::Rect client = ClientRect();
  const int w = client.Width();
  const int h = client.Height();
  canvas.SetTextColor(SysColor::ButtonText);
  canvas.SetBackgroundColor(SysColor::ButtonFace);
  canvas.SetOpaqueBackground(true);
  canvas.SetTextAlignCentreTop();
  canvas.SelectPen(SysColor::ButtonHighlight);
  // A raised outer edge, then a sunken one a pixel inside; each line starts where the last ended,
  // so the order matters.
  canvas.MoveTo(0, h);
  canvas.LineTo(0, 0);
  canvas.LineTo(w - 1, 0);
  canvas.SelectPen(SysColor::ButtonShadow);
  canvas.LineTo(w - 1, h - 1);
  canvas.LineTo(1, h - 1);
  canvas.LineTo(1, 1);
  canvas.LineTo(w - 2, 1);
  canvas.SelectPen(SysColor::ButtonHighlight);
  canvas.LineTo(w - 2, h - 2);
  canvas.LineTo(1, h - 2);
  const platform::Rect inner{2, 2, w - 2, h - 2};
  // Text needs a window at least 53 pixels wide; at 52 the test is 50 > 50 and the icon is drawn
  // instead.
  if (w - 2 > 50) {
    canvas.TextOut((w - 2) / 2, 2, inner, status);
    return;
  }
  // Stays empty in kClosed and kRequesting, which have no icon.
  std::optional<platform::Icon> icon;
  if (state == kResolving) icon = platform::Icon::Resolve;
  if (state == kConnecting) icon = platform::Icon::Connect;
  if (state == kReceiving) icon = platform::Icon::Receive;
  canvas.StretchIcon(icon, SysColor::ButtonFace, inner);
}

}  // namespace uvovez::client
