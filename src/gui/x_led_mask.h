// The X server's LED mask for the status bar's lock lights, asked through the xcb
// connection Qt's platform opened.
#pragma once

#include <memory>

#include "platform/lock_lights.h"

struct xcb_connection_t;

namespace uvovez::gui {

class XLedMask : public platform::LedMaskSource {
 public:
  // Nothing where Qt has no X connection (Wayland, offscreen).
  static std::unique_ptr<XLedMask> OfThisDisplay();

  std::optional<std::uint32_t> AskAndWait() override;
  void Ask() override;
  bool Answered(std::optional<std::uint32_t>& mask) override;

 private:
  explicit XLedMask(xcb_connection_t* connection) : x(connection) {}

  xcb_connection_t* x;
  unsigned sequence = 0;  // of the question asked last
};

}  // namespace uvovez::gui
