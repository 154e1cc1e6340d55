#include "daemon/live_facts.h"

#include <cstring>
#include <iterator>

#include "daemon/response_files.h"
#include "platform/desktop.h"
#include "platform/program_values.h"
#include "settings/keys.h"

namespace uvovez::daemon {

namespace {
unsigned long randomState = 1;
}

std::uint32_t LiveFacts::TickCount() { return platform::Desktop().TickCount(); }
std::uint32_t LiveFacts::StartTicks() { return platform::StartTicks; }
std::uint32_t LiveFacts::TimerTicks() { return platform::TimerTicks; }

std::string LiveFacts::LocalHostName() {
  const char* name = platform::LocalHostName;
  // The length stops at the array's size, so a name that fills it without a NUL is not read past
  // its end.
  return std::string(name, strnlen(name, sizeof platform::LocalHostName));
}

bool LiveFacts::ScreenSaverActive() { return platform::Desktop().ScreenSaverActive(); }
long LiveFacts::ScreenSaverTimeout() { return platform::Desktop().ScreenSaverTimeoutSeconds(); }
int LiveFacts::OsMajor() { return platform::Desktop().GetOsVersion().major; }
int LiveFacts::OsMinor() { return platform::Desktop().GetOsVersion().minor; }

std::string LiveFacts::BootEntry(const char* key) {
  // Any key other than "shell" reads the taskman entry.
  const bool shell = std::strcmp(key, "shell") == 0;
  return settings::ReadText(shell ? settings::kBootShell : settings::kBootTaskman);
}

std::time_t LiveFacts::Now() { return std::time(nullptr); }

bool LiveFacts::LocalTime(std::time_t moment, std::tm& out) {
  for (const KnownTime& known : knownTimes) {
    if (known.known && known.moment == moment) {
      out = known.local;
      return true;
    }
  }
  if (::localtime_r(&moment, &out) == nullptr) return false;
  knownTimes[nextKnown] = {moment, out, true};
  nextKnown = (nextKnown + 1) % std::size(knownTimes);
  return true;
}

int LiveFacts::Random15() {
  // The result is bits 16 to 30 of the state, 0 to 32767: the first call makes 1103527590 and
  // returns 16838.
  randomState = randomState * 1103515245 + 12345;
  return static_cast<int>((randomState / 65536) % 32768);
}

std::size_t LiveFacts::MaxResponse() {
  const int bound = settings::ReadInt(settings::kMaxResponse);
  // Zero or less takes the default: a negative bound cast to size_t would be enormous.
  return static_cast<std::size_t>(bound > 0 ? bound : settings::kMaxResponse.defaultValue);
}

std::unique_ptr<templates::Input> LiveFacts::OpenFile(const std::string& name) { return OpenResponseFile(name); }

}  // namespace uvovez::daemon
