#include "platform/lock_lights.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/file_read.h"

namespace uvovez::platform {

namespace {

// A light's brightness, or nothing when it cannot be read. Anything but a 0 is on.
std::optional<bool> Brightness(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  // A directory opens, but holds no value.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // A sysfs value is at most a page.
  char buffer[4096];
  std::string_view value(buffer, ReadFully(fd, buffer, sizeof buffer));
  ::close(fd);
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  value.remove_prefix(std::min(value.size(), value.find_first_not_of(kBlanks)));
  value.remove_suffix(value.size() - std::min(value.size(), value.find_last_not_of(kBlanks) + 1));
  return value != "0";
}

}  // namespace

LockLightState FromLedMask(std::uint32_t mask) { return {(mask & 1u) != 0, (mask & 2u) != 0, (mask & 4u) != 0}; }

LockLightState KernelLockLights(const std::string& directory) {
  static constexpr std::string_view kNames[3] = {"::capslock", "::numlock", "::scrolllock"};
  LockLightState lights;
  DIR* leds = ::opendir(directory.c_str());
  if (leds == nullptr) return lights;
  while (const dirent* entry = ::readdir(leds)) {
    const std::string_view led = entry->d_name;
    for (int i = 0; i < 3; ++i) {
      if (lights[i].value_or(false) || !led.ends_with(kNames[i])) continue;
      if (const std::optional<bool> on = Brightness(directory + "/" + std::string(led) + "/brightness")) lights[i] = on;
    }
  }
  ::closedir(leds);
  return lights;
}

LockLights::LockLights(LedMaskSource* maskSource, std::string directory)
    : server(maskSource), ledDirectory(std::move(directory)) {
  if (server == nullptr) return;
  const std::optional<std::uint32_t> mask = server->AskAndWait();
  if (!mask) {
    server = nullptr;
    return;
  }
  fromServer = FromLedMask(*mask);
}

LockLightState LockLights::Read() {
  if (server == nullptr) return KernelLockLights(ledDirectory);
  if (pending) {
    std::optional<std::uint32_t> mask;
    if (!server->Answered(mask)) return fromServer;
    if (mask) fromServer = FromLedMask(*mask);
  }
  server->Ask();
  pending = true;
  return fromServer;
}

}  // namespace uvovez::platform
