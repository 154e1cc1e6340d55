#include "settings/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "platform/event_loop.h"
#include "platform/file_stamp.h"
#include "platform/unique_fd.h"
#include "settings/ini_text.h"

namespace uvovez::settings {
namespace {

std::string_view Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

std::string HomeDirectory() {
  const std::string_view home = Environment("HOME");
  if (!home.empty()) return std::string(home);
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return ".";
}

enum class ReadStatus { kRead, kMissing, kFailed };

struct FileBytes {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
  mode_t mode = 0;
};

// Reads at most limit bytes from the start of an open file, which must be a regular one.
FileBytes ReadOpen(int fd, std::size_t limit) {
  FileBytes file;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return file;
  file.mode = info.st_mode & 07777;
  char chunk[4096];
  file.status = ReadStatus::kRead;
  while (file.bytes.size() < limit) {
    const std::size_t want = std::min(sizeof chunk, limit - file.bytes.size());
    const ssize_t got = pread(fd, chunk, want, static_cast<off_t>(file.bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) file.status = ReadStatus::kFailed;
    if (got <= 0) break;
    file.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return file;
}

// A missing file is told apart from one that cannot be read, because a writer may start
// afresh on the first but must not overwrite the second. O_NONBLOCK so that a FIFO in the
// file's place cannot hang the program.
platform::UniqueFd OpenSettingsFile(const std::string& path, int access, ReadStatus& failure) {
  platform::UniqueFd fd(open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) failure = errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  return fd;
}

FileBytes ReadCapped(const std::string& path, std::size_t limit) {
  FileBytes file;
  const platform::UniqueFd fd = OpenSettingsFile(path, O_RDONLY, file.status);
  return fd.Valid() ? ReadOpen(fd.Get(), limit) : file;
}

std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Like mkdir -p, with 0700 for what it creates, as configuration directories want.
bool MakeDirectories(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::string parent = ParentDirectory(path);
  if (parent != path && !MakeDirectories(parent)) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A temporary name of our own next to the target, so that the rename stays on one file
// system. O_EXCL keeps two writers from sharing one.
platform::UniqueFd CreateTemporary(const std::string& path, std::string& temporaryPath) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporaryPath = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++counter);
    platform::UniqueFd fd(open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.Valid() || errno != EEXIST) return fd;
  }
  return platform::UniqueFd();
}

// keepMode is the mode of the file being replaced, 0 for a new file (which then gets
// 0666 less the umask). On failure errno tells why.
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t keepMode) {
  std::string temporaryPath;
  platform::UniqueFd fd = CreateTemporary(path, temporaryPath);
  if (!fd.Valid()) return false;
  bool ok = keepMode == 0 || fchmod(fd.Get(), keepMode) == 0;
  ok = ok && WriteAll(fd.Get(), bytes) && fsync(fd.Get()) == 0;
  // Closed here, not at the end: a close that fails (a network file system's late write
  // error) fails the write.
  ok = close(fd.Release()) == 0 && ok;
  ok = ok && rename(temporaryPath.c_str(), path.c_str()) == 0;
  if (ok) return true;
  const int error = errno;
  unlink(temporaryPath.c_str());
  errno = error;
  return false;
}

// For a file whose directory will not take a copy. The file is cut to the new length only
// once every new byte is in, so a failure part way never leaves it cut short. Readers may
// meet a mixed file meanwhile, which only the rename spares them.
bool RewriteInPlace(int fd, std::string_view newBytes, std::size_t oldSize) {
  // Blank lines over what is left of the old text, so that a crash before the cut leaves
  // the new entries and nothing that reads as an entry after them.
  std::string bytes(newBytes);
  if (oldSize > bytes.size()) bytes.append(oldSize - bytes.size(), '\n');
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return ftruncate(fd, static_cast<off_t>(newBytes.size())) == 0 && fsync(fd) == 0;
}

// The file a write must change: the path itself or, through any chain of symbolic links,
// the file at its end (which need not exist yet), since renaming over a link would replace
// the link and leave its file as it was. nullopt for a loop, at the kernel's own bound.
std::optional<std::string> FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return path;
    if (static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
    link.resize(static_cast<std::size_t>(length));
    path = link.starts_with('/') ? link : ParentDirectory(path) + "/" + link;
  }
  return std::nullopt;
}

// Writers hold the lock for the moment of a write; one that holds it for longer (stopped,
// or not ours) makes this write fail after a while rather than freeze the program.
constexpr int kLockWaitMilliseconds = 2000;

