#include "settings/keys.h"

#include <vector>

#include "settings/profile.h"

namespace uvovez::settings {

int ReadInt(const IntKey& key) {
  return GetPrivateProfileInt(key.section, key.name, key.defaultValue, key.file);
}

bool ReadSwitch(const SwitchKey& key) {
  return GetPrivateProfileInt(key.section, key.name, 0, key.file) != 0;
}

std::string ReadText(const TextKey& key) {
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
