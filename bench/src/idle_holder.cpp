// Holds many connections open without ever sending a byte, as idle clients do, or sends
// one request on each and never reads the reply, as stalled clients do, while the load
// runs beside them. Says "ready N" on standard output once N are connected, and at the
// end how many the server closed meanwhile.
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_net.h"

namespace uvovez::bench {
namespace {

// Connects in progress at once at most, so the listener's queue does not overflow
// into SYN retries.
constexpr int kConnectingAtOnce = 512;

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

enum class State : char { kNone, kConnecting, kHeld };

class Holder {
 public:
  Holder(const sockaddr_in& target, const sockaddr_in* source, std::string request)
      : target(target), source(source), request(std::move(request)) {}
  int Hold(int count, double seconds);

 private:
  void OpenOne();
  void OnEvent(const epoll_event& event);
  State& Of(int fd) {
    if (static_cast<std::size_t>(fd) >= states.size()) states.resize(static_cast<std::size_t>(fd) * 2 + 1);
    return states[static_cast<std::size_t>(fd)];
  }

  const sockaddr_in& target;
  const sockaddr_in* source;
  std::string request;
  int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<State> states;
  int connecting = 0, connected = 0, failed = 0, closed = 0;
};

void Holder::OpenOne() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ++failed;
    return;
  }
  if (source != nullptr) {
    // Without this, bind takes a port of its own for every socket.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    ::bind(fd, reinterpret_cast<const sockaddr*>(source), sizeof *source);
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    ++failed;
    return;
  }
  epoll_event event{};
  event.events = EPOLLOUT | EPOLLRDHUP;
  event.data.fd = fd;
  ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
  Of(fd) = State::kConnecting;
  ++connecting;
}

void Holder::OnEvent(const epoll_event& event) {
  const int fd = event.data.fd;
  const bool ended = (event.events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
  State& state = Of(fd);
  if (state == State::kConnecting) {
    --connecting;
    if (ended) {
      ++failed;
    } else {
      ++connected;
      state = State::kHeld;
      // A request this short goes whole into an empty socket; failing, it is a failed one.
      if (!request.empty() && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        --connected;
        ++failed;
        state = State::kNone;
        ::close(fd);
        return;
      }
      epoll_event watch{};
      watch.events = EPOLLRDHUP;
      watch.data.fd = fd;
      ::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &watch);
      return;
    }
  } else if (state == State::kHeld && ended) {
    ++closed;
  } else {
    return;
  }
  state = State::kNone;
  ::close(fd);
}

int Holder::Hold(int count, double seconds) {
  const std::int64_t deadline = NowNanoseconds() + static_cast<std::int64_t>(seconds * 1e9);
  int opened = 0;
  bool ready = false;
  std::vector<epoll_event> events(1024);
  while (stopRequested == 0 && NowNanoseconds() < deadline) {
    for (; opened < count && connecting < kConnectingAtOnce; ++opened) OpenOne();
    if (!ready && opened == count && connecting == 0) {
      std::printf("ready %d\n", connected);
      std::fflush(stdout);
      ready = true;
    }
    const int got = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 100);
    for (int i = 0; i < got; ++i) OnEvent(events[i]);
  }
  // Connects still in progress at the end count as failed.
  std::printf("held=%d closed=%d failed=%d\n", connected - closed, closed, failed + connecting);
  return 0;
}

}  // namespace
}  // namespace uvovez::bench

int main(int argc, char** argv) {
  using namespace uvovez::bench;
  if (argc < 4 || argc > 6) {
    std::fputs("usage: uvovez-bench-idle 127.x.y.z:PORT COUNT SECONDS [SOURCE_ADDRESS [REQUEST]]\n"
               "  holds COUNT silent connections for SECONDS at most (SIGTERM ends it sooner);\n"
               "  with REQUEST (\\r and \\n read as CR and LF), sends it on each and never reads\n",
               stderr);
    return 2;
  }
  sockaddr_in target{}, source{};
  if (!ParseLoopbackEndpoint(argv[1], target)) return 2;
  if (argc >= 5) {
    source.sin_family = AF_INET;
    if (!ParseLoopbackAddress(argv[4], source.sin_addr)) return 2;
  }
  ::signal(SIGTERM, RequestStop);
  ::signal(SIGINT, RequestStop);
  const long limit = RaiseDescriptorLimit();
  const int count = static_cast<int>(ArgumentNumber(argv[2], 0));
  if (count <= 0 || count + 16 > limit) {
    std::fprintf(stderr, "idle: %d connections want more descriptors than the limit of %ld\n", count, limit);
    return 1;
  }
  return Holder(target, argc >= 5 ? &source : nullptr, argc == 6 ? UnescapeArgument(argv[5]) : std::string())
      .Hold(count, std::atof(argv[3]));
}
