#include "settings/keys.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "settings/ini_text.h"
#include "settings/profile.h"

namespace uvovez::settings {

namespace {

std::map<std::string, std::string>& RunOverrides() {
  static std::map<std::string, std::string> overrides;
  return overrides;
}

// Names match without regard to case, as in the file.
std::string OverrideName(const char* section, const char* name) {
  // The newline keeps the two parts distinct, so "ab" with "c" and "a" with "bc" differ. The file
  // name is not part of it, so an override applies to that section and name in whichever file.
  std::string joined = std::string(section) + '\n' + name;
  std::transform(joined.begin(), joined.end(), joined.begin(), [](unsigned char c) { return std::tolower(c); });
  return joined;
}

// A run has a handful of overrides and a daemon asks for several keys a request: each is
// compared in place rather than by making its joined name.
std::optional<std::string> Overridden(const char* section, const char* name) {
  const std::string_view wantedSection(section);
  const std::string_view wantedName(name);
  for (const auto& [joined, value] : RunOverrides()) {
    const std::string_view key(joined);
    if (key.size() == wantedSection.size() + 1 + wantedName.size() && key[wantedSection.size()] == '\n' &&
        SameName(key.substr(0, wantedSection.size()), wantedSection) &&
        SameName(key.substr(wantedSection.size() + 1), wantedName)) {
      return value;
    }
  }
  return std::nullopt;
}

// A daemon asks the same few keys for every request, and several requests in one pass of
// the loop, which looks at the file once a pass anyway: a key read in this pass has the value
// it had then, unless this process has written settings since (or caught the file being
// rewritten), or a loop nested in this one has run a pass of its own.
template <typename Key, typename Read>
int Remembered(const Key& key, Read read) {
  if (platform::EventLoop::CurrentPass() == 0) return read();
  const std::uint64_t pass = platform::EventLoop::LatestPass();
  struct Slot {
    const void* key = nullptr;
    std::uint64_t pass = 0;
    std::uint64_t writes = 0;
    int value = 0;
  };
  constexpr std::size_t kSlots = 32;
  thread_local Slot slots[kSlots];
  const auto at = reinterpret_cast<std::uintptr_t>(&key);
  Slot& slot = slots[((at >> 4) ^ (at >> 9)) % kSlots];
  const std::uint64_t writes = SettingsWrites();
  if (slot.key != &key || slot.pass != pass || slot.writes != writes) slot = {&key, pass, writes, read()};
  return slot.value;
}

}  // namespace

void OverrideForRun(const char* section, const char* name, std::string value) {
  RunOverrides()[OverrideName(section, name)] = std::move(value);
  NoteSettingsWritten();
}

void ClearRunOverrides() {
  RunOverrides().clear();
  NoteSettingsWritten();
}

int ReadInt(const IntKey& key) {
  return Remembered(key, [&] {
    if (auto value = Overridden(key.section, key.name)) return LeadingDecimal(*value);
    return GetPrivateProfileInt(key.section, key.name, key.defaultValue, key.file);
  });
}

bool ReadSwitch(const SwitchKey& key) {
  return Remembered(key, [&] {
    if (auto value = Overridden(key.section, key.name)) return LeadingDecimal(*value) != 0 ? 1 : 0;
    return GetPrivateProfileInt(key.section, key.name, 0, key.file) != 0 ? 1 : 0;
  }) != 0;
}

std::string ReadText(const TextKey& key) {
  if (auto value = Overridden(key.section, key.name)) {
    return value->substr(0, key.bufferSize == 0 ? 0 : key.bufferSize - 1);
  }
  std::vector<char> buffer(key.bufferSize == 0 ? 1 : key.bufferSize);
  const std::size_t count = GetPrivateProfileString(key.section, key.name, key.defaultValue,
                                                    buffer.data(), buffer.size(), key.file);
  return std::string(buffer.data(), count);
}

bool WriteInt(const IntKey& key, int value) {
  return WriteProfileValue(key.section, key.name, std::to_string(value), key.file);
}

bool WriteSwitch(const SwitchKey& key, bool on) {
  return WriteProfileValue(key.section, key.name, on ? "1" : "0", key.file);
}

bool WriteText(const TextKey& key, std::string_view value) {
  return WriteProfileValue(key.section, key.name, value, key.file);
}

bool ToggleSwitch(const SwitchKey& key) {
  const bool on = !ReadSwitch(key);
  WriteSwitch(key, on);
  return on;
}

}  // namespace uvovez::settings
