/* The ceiling in plain C, written apart from the daemon so that nothing of its design leaks
 * into the bar it is held to: one thread on epoll, listen(SOMAXCONN), read until the line
 * feed, write the reply held in memory, close. With PROCESSES above 1 it forks that many,
 * each with a SO_REUSEPORT socket of its own on the one port: the ceiling for workers.
 *
 *   uvovez-bench-mini-c 127.x.y.z:PORT REPLY_FILE [PROCESSES]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kMostProcesses = 256, kRequestBytes = 1024 };

/* Per descriptor: the request's length so far, and how much of the reply has gone. */
struct client {
  unsigned requested;
  size_t written;
  int answering;
};

static const char* reply;
static size_t replySize;
static struct client* clients;
static size_t clientCount;

static struct client* client_of(int fd) {
  if ((size_t)fd >= clientCount) {
    size_t wanted = (size_t)fd * 2 + 64;
    struct client* grown = realloc(clients, wanted * sizeof *clients);
    if (grown == NULL) abort();
    memset(grown + clientCount, 0, (wanted - clientCount) * sizeof *clients);
    clients = grown;
    clientCount = wanted;
  }
  return &clients[fd];
}

static void drop(int fd) {
  memset(client_of(fd), 0, sizeof(struct client));
  close(fd); /* leaves the epoll set too */
}

static void answer(int epollFd, int fd) {
  struct client* client = client_of(fd);
  while (client->written < replySize) {
    ssize_t count = write(fd, reply + client->written, replySize - client->written);
    if (count > 0) {
      client->written += (size_t)count;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      if (!client->answering) {
        struct epoll_event event = {.events = EPOLLOUT, .data.fd = fd};
        epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &event);
      }
      client->answering = 1;
      return;
    }
    break;
  }
  drop(fd);
}

static void on_readable(int epollFd, int fd) {
  struct client* client = client_of(fd);
  char request[kRequestBytes];
  ssize_t count = read(fd, request, sizeof request);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (count <= 0) {
    drop(fd);
    return;
  }
  client->requested += (unsigned)count;
  /* Answering before the line feed has come would leave it unread, and close would reset. */
  if (memchr(request, '\n', (size_t)count) == NULL) {
    if (client->requested >= kRequestBytes) drop(fd);
    return;
  }
  answer(epollFd, fd);
}

static void accept_all(int epollFd, int listenFd) {
  for (int taken = 0; taken < 1024; ++taken) {
    int fd = accept4(listenFd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return; /* EAGAIN, or out of descriptors: the kernel's queue keeps them */
    memset(client_of(fd), 0, sizeof(struct client));
    struct epoll_event event = {.events = EPOLLIN, .data.fd = fd};
    epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
  }
}

static int serve(int listenFd) {
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event event = {.events = EPOLLIN, .data.fd = listenFd};
  epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &event);
  struct epoll_event events[1024];
  for (;;) {
    int count = epoll_wait(epollFd, events, 1024, -1);
    if (count < 0 && errno != EINTR) return 1;
    for (int i = 0; i < count; ++i) {
      int fd = events[i].data.fd;
      if (fd == listenFd) {
        accept_all(epollFd, listenFd);
      } else if (client_of(fd)->answering) {
        answer(epollFd, fd);
      } else {
        on_readable(epollFd, fd);
      }
    }
  }
}

static int listen_on(const struct sockaddr_in* endpoint, int reusePort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  if (fd < 0) return -1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (bind(fd, (const struct sockaddr*)endpoint, sizeof *endpoint) != 0 || listen(fd, SOMAXCONN) != 0) {
    fprintf(stderr, "uvovez-bench-mini-c: cannot listen on port %d: %s\n", ntohs(endpoint->sin_port), strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

/* Loopback only: a mistyped address must not send a benchmark's replies off the machine. */
static int parse_endpoint(const char* text, struct sockaddr_in* out) {
  char address[64];
  const char* colon = strrchr(text, ':');
  if (colon == NULL || (size_t)(colon - text) >= sizeof address) return 0;
  memcpy(address, text, (size_t)(colon - text));
  address[colon - text] = '\0';
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  long port = strtol(colon + 1, NULL, 10);
  if (inet_pton(AF_INET, address, &out->sin_addr) != 1 || (ntohl(out->sin_addr.s_addr) >> 24) != 127 || port <= 0 ||
      port > 65535) {
    fprintf(stderr, "uvovez-bench-mini-c: want 127.x.y.z:PORT, got %s\n", text);
    return 0;
  }
  out->sin_port = htons((unsigned short)port);
  return 1;
}

static int read_reply(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    fprintf(stderr, "uvovez-bench-mini-c: cannot read %s\n", path);
    return 0;
  }
  char* bytes = malloc((size_t)status.st_size + 1);
  size_t have = 0;
  while (bytes != NULL && have < (size_t)status.st_size) {
    ssize_t count = read(fd, bytes + have, (size_t)status.st_size - have);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    have += (size_t)count;
  }
  close(fd);
  reply = bytes;
  replySize = have;
  return bytes != NULL && have == (size_t)status.st_size;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fputs("usage: uvovez-bench-mini-c 127.x.y.z:PORT REPLY_FILE [PROCESSES]\n"
          "  answers every line with the bytes of REPLY_FILE, then closes; PROCESSES (1) share\n"
          "  the port through SO_REUSEPORT, one socket each\n",
          stderr);
    return 2;
  }
  struct sockaddr_in endpoint;
  long processes = argc == 4 ? strtol(argv[3], NULL, 10) : 1;
  if (!parse_endpoint(argv[1], &endpoint) || !read_reply(argv[2]) || processes < 1 || processes > kMostProcesses) return 2;
  signal(SIGPIPE, SIG_IGN);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (processes == 1) {
    int listenFd = listen_on(&endpoint, 0);
    return listenFd < 0 ? 1 : serve(listenFd);
  }
  /* Every socket listens before any process serves, so none of the group misses the start. */
  int sockets[kMostProcesses];
  for (long i = 0; i < processes; ++i) {
    sockets[i] = listen_on(&endpoint, 1);
    if (sockets[i] < 0) return 1;
  }
  for (long i = 0; i < processes; ++i) {
    if (fork() != 0) continue;
    prctl(PR_SET_PDEATHSIG, SIGKILL); /* the parent's TERM ends the whole group */
    if (getppid() == 1) _exit(0);
    for (long other = 0; other < processes; ++other) {
      if (other != i) close(sockets[other]);
    }
    _exit(serve(sockets[i]));
  }
  for (long i = 0; i < processes; ++i) close(sockets[i]);
  while (wait(NULL) > 0 || errno == EINTR) {
  }
  return 0;
}
