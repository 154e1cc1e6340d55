#include "gui/lock_lights.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdlib>

namespace uvovez::gui {

LockLightState FromLedMask(std::uint32_t mask) { return {(mask & 1u) != 0, (mask & 2u) != 0, (mask & 4u) != 0}; }

LockLightState KernelLockLights(const QString& directory) {
  static const QString kNames[3] = {QStringLiteral("::capslock"), QStringLiteral("::numlock"), QStringLiteral("::scrolllock")};
  LockLightState lights;
  const QDir leds(directory);
  for (const QString& led : leds.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
    for (int i = 0; i < 3; ++i) {
      if (lights[i].value_or(false) || !led.endsWith(kNames[i])) continue;
      QFile brightness(leds.filePath(led) + QStringLiteral("/brightness"));
      if (!brightness.open(QIODevice::ReadOnly)) continue;
      lights[i] = brightness.readAll().trimmed() != "0";
    }
  }
  return lights;
}

LockLights::LockLights(QString directory) : ledDirectory(std::move(directory)) {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;
  x = x11->connection();
  // Once, waiting: the lights are right from the first look.
  xcb_get_keyboard_control_reply_t* reply = xcb_get_keyboard_control_reply(x, xcb_get_keyboard_control(x), nullptr);
  if (reply == nullptr) {
    x = nullptr;
    return;
  }
  fromX = FromLedMask(reply->led_mask);
  std::free(reply);
}

LockLightState LockLights::Read() {
  if (x == nullptr) return KernelLockLights(ledDirectory);
  if (pending) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(x, *pending, &reply, &error) == 0) return fromX;
    if (reply != nullptr) fromX = FromLedMask(static_cast<xcb_get_keyboard_control_reply_t*>(reply)->led_mask);
    std::free(reply);
    std::free(error);
    pending.reset();
  }
  pending = xcb_get_keyboard_control(x).sequence;
  xcb_flush(x);
  return fromX;
}

}  // namespace uvovez::gui