// Each writer that takes the lock beside the file counts its turn there, so one that waits
// behind others that come and go (a queue of writers on a busy machine) waits on: only a
// holder that keeps the lock too long makes it give up. A lock file that cannot be written
// counts no turns.
std::uint64_t Turns(int fd) {
  std::uint64_t turns = 0;
  return ::pread(fd, &turns, sizeof turns, 0) == static_cast<ssize_t>(sizeof turns) ? turns : 0;
}

// Locks are advisory and taken best effort: a file system that refuses them gets the
// unlocked write it had before. False only when another holder kept it too long. The wait
// is measured on the steady clock: counted sleeps run long on a busy machine.
bool LockExclusive(int fd, bool countsTurns) {
  const auto wait = std::chrono::milliseconds(kLockWaitMilliseconds);
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::uint64_t seen = countsTurns ? Turns(fd) : 0;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (countsTurns) {
        const std::uint64_t next = Turns(fd) + 1;
        (void)!::pwrite(fd, &next, sizeof next, 0);
      }
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t turns = countsTurns ? Turns(fd) : 0; turns != seen) {
      seen = turns;
      deadline = now + wait;
    }
    if (now >= deadline) return false;
    usleep(1000);
  }
}

// The writers' lock beside the file, made on first use and never removed (a writer that
// removed it could leave the next two locking different files). Without it (a read-only
// directory) writers still meet at the lock on the settings file itself.
platform::UniqueFd LockBeside(const std::string& path, bool& locked) {
  const std::string name = path + ".lock";
  constexpr int kFlags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  platform::UniqueFd lock(open(name.c_str(), O_RDWR | kFlags, 0666));
  const bool counts = lock.Valid();
  if (!counts) lock.Reset(open(name.c_str(), O_RDONLY | kFlags, 0666));
  locked = !lock.Valid() || LockExclusive(lock.Get(), counts);
  return lock;
}

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The settings file as a writer holds it: open (read-write where it may be), locked, and
// read under the lock.
struct HeldFile {
  platform::UniqueFd fd;
  bool writable = false;
  FileBytes file;
};

// Every writer locks the settings file itself as well as the lock file beside it, so that
// writers that could not have the lock file (a read-only directory) still exclude the rest.
// A writer waiting on a file that another then renamed a new one over holds a lock on a
// file no longer in use, so the name must still lead to the locked file.
HeldFile HoldSettingsFile(const std::string& path) {
  HeldFile held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    held.fd = OpenSettingsFile(path, O_RDWR, held.file.status);
    held.writable = held.fd.Valid();
    if (!held.writable && held.file.status == ReadStatus::kFailed) {
      held.fd = OpenSettingsFile(path, O_RDONLY, held.file.status);
    }
    if (!held.fd.Valid()) return held;
    if (!LockExclusive(held.fd.Get(), false)) break;
    if (!SameFile(held.fd.Get(), path)) continue;
    held.file = ReadOpen(held.fd.Get(), kMaxProfileBytes + 1);
    return held;
  }
  held.file = FileBytes();
  return held;
}

}  // namespace

int LeadingDecimal(std::string_view value) {
  int number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    if (number > (INT_MAX - digit) / 10) return INT_MAX;
    number = number * 10 + digit;
  }
  return number;
}

std::string SettingsDirectory() {
  const std::string_view configDir = Environment("UVOVEZ_CONFIG_DIR");
  if (!configDir.empty()) return std::string(configDir);
  // A relative XDG_CONFIG_HOME is invalid by its own rules and ignored.
  const std::string_view xdg = Environment("XDG_CONFIG_HOME");
  if (xdg.starts_with('/')) return std::string(xdg) + "/uvovez";
  return HomeDirectory() + "/.config/uvovez";
}

std::string ResolveProfilePath(std::string_view fileName) {
  if (fileName.find('/') != std::string_view::npos) return std::string(fileName);
  return SettingsDirectory() + "/" + std::string(fileName);
}

