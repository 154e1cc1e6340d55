// The system's facts for the response templates, as this program finds them on Linux:
// the system's uptime as the tick count, the kernel's version, the desktop's screen saver
// (none without a desktop), and system.ini from the settings directory.
#pragma once

#include <cstddef>
#include <ctime>

#include "templates/context.h"

namespace uvovez::daemon {

class LiveFacts : public templates::SystemFacts {
 public:
  std::uint32_t TickCount() override;
  std::uint32_t StartTicks() override;
  std::uint32_t TimerTicks() override;
  std::string LocalHostName() override;
  bool ScreenSaverActive() override;
  long ScreenSaverTimeout() override;
  int OsMajor() override;
  int OsMinor() override;
  std::string BootEntry(const char* key) override;
  std::time_t Now() override;
  bool LocalTime(std::time_t moment, std::tm& out) override;
  // The generator the C standard gives as its example, from seed 1 at every start: the
  // same outcomes after every start, as the templates expect.
  int Random15() override;
  std::size_t MaxResponse() override;
  std::unique_ptr<templates::Input> OpenFile(const std::string& name) override;

 private:
  // The time zone's rules cost more than the rest of a date directive, and a reply's dates
  // are mostly of one second (now, the system's start, the program's): each second's
  // broken-down time is worked out once while these facts live.
  struct KnownTime {
    std::time_t moment = 0;
    std::tm local{};
    bool known = false;
  };
  KnownTime knownTimes[4];
  std::size_t nextKnown = 0;
};

}  // namespace uvovez::daemon
