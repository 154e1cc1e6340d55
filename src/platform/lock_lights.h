// The keyboard's lock lights as the status bar shows them: Caps Lock, Num Lock and Scroll
// Lock, each on, off, or not known (no keyboard here has that light).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace uvovez::platform {

using LockLightState = std::array<std::optional<bool>, 3>;

// The display server's LED mask, asked through the connection the front end holds. On X it
// follows the XKB indicators of whatever keyboard the session has (Xvfb, VNC, ssh -X).
class LedMaskSource {
 public:
  virtual ~LedMaskSource() = default;
  // Asks and waits for the answer; nothing when the server gives none.
  virtual std::optional<std::uint32_t> AskAndWait() = 0;
  // Asks without waiting.
  virtual void Ask() = 0;
  // Whether the answer to the last question has come, without waiting for it; the mask is
  // left alone when the server answered with an error.
  virtual bool Answered(std::optional<std::uint32_t>& mask) = 0;
};

// The lights of the display the window is on: the server's where there is one, since the
// kernel's LEDs are those of the machine's own keyboard, read only where there is no
// server to ask (Wayland, offscreen).
class LockLights {
 public:
  // The server is asked once here, waiting, so the lights are right from the first look;
  // one that does not answer is taken for none. It must outlive this object.
  explicit LockLights(LedMaskSource* server, std::string ledDirectory = "/sys/class/leds");

  // Where the kernel's LED class is looked for; tests bring their own.
  void SetLedDirectory(std::string directory) { ledDirectory = std::move(directory); }
  // Called on a timer. The server's answer is taken at the next call, so a slow link
  // (ssh -X) never holds the window up; one question is out at a time.
  LockLightState Read();

 private:
  LedMaskSource* server;
  bool pending = false;
  LockLightState fromServer;
  std::string ledDirectory;
};

// The kernel's LED class (entries named "...::capslock", "...::numlock", "...::scrolllock"
// with a brightness file): a light is on when any keyboard's is; none for a light that no
// keyboard has.
LockLightState KernelLockLights(const std::string& directory);

// The three lights in an X server's LED mask: LEDs 1, 2 and 3, as the keymaps of X number
// them.
LockLightState FromLedMask(std::uint32_t mask);

}  // namespace uvovez::platform
