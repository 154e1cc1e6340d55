#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/sandbox.h"

namespace uvovez::platform {
namespace {

// The viewer is started without a shell: its argument reaches it as one word, whatever
// it holds, and a program that does not exist is reported.
TEST(StartProgram, RunsWithoutAShellAndReportsAMissingProgram) {
  testing::Sandbox dir;
  const std::string marker = dir.PathOf("marker");
  const std::string tricky = dir.PathOf("a b;touch " + dir.PathOf("injected"));
  ASSERT_TRUE(Desktop().StartProgram({"touch", marker, tricky}));
  for (int i = 0; i < 200 && !dir.Exists("marker"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(dir.Exists("marker"));
  EXPECT_FALSE(dir.Exists("injected"));
  EXPECT_FALSE(Desktop().StartProgram({"/nonexistent/viewer", marker}));
  EXPECT_FALSE(Desktop().StartProgram({}));
}

TEST(SystemFacts, TickCountIsUptimeAndVersionIsTheKernels) {
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  uptime >> seconds;
  const auto ticks = static_cast<double>(Desktop().TickCount());
  // The count is the uptime in milliseconds wrapped at 32 bits (every 49.7 days).
  constexpr double kWrap = 4294967296.0;
  const double apart = std::fabs(std::fmod(seconds * 1000.0, kWrap) - ticks);
  EXPECT_LT(std::min(apart, kWrap - apart), 2000.0);
  const OsVersion version = Desktop().GetOsVersion();
  EXPECT_GE(version.major, 3);
}

}  // namespace
}  // namespace uvovez::platform