namespace {

// A settings file as last read, and what its stat said then. It is read again only when
// the stat says something changed, and the stat is taken at most once in a pass of the
// loop: a daemon answering requests reads several keys for each.
struct CachedFile {
  FileBytes file;
  bool exists = false;
  platform::FileStamp stamp;
  std::uint64_t checkedInPass = 0;
  // The keys looked up in this version of the file: a daemon asks the same few for every
  // request, and finding one scans the whole text.
  std::map<std::string, std::optional<std::string>> found;
};

// One a thread: the program has one, but a test may read from another while it writes.
std::map<std::string, CachedFile>& Cache() {
  thread_local std::map<std::string, CachedFile> cache;
  return cache;
}

bool Unchanged(const CachedFile& cached, bool exists, const struct stat& now) {
  if (exists != cached.exists) return false;
  return !exists || cached.stamp.Matches(now);
}

CachedFile& CachedRead(const std::string& path) {
  CachedFile& cached = Cache()[path];
  const std::uint64_t pass = platform::EventLoop::CurrentPass();
  if (pass != 0 && cached.checkedInPass == pass) return cached;
  struct stat now {};
  const bool exists = ::stat(path.c_str(), &now) == 0;
  const bool known = cached.checkedInPass != 0 && cached.file.status != ReadStatus::kFailed;
  cached.checkedInPass = pass;
  if (known && Unchanged(cached, exists, now)) return cached;
  cached.file = ReadCapped(path, kMaxProfileBytes);
  cached.found.clear();
  cached.exists = exists;
  cached.stamp = platform::FileStamp::Taken(now);
  // Changed between the stat and the read: whatever was read, look again next time, and
  // let no value read from it be remembered.
  if (cached.file.status == ReadStatus::kRead && static_cast<off_t>(cached.file.bytes.size()) != now.st_size &&
      cached.file.bytes.size() < kMaxProfileBytes) {
    cached.checkedInPass = 0;
    NoteSettingsWritten();
  }
  return cached;
}

}  // namespace

std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key,
                                            std::string_view fileName) {
  CachedFile& cached = CachedRead(ResolveProfilePath(fileName));
  if (cached.file.status != ReadStatus::kRead) return std::nullopt;
  // Made in one buffer kept for the thread: a key already known costs no allocation.
  thread_local std::string name;
  name.assign(section).append(1, '\n').append(key);
  const auto known = cached.found.find(name);
  if (known != cached.found.end()) return known->second;
  // Bounded: the names come from the program, but a caller could make up any number.
  if (cached.found.size() >= 256) cached.found.clear();
  const std::optional<std::string_view> value = FindIniValue(cached.file.bytes, section, key);
  std::optional<std::string> copy;
  if (value) copy.emplace(*value);
  cached.found.emplace(name, copy);
  return copy;
}

namespace {

std::atomic<std::uint64_t> writes{0};

}  // namespace

std::uint64_t SettingsWrites() { return writes.load(std::memory_order_relaxed); }
void NoteSettingsWritten() { writes.fetch_add(1, std::memory_order_relaxed); }

bool WriteProfileValue(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view fileName) {
  // Counted before and after: a value another thread read while the file was being
  // replaced is not remembered past the write either.
  NoteSettingsWritten();
  struct Counted {
    ~Counted() { NoteSettingsWritten(); }
  } counted;
  // What the format cannot hold is refused whatever the file holds, before anything is made.
  if (!SetIniValue("", section, key, value)) return false;
  const std::optional<std::string> path = FollowLinks(ResolveProfilePath(fileName));
  if (!path || !MakeDirectories(ParentDirectory(*path))) return false;
  // What this process reads next is what it wrote, also within the same pass.
  Cache().erase(*path);
  Cache().erase(ResolveProfilePath(fileName));
  // Held from the read to the rename, so no writer changes a version another is replacing.
  bool locked = false;
  const platform::UniqueFd lock = LockBeside(*path, locked);
  if (!locked) return false;
  const HeldFile held = HoldSettingsFile(*path);
  const FileBytes& file = held.file;
  if (file.status == ReadStatus::kFailed || file.bytes.size() > kMaxProfileBytes) return false;
  const std::optional<std::string> changed = SetIniValue(file.bytes, section, key, value);
  if (!changed) return false;
  const bool exists = file.status == ReadStatus::kRead;
  if (exists && *changed == file.bytes) return true;
  if (ReplaceFile(*path, *changed, exists ? file.mode : 0)) return true;
  const bool copyRefused = errno == EACCES || errno == EPERM;
  return exists && copyRefused && held.writable && RewriteInPlace(held.fd.Get(), *changed, file.bytes.size());
}

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                         const char* fileName) {
  if (section == nullptr || key == nullptr || fileName == nullptr) return defaultValue;
  const std::optional<std::string> value = ReadProfileValue(section, key, fileName);
  return value ? LeadingDecimal(*value) : defaultValue;
}

std::size_t GetPrivateProfileString(const char* section, const char* key,
                                    const char* defaultValue, char* buffer, std::size_t size,
                                    const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::optional<std::string> value;
  if (section != nullptr && key != nullptr && fileName != nullptr) {
    value = ReadProfileValue(section, key, fileName);
  }
  std::string_view text = value ? std::string_view(*value)
                                : std::string_view(defaultValue == nullptr ? "" : defaultValue);
  text = text.substr(0, text.find('\0'));
  const std::size_t count = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return count;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName) {
  if (section == nullptr || key == nullptr || value == nullptr || fileName == nullptr) return false;
  return WriteProfileValue(section, key, value, fileName);
}

}  // namespace uvovez::settings
