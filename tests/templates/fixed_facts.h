// Fixed system facts and a request for template tests: every clock and name is set by the
// test, and local time is UTC, so expected bytes hold on any machine.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include "templates/context.h"

namespace uvovez::testing {

// Answers each query from a public field that the test may change between expansions. Only
// Random15 changes a field itself.
class FixedFacts : public templates::SystemFacts {
 public:
  std::uint32_t tickCount = 1000;
  // Equal to tickCount at first, so no time has passed since the program started until a test
  // moves one of them.
  std::uint32_t startTicks = 1000;
  std::uint32_t timerTicks = 0;
  std::string hostName = "here";
  bool screenSaverActive = false;
  long screenSaverTimeout = 0;
  int osMajor = 6, osMinor = 1;
  std::map<std::string, std::string> boot;
  std::time_t now = 0;
  bool daylightSaving = false;
  unsigned long randomState = 1;
  std::size_t maxResponse = 1 << 20;

  std::uint32_t TickCount() override { return tickCount; }
  std::uint32_t StartTicks() override { return startTicks; }
  std::uint32_t TimerTicks() override { return timerTicks; }
  std::string LocalHostName() override { return hostName; }
  bool ScreenSaverActive() override { return screenSaverActive; }
  long ScreenSaverTimeout() override { return screenSaverTimeout; }
  int OsMajor() override { return osMajor; }
  int OsMinor() override { return osMinor; }
  std::string BootEntry(const char* key) override {
    auto found = boot.find(key);
    // A key the test has not set gives the text None, not an empty value.
    return found == boot.end() ? "None" : found->second;
  }
  std::time_t Now() override { return now; }
  bool LocalTime(std::time_t moment, std::tm& out) override {
    if (::gmtime_r(&moment, &out) == nullptr) return false;
    // gmtime_r clears tm_isdst, so the flag is set afterwards. It changes only the flag; the hour
    // stays UTC.
    out.tm_isdst = daylightSaving ? 1 : 0;
    return true;
  }
  // A linear congruential step whose result is bits 16 to 30 of the new state, so it lies in 0 to
  // 32767. From state 1 the first draw is 1103527590 / 65536 = 16838.
  int Random15() override {
    randomState = randomState * 1103515245 + 12345;
    return static_cast<int>((randomState / 65536) % 32768);
  }
  std::size_t MaxResponse() override { return maxResponse; }
};

// 5 July 2026, 09:05:03 UTC: a Sunday, day 185 of a year that is no leap year.
constexpr std::time_t kFifthOfJuly = 1783242303;

class FixedRequest : public templates::ExpansionContext {
 public:
  std::string request, userName, lineEnd = "\n", peer = "192.0.2.7";
  bool verbose = false;
  templates::ExpansionMode mode = templates::ExpansionMode::kActive;
  std::string response;

  const std::string& Request() const override { return request; }
  const std::string& UserName() const override { return userName; }
  bool Verbose() const override { return verbose; }
  const std::string& LineEnd() const override { return lineEnd; }
  std::string PeerAddress() const override { return peer; }
  templates::ExpansionMode& Mode() override { return mode; }
  void SetResponse(std::string reply) override { response = std::move(reply); }
};

}  // namespace uvovez::testing
