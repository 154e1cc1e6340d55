/*
 * Gives network tests real loopback endpoints that behave in a chosen way: a scripted finger
 * server, ports that refuse or leave a client waiting, and the socket helpers beneath them. The
 * server runs from event loop callbacks: accepting gives a connection a slot for its request and a
 * watch, reading collects bytes until a line end, and answering sends the reply and ends the
 * connection as the script says. The other holders work by what they leave undone, keeping a
 * socket bound without listening, accepting or reading.
 */
#include "support/finger_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

namespace uvovez::testing {

// The port stays zero in the cleared storage, so bind takes a free one, and getsockname then reads
// back the number the kernel chose.
int BindOnLoopback(int type, int& port, int family) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    const int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *address;
  }
  ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

int ListenOnLoopback(int backlog, int& port, int family) {
  const int fd = BindOnLoopback(SOCK_STREAM | SOCK_NONBLOCK, port, family);
  ::listen(fd, backlog);
  return fd;
}

std::string IPv6LoopbackProblem() {
  std::ifstream interfaces("/proc/net/if_inet6");
  if (!interfaces) return "no IPv6 here (/proc/net/if_inet6 is missing)";
  // Each row starts with the address as 32 hex digits without colons, so ::1 is 31 zeros and a
  // one; the rest of the row is skipped up to its newline.
  for (std::string address; interfaces >> address; interfaces.ignore(256, '\n')) {
    if (address == "00000000000000000000000000000001") return "";
  }
  return "::1 is not up (/proc/net/if_inet6 does not list it)";
}

namespace {

// A socket bound to address:port (an IPv6 one for IPv6 only); -1 when it cannot be.
int BoundTo(const std::string& address, int port, sockaddr_storage& storage, socklen_t& length) {
  // Both pointers look at the same storage, and whichever form inet_pton accepts decides the
  // family; text that is neither gives -1 before a socket is made.
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *ipv4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *ipv6;
  } else {
    return -1;
  }
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int only = 1;
  if (storage.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

RefusingPort::RefusingPort(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  fd = BoundTo(address, port, storage, length);
}

RefusingPort::~RefusingPort() {
  if (fd >= 0) ::close(fd);
}

bool MadeOnFreePorts(const std::function<bool()>& make) {
  for (int tries = 0; tries < 50; ++tries) {
    if (make()) return true;
  }
  return false;
}

namespace {

// Loopback replies in tests are small; a full buffer means the client stopped reading,
// and the rest is dropped rather than waited for.
void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  // Counts attempts, not bytes: with a 1 ms sleep after each full buffer, a stuck client holds the
  // test up for about a second. The loop's other callbacks wait meanwhile.
  for (int spins = 0; sent < bytes.size() && spins < 1000; ++spins) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, where SIGPIPE would end the
    // test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    if (n < 0) ::usleep(1000);
  }
}

}  // namespace

FingerPeer::FingerPeer(PeerScript initial, int backlog, int family)
    : script(std::move(initial)), loop(platform::EventLoop::Current()) {
  listener = ListenOnLoopback(backlog, port, family);
  loop.Watch(listener, EPOLLIN, [this](std::uint32_t) { OnAccept(); });
}

FingerPeer::~FingerPeer() {
  for (auto timer : timers) loop.RemoveTimer(timer);
  for (auto& [fd, index] : open) {
    loop.Unwatch(fd);
    ::close(fd);
  }
  loop.Unwatch(listener);
  ::close(listener);
}

int FingerPeer::LastConnection() const { return open.empty() ? -1 : open.rbegin()->first; }

void FingerPeer::OnAccept() {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  const std::size_t index = requests.size();
  requests.emplace_back();
  open[fd] = index;
  // Drop leaves the old entry in answered, so a reused descriptor number must start at false
  // again, or its client would get no reply to its line.
  answered[fd] = false;
  loop.Watch(fd, EPOLLIN | EPOLLRDHUP, [this, fd, index](std::uint32_t) { OnReadable(fd, index); });
  if (script.answerAtOnce) Answer(fd);
}

void FingerPeer::OnReadable(int fd, std::size_t index) {
  if (script.leaveRequestUnread && !answered[fd]) {
    Answer(fd);
    return;
  }
  char buffer[4096];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  if (got <= 0) {
    if (got < 0 && errno == EAGAIN) return;
    Drop(fd, false);
    return;
  }
  requests[index].append(buffer, static_cast<std::size_t>(got));
  // All bytes received are kept, also those after the line end; the flag keeps further lines from
  // getting a second reply.
  if (!answered[fd] && requests[index].find('\n') != std::string::npos) Answer(fd);
}

void FingerPeer::Answer(int fd) {
  answered[fd] = true;
  SendAll(fd, script.reply);
  if (script.end == PeerScript::End::Close) Drop(fd, false);
  if (script.end == PeerScript::End::Reset) Drop(fd, true);
  if (script.end == PeerScript::End::CloseThenReset) {
    ::shutdown(fd, SHUT_WR);
    if (script.resetAfterMilliseconds == 0) {
      Drop(fd, true);
      return;
    }
    // The same connection only: by then its number may be another's.
    const std::size_t index = open[fd];
    timers.push_back(loop.AddTimer(script.resetAfterMilliseconds, false, [this, fd, index] {
      // If descriptor 9 served request 0, was closed and now serves request 1, the table holds 1
      // where the timer kept 0, and the new connection is left alone.
      auto found = open.find(fd);
      if (found != open.end() && found->second == index) Drop(fd, true);
    }));
  }
}

void FingerPeer::Reset(int fd) { Drop(fd, true); }
void FingerPeer::Close(int fd) { Drop(fd, false); }

void FingerPeer::Drop(int fd, bool reset) {
  // A descriptor that is no longer in the table is left alone, so a late Reset or Close does not
  // close it twice.
  if (open.erase(fd) == 0) return;
  loop.Unwatch(fd);
  if (reset) {
    // Lingering on with a time of zero makes close throw away unsent data and send RST instead of
    // FIN.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(fd);
}

BlackHole::BlackHole() {
  listener = ListenOnLoopback(0, port);
  Fill(Endpoint4(port));
}

BlackHole::BlackHole(const std::string& address, int at) : port(at) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  listener = BoundTo(address, port, storage, length);
  if (listener < 0 || ::listen(listener, 0) != 0) return;
  Fill(storage);
}

sockaddr_storage BlackHole::Endpoint4(int port) {
  sockaddr_storage storage{};
  auto* address = reinterpret_cast<sockaddr_in*>(&storage);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = htons(static_cast<std::uint16_t>(port));
  return storage;
}

void BlackHole::Fill(const sockaddr_storage& address) {
  const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // Fill the accept queue; after that the listener drops every new SYN.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, since a blocking connect would hang on the fillers that find the queue full.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    fillers.push_back(fd);
  }
  ::usleep(20000);
}

BlackHole::~BlackHole() {
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

// Staying bound matters: a closed port would draw an ICMP port unreachable, and the lookup could
// fail at once instead of hanging.
SilentUdpPort::SilentUdpPort() { fd = BindOnLoopback(SOCK_DGRAM, port); }

SilentUdpPort::~SilentUdpPort() { ::close(fd); }

}  // namespace uvovez::testing
