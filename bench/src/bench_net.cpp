#include "bench_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace uvovez::bench {

bool ParseLoopbackAddress(const std::string& text, in_addr& out) {
  if (::inet_pton(AF_INET, text.c_str(), &out) != 1) {
    std::fprintf(stderr, "not a dotted address: %s\n", text.c_str());
    return false;
  }
  // s_addr is in network order, so it is swapped first; the top byte is then the first number of
  // the dotted address.
  if ((ntohl(out.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "refused: %s is not in 127.0.0.0/8; benchmarks stay on loopback\n", text.c_str());
    return false;
  }
  return true;
}

bool ParseLoopbackEndpoint(const std::string& text, sockaddr_in& out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "want ADDRESS:PORT, got %s\n", text.c_str());
    return false;
  }
  out = {};
  out.sin_family = AF_INET;
  if (!ParseLoopbackAddress(text.substr(0, colon), out.sin_addr)) return false;
  const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "bad port in %s\n", text.c_str());
    return false;
  }
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  return true;
}

std::int64_t NowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // An unlimited value does not fit a useful count, so it is given as 1048576.
  return limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(limit.rlim_cur);
}

int ListenOn(const sockaddr_in& endpoint) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The kernel cuts the backlog to net.core.somaxconn, so asking for more costs nothing.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 || ::listen(fd, 65535) != 0) {
    // Printed before the close, which could overwrite errno.
    std::fprintf(stderr, "cannot listen on port %d: %s\n", ntohs(endpoint.sin_port), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  out.clear();
  char block[65536];
  for (;;) {
    const ssize_t count = ::read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ::close(fd);
      // Zero is the end of the file; a read error gives false and leaves in out what was read so
      // far.
      return count == 0;
    }
    out.append(block, static_cast<std::size_t>(count));
  }
}

std::string UnescapeArgument(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char code = text[++i];
    // Any other character stands for itself without its backslash, which is how a doubled
    // backslash becomes one.
    out += code == 'r' ? '\r' : code == 'n' ? '\n' : code == 't' ? '\t' : code;
  }
  return out;
}

long ArgumentNumber(const char* text, long fallback) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // end stays at text when no digits were found; "12abc" gives 12, "abc" gives fallback.
  return end == text ? fallback : value;
}

}  // namespace uvovez::bench
