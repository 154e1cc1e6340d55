#include "platform/lock_lights.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace uvovez::platform {
namespace {

std::string Shown(const LockLightState& lights) {
  std::string shown;
  for (const std::optional<bool>& light : lights) shown += !light ? "[?]" : *light ? "[on]" : "[off]";
  return shown;
}

// The kernel's LEDs stand in where there is no display server: a light any keyboard has
// lit is on, one that no keyboard has, or whose value cannot be read, is not known.
TEST(KernelLockLights, ALightIsOnWhenAnyKeyboardsIs) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* shown;
  };
  const Row rows[] = {
      {"one keyboard without a scroll lock light",
       {{"input3::capslock/brightness", "1\n"}, {"input3::numlock/brightness", "0\n"}},
       "[on][off][?]"},
      {"the second keyboard's light is on",
       {{"input3::capslock/brightness", "0\n"}, {"input7::capslock/brightness", "1\n"}},
       "[on][?][?]"},
      {"any value but 0 is on, blanks around it aside",
       {{"input3::capslock/brightness", "255\n"}, {"input3::numlock/brightness", " \t0 \n"}},
       "[on][off][?]"},
      {"a value that cannot be read is none",
       {{"input3::capslock/max_brightness", "1\n"},
        {"input3::numlock/brightness/value", "1\n"},
        {"input3::scrolllock", "1\n"}},
       "[?][?][?]"},
      {"other lights are no lock lights",
       {{"phy0-led/brightness", "1\n"}, {"input3::kana/brightness", "1\n"}},
       "[?][?][?]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::Sandbox leds;
    for (const auto& [name, bytes] : row.files) leds.WriteFile(name, bytes);
    EXPECT_EQ(Shown(KernelLockLights(leds.Path())), row.shown);
  }
  EXPECT_EQ(Shown(KernelLockLights("/nonexistent/leds")), "[?][?][?]");
}

// A display server that answers when the test says so.
class ScriptedServer : public LedMaskSource {
 public:
  std::optional<std::uint32_t> AskAndWait() override {
    ++questions;
    return firstMask;
  }
  void Ask() override { ++questions; }
  bool Answered(std::optional<std::uint32_t>& mask) override {
    if (!answerCame) return false;
    answerCame = false;
    mask = answerMask;
    return true;
  }

  std::optional<std::uint32_t> firstMask;
  bool answerCame = false;
  std::optional<std::uint32_t> answerMask;  // none: the server answered with an error
  int questions = 0;
};

// The lights were the kernel's, which on Xvfb, VNC or ssh -X are not the session's
// keyboard; and a window that waited for the server at each look hung on a slow link.
TEST(LockLights, AreTheServersWithoutWaitingForItAndTheKernelsWithoutOne) {
  testing::Sandbox leds;
  leds.WriteFile("input3::capslock/brightness", "1\n");

  LockLights noServer(nullptr, leds.Path());
  EXPECT_EQ(Shown(noServer.Read()), "[on][?][?]");

  ScriptedServer silent;
  LockLights unanswered(&silent, leds.Path());
  EXPECT_EQ(Shown(unanswered.Read()), "[on][?][?]") << "a server that gives no first answer is none";
  EXPECT_EQ(silent.questions, 1);

  ScriptedServer server;
  server.firstMask = 2;
  LockLights lights(&server, leds.Path());
  EXPECT_EQ(Shown(lights.Read()), "[off][on][off]") << "the first look has the answer waited for";
  EXPECT_EQ(server.questions, 2) << "and asks again";
  EXPECT_EQ(Shown(lights.Read()), "[off][on][off]");
  EXPECT_EQ(server.questions, 2) << "one question out at a time";
  server.answerCame = true;
  server.answerMask = 5;
  EXPECT_EQ(Shown(lights.Read()), "[on][off][on]") << "an answer that came is taken at the next look";
  EXPECT_EQ(server.questions, 3);
  server.answerCame = true;
  server.answerMask.reset();
  EXPECT_EQ(Shown(lights.Read()), "[on][off][on]") << "an error keeps what was known";
  EXPECT_EQ(server.questions, 4) << "and is asked again";
}

}  // namespace
}  // namespace uvovez::platform
