#include "settings/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

// Reads at most limit bytes. A missing file is told apart from one that cannot be read,
// because a writer may start afresh on the first but must not overwrite the second.
FileBytes ReadCapped(const std::string& path, std::size_t limit) {
  FileBytes file;
  // O_NONBLOCK so that a FIFO in the file's place cannot hang the program.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    file.status = errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
    return file;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return file;
  }
  file.mode = info.st_mode & 07777;
  char chunk[4096];
  file.status = ReadStatus::kRead;
  while (file.bytes.size() < limit) {
    const std::size_t want = std::min(sizeof chunk, limit - file.bytes.size());
    const ssize_t got = read(fd, chunk, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) file.status = ReadStatus::kFailed;
    if (got <= 0) break;
    file.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return file;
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
int CreateTemporary(const std::string& path, std::string& temporaryPath) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporaryPath = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++counter);
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// keepMode is the mode of the file being replaced, 0 for a new file (which then gets
// 0666 less the umask).
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t keepMode) {
  std::string temporaryPath;
  const int fd = CreateTemporary(path, temporaryPath);
  if (fd < 0) return false;
  bool ok = keepMode == 0 || fchmod(fd, keepMode) == 0;
  ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporaryPath.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporaryPath.c_str());
  return ok;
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

std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key,
                                            std::string_view fileName) {
  const FileBytes file = ReadCapped(ResolveProfilePath(fileName), kMaxProfileBytes);
  if (file.status != ReadStatus::kRead) return std::nullopt;
  const std::optional<std::string_view> value = FindIniValue(file.bytes, section, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool WriteProfileValue(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view fileName) {
  const std::string path = ResolveProfilePath(fileName);
  const FileBytes file = ReadCapped(path, kMaxProfileBytes + 1);
  if (file.status == ReadStatus::kFailed || file.bytes.size() > kMaxProfileBytes) return false;
  const std::optional<std::string> changed = SetIniValue(file.bytes, section, key, value);
  if (!changed) return false;
  if (file.status == ReadStatus::kRead && *changed == file.bytes) return true;
  if (!MakeDirectories(ParentDirectory(path))) return false;
  return ReplaceFile(path, *changed, file.status == ReadStatus::kRead ? file.mode : 0);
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
