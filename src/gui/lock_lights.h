// The keyboard's lock lights as the status bar shows them: Caps Lock, Num Lock and Scroll
// Lock, each on, off, or not known (no keyboard here has that light).
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace uvovez::gui {

using LockLightState = std::array<std::optional<bool>, 3>;

// The lights of the display the window is on. On X they are the server's (its LED mask
// follows the XKB indicators, whatever keyboard the session has: Xvfb, VNC, ssh -X); the
// kernel's LEDs are those of the machine's own keyboard, read only where there is no X
// server (Wayland, offscreen).
class LockLights {
 public:
  explicit LockLights(QString ledDirectory = QStringLiteral("/sys/class/leds"));

  // Where the kernel's LED class is looked for; tests bring their own.
  void SetLedDirectory(const QString& directory) { ledDirectory = directory; }
  // Called on a timer. The X server is asked without waiting for its answer, which is
  // taken at the next call, so a slow link (ssh -X) never holds the window up.
  LockLightState Read();

 private:
  xcb_connection_t* x = nullptr;
  std::optional<unsigned> pending;  // the sequence number of a question not yet answered
  LockLightState fromX;
  QString ledDirectory;
};

// The kernel's LED class: a light is on when any keyboard's is; none for a light that no
// keyboard has.
LockLightState KernelLockLights(const QString& directory);

// The three lights in the X server's LED mask: LEDs 1, 2 and 3, as the keymaps of X
// number them.
LockLightState FromLedMask(std::uint32_t mask);

}  // namespace uvovez::gui
