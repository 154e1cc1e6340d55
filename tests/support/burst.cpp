/*
 * Runs many non-blocking TCP clients in a forked child and brings their counts back to the parent
 * over a pipe. The constructor forks; the child goes through RunClients, writes its BurstOutcome
 * as raw bytes and exits. The parent polls Done(), which reaps the child without blocking and then
 * fills outcome from the pipe. The member child is above 0 just while there is a process to reap,
 * and the destructor relies on that.
 */
#include "support/burst.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace uvovez::testing {

namespace {

struct Connection {
  int fd = -1;
  bool sent = false;
  std::string reply;
};

int Elapsed(std::chrono::steady_clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

void Drop(int epollFd, Connection& connection) {
  ::epoll_ctl(epollFd, EPOLL_CTL_DEL, connection.fd, nullptr);
  ::close(connection.fd);
  connection.fd = -1;
}

// A connection ends up in exactly one of answered, wrong or failed, so the three add up to count.
BurstOutcome RunClients(int port, int count, const std::string& request, const std::string& expected, int timeout) {
  RaiseDescriptorLimit();
  BurstOutcome outcome;
  const int epollFd = ::epoll_create1(0);
  std::vector<Connection> connections(static_cast<std::size_t>(count));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = std::chrono::steady_clock::now();
  int open = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // A non-blocking connect normally returns EINPROGRESS; whether it worked is read from SO_ERROR
    // at the connection's first event.
    if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
      if (fd >= 0) ::close(fd);
      ++outcome.failed;
      continue;
    }
    connections[i].fd = fd;
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    event.data.u64 = i;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    ++open;
  }
  std::vector<epoll_event> events(1024);
  char chunk[16384];
  while (open > 0 && Elapsed(start) < timeout) {
    const int ready = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 50);
    for (int k = 0; k < ready; ++k) {
      Connection& connection = connections[events[static_cast<std::size_t>(k)].data.u64];
      if (connection.fd < 0) continue;
      if (!connection.sent) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || ::send(connection.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          ++outcome.failed;
          Drop(epollFd, connection);
          --open;
          continue;
        }
        connection.sent = true;
        epoll_event event{};
        // A connected socket is nearly always writable, so keeping EPOLLOUT would make epoll_wait
        // return at once and spin the loop until the reply came.
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = events[static_cast<std::size_t>(k)].data.u64;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, connection.fd, &event);
      }
      ssize_t got;
      while ((got = ::recv(connection.fd, chunk, sizeof chunk, 0)) > 0) connection.reply.append(chunk, static_cast<std::size_t>(got));
      if (got < 0 && errno == EAGAIN) continue;
      // The reply is judged at the server's close and not before: the right bytes followed by a
      // reset count as failed.
      if (got == 0 && connection.reply == expected) {
        ++outcome.answered;
        outcome.lastMilliseconds = Elapsed(start);
      } else if (got == 0) {
        ++outcome.wrong;
      } else {
        ++outcome.failed;
      }
      Drop(epollFd, connection);
      --open;
    }
  }
  outcome.failed += open;
  return outcome;
}

}  // namespace

long RaiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Root may raise the hard limit too.
  const rlimit wanted{std::max<rlim_t>(limit.rlim_max, 65536), std::max<rlim_t>(limit.rlim_max, 65536)};
  // With a hard limit of 4096 this asks for 65536, which needs privilege; if that is refused, the
  // soft limit goes up to 4096 below. A hard limit of 65536 or more is asked for as it is.
  if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) return static_cast<long>(wanted.rlim_cur);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

Burst::Burst(int port, int connections, std::string request, std::string expectedReply, int timeoutMilliseconds) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  child = ::fork();
  if (child == 0) {
    // The four ints fit in the pipe's buffer, so the child can write and exit before the parent
    // reads.
    const BurstOutcome seen = RunClients(port, connections, request, expectedReply, timeoutMilliseconds);
    (void)!::write(pipeFds[1], &seen, sizeof seen);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  report = pipeFds[0];
  if (child < 0) outcome.failed = connections;
}

Burst::~Burst() {
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  if (report >= 0) ::close(report);
}

bool Burst::Done() {
  if (child <= 0) return true;
  if (::waitpid(child, nullptr, WNOHANG) != child) return false;
  child = -1;
  // A child that died before writing leaves nothing to read, and failed becomes -1, a value no
  // count can have.
  if (::read(report, &outcome, sizeof outcome) != sizeof outcome) outcome.failed = -1;
  return true;
}

}  // namespace uvovez::testing
