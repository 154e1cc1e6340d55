#include "gui/loop_bridge.h"

namespace uvovez::gui {

LoopBridge::LoopBridge(platform::EventLoop& engineLoop, QObject* parent)
    : QObject(parent), loop(engineLoop), notifier(engineLoop.Fd(), QSocketNotifier::Read) {
  // ProcessPending drains the epoll set, so the descriptor is quiet again afterwards and
  // Qt does not spin on it.
  connect(&notifier, &QSocketNotifier::activated, this, [this] { loop.ProcessPending(); });
}

}  // namespace uvovez::gui
