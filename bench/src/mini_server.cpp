// The ceiling: the least a single-threaded finger server on epoll can do per request.
// accept4, one epoll registration, a read until the line ends, one write of a reply held
// in memory, close. Five system calls a request, nothing logged, no settings, no timers.
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_net.h"

namespace uvovez::bench {
namespace {

// Per descriptor: how far the reply has gone, so a full socket buffer only waits.
struct Client {
  bool answering = false;
  std::size_t written = 0;
};

class MiniServer {
 public:
  MiniServer(int listenFd, std::string reply) : listenFd(listenFd), reply(std::move(reply)) {}
  int Run();

 private:
  void AcceptAll();
  void OnClient(int fd, std::uint32_t events);
  void Answer(int fd);
  void Drop(int fd);
  Client& Of(int fd) {
    if (static_cast<std::size_t>(fd) >= clients.size()) clients.resize(static_cast<std::size_t>(fd) * 2 + 1);
    return clients[static_cast<std::size_t>(fd)];
  }

  int listenFd;
  int epollFd = -1;
  std::string reply;
  std::vector<Client> clients;
};

int MiniServer::Run() {
  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listenFd;
  ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &event);
  std::vector<epoll_event> events(1024);
  for (;;) {
    const int count = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), -1);
    if (count < 0 && errno != EINTR) return 1;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.fd == listenFd) {
        AcceptAll();
      } else {
        OnClient(events[i].data.fd, events[i].events);
      }
    }
  }
}

void MiniServer::AcceptAll() {
  for (int taken = 0; taken < 256; ++taken) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or out of descriptors: the kernel's queue keeps them
    Of(fd) = Client{};
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
  }
}

void MiniServer::OnClient(int fd, std::uint32_t events) {
  Client& client = Of(fd);
  if (client.answering) {
    if ((events & EPOLLOUT) != 0) Answer(fd);
    return;
  }
  char request[512];
  const ssize_t count = ::read(fd, request, sizeof request);
  if (count < 0 && errno == EAGAIN) return;
  if (count < 0) return Drop(fd);
  // A line end, the peer's close, or a full buffer ends the request.
  const bool whole = count == 0 || std::memchr(request, '\n', static_cast<std::size_t>(count)) != nullptr ||
                     std::memchr(request, '\r', static_cast<std::size_t>(count)) != nullptr ||
                     static_cast<std::size_t>(count) == sizeof request;
  if (!whole) return;
  client.answering = true;
  Answer(fd);
}

void MiniServer::Answer(int fd) {
  Client& client = Of(fd);
  while (client.written < reply.size()) {
    const ssize_t count = ::write(fd, reply.data() + client.written, reply.size() - client.written);
    if (count > 0) {
      client.written += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      epoll_event event{};
      event.events = EPOLLOUT;
      event.data.fd = fd;
      ::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &event);
      return;
    }
    break;
  }
  Drop(fd);
}

void MiniServer::Drop(int fd) {
  Of(fd) = Client{};
  ::close(fd);  // leaves the epoll set too
}

}  // namespace
}  // namespace uvovez::bench

int main(int argc, char** argv) {
  using namespace uvovez::bench;
  if (argc != 3) {
    std::fputs("usage: uvovez-bench-mini-server 127.x.y.z:PORT REPLY_FILE\n"
               "  answers every finger request with the bytes of REPLY_FILE, then closes\n",
               stderr);
    return 2;
  }
  sockaddr_in endpoint{};
  std::string reply;
  if (!ParseLoopbackEndpoint(argv[1], endpoint) || !ReadWholeFile(argv[2], reply)) return 2;
  ::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  const int listenFd = ListenOn(endpoint);
  if (listenFd < 0) return 1;
  return MiniServer(listenFd, std::move(reply)).Run();
}
