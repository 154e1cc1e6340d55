#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace uvovez::platform {

namespace {

std::string Why(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name of our own beside the target, so the rename stays on one file system; it starts
// with a dot and lacks the target's suffix, so no listing of response files shows it and
// no request names it.
UniqueFd CreateTemporary(const std::string& path, std::string& temporaryPath) {
  static unsigned counter = 0;
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporaryPath = directory + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".new";
    UniqueFd fd(::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.Valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

std::string Replace(const std::string& path, std::string_view bytes, const struct stat* old) {
  std::string temporaryPath;
  UniqueFd fd = CreateTemporary(path, temporaryPath);
  if (!fd.Valid()) return Why("cannot make a new file beside " + path, errno);
  std::string problem;
  if (old != nullptr) {
    // Only root may give a file away; anyone else's copy is theirs, with the old mode.
    if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) && ::fchown(fd.Get(), old->st_uid, old->st_gid) != 0) {
      errno = 0;
    }
    if (::fchmod(fd.Get(), old->st_mode & 07777) != 0) problem = Why("cannot keep the mode of " + path, errno);
  }
  if (problem.empty() && !WriteAll(fd.Get(), bytes)) problem = Why("cannot write " + temporaryPath, errno);
  if (problem.empty() && ::fsync(fd.Get()) != 0) problem = Why("cannot write " + temporaryPath, errno);
  // A close that fails (a network file system's late error) fails the write.
  if (::close(fd.Release()) != 0 && problem.empty()) problem = Why("cannot write " + temporaryPath, errno);
  if (problem.empty() && ::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    problem = Why("cannot rename " + temporaryPath + " to " + path, errno);
  }
  if (!problem.empty()) {
    ::unlink(temporaryPath.c_str());
    return problem;
  }
  // The rename itself is on the disk only once the directory is.
  const UniqueFd directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Valid()) ::fsync(directory.Get());
  return {};
}

}  // namespace

std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  std::string target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return Why("cannot follow the link " + path, errno);
    target = resolved;
  }
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) {
    if (errno != ENOENT) return Why("cannot look at " + target, errno);
    return Replace(target, bytes, nullptr);
  }
  if (!S_ISREG(old.st_mode)) return target + " is not a regular file";
  return Replace(target, bytes, &old);
}

}  // namespace uvovez::platform
