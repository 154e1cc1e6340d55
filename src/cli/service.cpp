/*
 * Takes over sockets that a service manager or inetd hands the process, and gives up root's ids.
 * PassedSocket looks at descriptor 3 and WhatIsStandardInput at standard input; both tell a
 * listener, a live connection and one already reset apart by SO_ACCEPTCONN, getpeername and the
 * local port. KeepStandardErrorFromTheConnection and TakeSocketAlone move the daemon's own output
 * and spare copies off the connection, recognising copies with SameFile. BecomeServiceUser needs
 * the ids that FindServiceUser returns, and the privilege to change ids.
 */
#include "cli/service.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/output.h"
#include "net/endpoint.h"

namespace uvovez::cli {

namespace {

// The first descriptor a service manager passes (SD_LISTEN_FDS_START).
constexpr int kFirstPassedDescriptor = 3;

// Reads errno, so it has to be called straight after the step that failed.
std::string Failed(const char* step) { return std::string(step) + " failed: " + std::strerror(errno); }

}  // namespace

// The buffer starts at the size the system suggests, else 16384 bytes, and doubles while
// getpwnam_r reports ERANGE: 16384 reaches the 1 MiB limit after six doublings, and an ERANGE
// there is reported as a failed lookup.
std::optional<ServiceUser> FindServiceUser(const std::string& name, std::string& problem) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  int error;
  while ((error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // An unknown name is no error to getpwnam_r: it returns 0 and leaves found null, hence the two
  // messages.
  if (found == nullptr) {
    problem = error != 0 ? "cannot look up user " + name + ": " + std::strerror(error) : "no user named " + name;
    return std::nullopt;
  }
  return ServiceUser{name, found->pw_uid, found->pw_gid};
}

bool BecomeServiceUser(const ServiceUser& user, std::string& problem) {
  // Groups first: once the uid is given up, the groups can no longer be changed.
  if (::initgroups(user.name.c_str(), user.gid) != 0) {
    problem = Failed("setting the supplementary groups");
    return false;
  }
  if (::setresgid(user.gid, user.gid, user.gid) != 0) {
    problem = Failed("setting the group id");
    return false;
  }
  if (::setresuid(user.uid, user.uid, user.uid) != 0) {
    problem = Failed("setting the user id");
    return false;
  }
  uid_t real, effective, saved;
  gid_t realGroup, effectiveGroup, savedGroup;
  if (::getresuid(&real, &effective, &saved) != 0 || ::getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0 ||
      real != user.uid || effective != user.uid || saved != user.uid || realGroup != user.gid ||
      effectiveGroup != user.gid || savedGroup != user.gid) {
    problem = "the ids after the change are not " + user.name + "'s";
    return false;
  }
  // A real attempt to regain root. It is skipped for uid 0, where it would succeed by right.
  if (user.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
    problem = "root's privileges could be taken back after the change";
    return false;
  }
  return true;
}

int PassedSocket(bool& connected, std::string& problem) {
  const char* pidText = std::getenv("LISTEN_PID");
  const char* countText = std::getenv("LISTEN_FDS");
  // Both texts are parsed before the variables are removed, since getenv's pointers may not
  // outlive that. A missing or malformed LISTEN_PID never matches, as 0 is no process's own id.
  const bool forUs = pidText != nullptr && countText != nullptr &&
                     ParseNumber(pidText, 0x7fffffff).value_or(0) == static_cast<int>(::getpid());
  // count also sets how many descriptors are made close-on-exec at the end: LISTEN_FDS=2 covers 3
  // and 4.
  const int count = forUs ? ParseNumber(countText, 0x7fffffff).value_or(0) : 0;
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (count < 1) return -1;
  const int fd = kFirstPassedDescriptor;
  int type = 0;
  int listening = 0;
  sockaddr_storage address{};
  socklen_t typeLength = sizeof type;
  socklen_t listeningLength = sizeof listening;
  socklen_t addressLength = sizeof address;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLength) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
    problem = "descriptor 3, passed in as a socket, is not a socket (" + std::string(std::strerror(errno)) + ")";
    return -2;
  }
  // An address that an Endpoint holds is one the daemon serves.
  const bool servable =
      net::Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&address), addressLength).has_value();
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  connected = listening == 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
  // Must follow getpeername at once, while errno is still its own. For a listener the value means
  // nothing and is not used.
  const bool notConnected = !connected && errno == ENOTCONN;
  // A connection the peer has reset still has the port it was accepted on; a socket that
  // was never bound has none.
  if (type == SOCK_STREAM && listening == 0 && notConnected && servable &&
      net::Endpoint::OfSocket(fd).value_or(net::Endpoint()).Port() != 0) {
    return kPeerGone;
  }
  if (type != SOCK_STREAM || (listening == 0 && !connected) || !servable) {
    problem = "descriptor 3, passed in as a socket, is neither a listening TCP socket nor a TCP connection";
    return -2;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Only the first is served; the others must not reach a program the daemon starts.
  for (int other = fd; other < fd + std::min(count, 1024); ++other) ::fcntl(other, F_SETFD, FD_CLOEXEC);
  return fd;
}

