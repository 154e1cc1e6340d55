#include "platform/desktop.h"

#include <gtest/gtest.h>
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
  // Uptime beyond 49.7 days wraps the 32-bit count; only compare when it cannot have.
  if (seconds < 4e6) {
    EXPECT_NEAR(ticks / 1000.0, seconds, 2.0);
  }
  const OsVersion version = Desktop().GetOsVersion();
  EXPECT_GE(version.major, 3);
}

}  // namespace
}  // namespace uvovez::platform
