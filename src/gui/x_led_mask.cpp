#include "gui/x_led_mask.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QGuiApplication>
#include <cstdlib>

namespace uvovez::gui {

std::unique_ptr<XLedMask> XLedMask::OfThisDisplay() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  return std::unique_ptr<XLedMask>(new XLedMask(x11->connection()));
}

std::optional<std::uint32_t> XLedMask::AskAndWait() {
  xcb_get_keyboard_control_reply_t* reply = xcb_get_keyboard_control_reply(x, xcb_get_keyboard_control(x), nullptr);
  if (reply == nullptr) return std::nullopt;
  const std::uint32_t mask = reply->led_mask;
  std::free(reply);
  return mask;
}

void XLedMask::Ask() {
  sequence = xcb_get_keyboard_control(x).sequence;
  xcb_flush(x);
}

bool XLedMask::Answered(std::optional<std::uint32_t>& mask) {
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (xcb_poll_for_reply(x, sequence, &reply, &error) == 0) return false;
  if (reply != nullptr) mask = static_cast<xcb_get_keyboard_control_reply_t*>(reply)->led_mask;
  std::free(reply);
  std::free(error);
  return true;
}

}  // namespace uvovez::gui
