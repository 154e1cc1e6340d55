// Runs a server written for inetd: accepts on a loopback port with a large backlog and
// starts the program for each connection with the socket as its standard input, output
// and error, as inetd's "nowait" services are started.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench_net.h"

int main(int argc, char** argv) {
  using namespace uvovez::bench;
  if (argc < 3) {
    std::fputs("usage: uvovez-bench-forking-listener 127.x.y.z:PORT PROGRAM [ARGS...]\n"
               "  starts PROGRAM for every connection, the socket on descriptors 0, 1 and 2\n",
               stderr);
    return 2;
  }
  sockaddr_in endpoint{};
  if (!ParseLoopbackEndpoint(argv[1], endpoint)) return 2;
  RaiseDescriptorLimit();
  const int listenFd = ListenOn(endpoint);
  if (listenFd < 0) return 1;
  // Children are reaped by the kernel, so none is left a zombie however many there are.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ignore.sa_flags = SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &ignore, nullptr);
  for (;;) {
    pollfd wait{listenFd, POLLIN, 0};
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of processes or descriptors: let the queue hold them a moment.
      if (errno != EAGAIN && errno != EINTR) ::usleep(1000);
      ::poll(&wait, 1, 100);
      continue;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      struct sigaction standard{};
      standard.sa_handler = SIG_DFL;
      ::sigaction(SIGCHLD, &standard, nullptr);
      for (int target = 0; target <= 2; ++target) ::dup2(fd, target);
      ::execv(argv[2], argv + 2);
      ::_exit(127);
    }
    if (child < 0) ::usleep(1000);
    ::close(fd);
  }
}
