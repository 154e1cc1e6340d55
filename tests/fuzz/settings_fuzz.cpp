// Any bytes as a settings file: the value found in memory is the one the file reader and
// the C-string reader give, it lies within the text, and setting a value finds it again and
// leaves another key's value alone. An input is four lines (section, key, value, another
// key) and then the file's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "settings/ini_text.h"
#include "settings/profile.h"
#include "support/sandbox.h"

namespace {

using uvovez::fuzz::Require;

std::string_view TakeLine(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  const std::string_view line = rest.substr(0, newline);
  rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  return line;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The file in a directory of its own, written anew for each input. Its modification time
// is set to a new value each time, since the reader reads again only when the stat changed
// and two writes may fall in one tick of the file system's clock.
struct SettingsFile {
  uvovez::testing::Sandbox directory;
  std::string path = directory.PathOf("fuzz.ini");
  long generation = 0;

  void Write(std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
            "the settings file is written");
    ++generation;
    const timespec times[2] = {{generation, 0}, {generation, 0}};
    Require(::futimens(fd, times) == 0 && ::close(fd) == 0, "the settings file's time is set");
  }
};

void CheckReaders(const std::string& path, const std::string& section, const std::string& key,
                  std::optional<std::string_view> found) {
  const std::optional<std::string> read = uvovez::settings::ReadProfileValue(section, key, path);
  Require(read.has_value() == found.has_value() && (!read || *read == *found), "the file reader finds the same value");
  char buffer[24];
  std::memset(buffer, 'x', sizeof buffer);
  const std::size_t copied =
      uvovez::settings::GetPrivateProfileString(section.c_str(), key.c_str(), "dflt", buffer, 16, path.c_str());
  const std::string whole = found ? std::string(*found) : "dflt";
  const std::string expected = whole.substr(0, std::min<std::size_t>(whole.find('\0'), 15));
  Require(copied == expected.size() && std::string_view(buffer, copied) == expected && buffer[copied] == '\0',
          "the C-string reader copies the value cut to its buffer");
  Require(std::string_view(buffer + 16, 8) == "xxxxxxxx", "the C-string reader stays in its buffer");
  const int number = uvovez::settings::GetPrivateProfileInt(section.c_str(), key.c_str(), -7, path.c_str());
  Require(number == (found ? uvovez::settings::LeadingDecimal(*found) : -7), "the number reader reads the same value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SettingsFile file;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // C strings name the keys for the C-string readers: a NUL would cut them.
  const std::string section(TakeLine(rest).substr(0, 64));
  const std::string key(TakeLine(rest).substr(0, 64));
  const std::string value(TakeLine(rest));
  const std::string otherKey(TakeLine(rest).substr(0, 64));
  if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) return 0;
  const std::string_view text = rest;

  const std::optional<std::string_view> found = uvovez::settings::FindIniValue(text, section, key);
  // An empty value has no place to point at.
  if (found && !found->empty()) {
    Require(found->data() >= text.data() && found->data() + found->size() <= text.data() + text.size(),
            "the value lies within the text");
  }
  if (found) {
    Require(found->find('\n') == std::string_view::npos && Trimmed(*found) == *found, "the value is one trimmed line");
  }
  file.Write(text);
  CheckReaders(file.path, section, key, found);

  const std::optional<std::string> changed = uvovez::settings::SetIniValue(text, section, key, value);
  if (!changed) return 0;
  const std::optional<std::string_view> again = uvovez::settings::FindIniValue(*changed, section, key);
  Require(again.has_value() && *again == Trimmed(value), "a value set is found again");
  if (!SameNameIgnoringCase(otherKey, key)) {
    Require(uvovez::settings::FindIniValue(*changed, section, otherKey) ==
                uvovez::settings::FindIniValue(text, section, otherKey),
            "setting a value leaves another key's value alone");
  }
  return 0;
}
