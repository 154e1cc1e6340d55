// Runs the engine's loop inside Qt's: the loop's one descriptor is watched by a socket
// notifier, so sockets, timers and posted messages are served while menus and modal
// dialogs run Qt's own loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "platform/event_loop.h"

namespace uvovez::gui {

class LoopBridge : public QObject {
  Q_OBJECT

 public:
  explicit LoopBridge(platform::EventLoop& loop, QObject* parent = nullptr);

 private:
  platform::EventLoop& loop;
  QSocketNotifier notifier;
};

}  // namespace uvovez::gui