namespace {

// listening is set only when the result is true; a pipe, a file or a closed descriptor fails at
// getsockopt.
bool IsStreamSocket(int fd, bool& listening) {
  int type = 0;
  int accepting = 0;
  socklen_t typeLength = sizeof type;
  socklen_t acceptingLength = sizeof accepting;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &acceptingLength) != 0) {
    return false;
  }
  listening = accepting != 0;
  return true;
}

// Copies of one socket share device and inode, whatever their descriptor numbers. A closed
// descriptor matches nothing.
bool SameFile(int fd, const struct stat& file) {
  struct stat other {};
  return ::fstat(fd, &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

// The daemon's words, a line at a time, for syslog.
ssize_t WriteToSyslog(void*, const char* bytes, std::size_t size) {
  // The length goes to syslog as the precision, at most 8192, as bytes need not end in a NUL. The
  // full size is returned even when text was cut or nothing was logged, since stdio takes less for
  // a write error.
  std::size_t length = size;
  while (length > 0 && bytes[length - 1] == '\n') --length;
  if (length > 0) ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(std::min<std::size_t>(length, 8192)), bytes);
  return static_cast<ssize_t>(size);
}

}  // namespace

StandardInput WhatIsStandardInput() {
  bool listening = false;
  if (!IsStreamSocket(STDIN_FILENO, listening)) return StandardInput::kOther;
  const bool tcp = net::Endpoint::OfSocket(STDIN_FILENO).has_value();
  if (listening) return tcp ? StandardInput::kListening : StandardInput::kOther;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(STDIN_FILENO, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    // Saved before OfSocket runs, which may change errno.
    const bool notConnected = errno == ENOTCONN;
    const bool wasAccepted = tcp && net::Endpoint::OfSocket(STDIN_FILENO)->Port() != 0;
    return wasAccepted && notConnected ? StandardInput::kPeerGone : StandardInput::kOther;
  }
  if (tcp) return StandardInput::kConnection;
  return peer.ss_family == AF_UNIX ? StandardInput::kUnixConnection : StandardInput::kOther;
}

// Meant for standard input already known to be a connection: whatever has no Endpoint for its peer
// or for itself is called a Unix socket here.
std::string StandardInputPeer() {
  const std::optional<net::Endpoint> peer = net::Endpoint::OfPeer(STDIN_FILENO);
  if (peer) return "from " + peer->Address() + " port " + std::to_string(peer->Port());
  return net::Endpoint::OfSocket(STDIN_FILENO) ? "whose peer has gone" : "over a Unix socket";
}

void KeepStandardErrorFromTheConnection() {
  struct stat input {};
  bool listening = false;
  if (!IsStreamSocket(STDIN_FILENO, listening) || ::fstat(STDIN_FILENO, &input) != 0 ||
      !SameFile(STDERR_FILENO, input)) {
    return;
  }
  const int nothing = ::open("/dev/null", O_WRONLY);
  if (nothing >= 0) {
    ::dup2(nothing, STDERR_FILENO);
    if (nothing != STDERR_FILENO) ::close(nothing);
  }
  ::openlog("uvovez-cli", LOG_PID, LOG_DAEMON);
  const cookie_io_functions_t toSyslog{nullptr, WriteToSyslog, nullptr, nullptr};
  if (std::FILE* stream = ::fopencookie(nullptr, "w", toSyslog)) {
    // Line buffering passes each line on as soon as it is complete, so it becomes a syslog entry
    // of its own.
    std::setvbuf(stream, nullptr, _IOLBF, 8192);
    stderr = stream;
  }
}

int TakeSocketAlone(int fd) {
  struct stat socket {};
  if (::fstat(fd, &socket) != 0) return -1;
  // A second copy on 3 would keep the connection open after kept is closed.
  if (fd != kFirstPassedDescriptor && SameFile(kFirstPassedDescriptor, socket)) ::close(kFirstPassedDescriptor);
  // A standard descriptor is copied to the lowest free number from 3 up: fd 0 becomes 3 when 3 is
  // free, while fd 3 stays as it is.
  const int kept = fd > STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstPassedDescriptor);
  if (kept < 0) return -1;
  ::fcntl(kept, F_SETFD, FD_CLOEXEC);
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // dup2 closes the copy and leaves /dev/null there without close-on-exec, so programs started
  // later still have that descriptor.
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (standard != kept && nothing >= 0 && SameFile(standard, socket)) ::dup2(nothing, standard);
  }
  // A number from 0 to 2 means that standard descriptor was closed before and /dev/null has filled
  // the gap, so it stays open.
  if (nothing > STDERR_FILENO) ::close(nothing);
  return kept;
}

}  // namespace uvovez::cli
