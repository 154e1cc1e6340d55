#include "cli/service.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/output.h"
#include "net/endpoint.h"

namespace uvovez::cli {

namespace {

// The first descriptor a service manager passes (SD_LISTEN_FDS_START).
constexpr int kFirstPassedDescriptor = 3;

std::string Failed(const char* step) { return std::string(step) + " failed: " + std::strerror(errno); }

}  // namespace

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
  if (user.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
    problem = "root's privileges could be taken back after the change";
    return false;
  }
  return true;
}

int PassedListener(std::string& problem) {
  const char* pidText = std::getenv("LISTEN_PID");
  const char* countText = std::getenv("LISTEN_FDS");
  const bool forUs = pidText != nullptr && countText != nullptr &&
                     ParseNumber(pidText, 0x7fffffff).value_or(0) == static_cast<int>(::getpid());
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
    problem =
        "descriptor 3, passed in as a listening socket, is not a socket (" + std::string(std::strerror(errno)) + ")";
    return -2;
  }
  // An address that an Endpoint holds is one the daemon serves.
  const bool servable =
      net::Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&address), addressLength).has_value();
  if (type != SOCK_STREAM || listening == 0 || !servable) {
    problem = "descriptor 3, passed in as a listening socket, is not a listening TCP socket";
    return -2;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Only the first is served; the others must not reach a program the daemon starts.
  for (int other = fd; other < fd + std::min(count, 1024); ++other) ::fcntl(other, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace uvovez::cli
