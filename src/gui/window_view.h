// A widget that shows one engine window. The main window keeps one map from the engine's
// windows to their views, made and removed as the engine makes and destroys its windows,
// and passes on to each view what the engine says of its window.
#pragma once

#include <QWidget>

#include "platform/window.h"

namespace uvovez::gui {

class WindowView {
 public:
  virtual QWidget& Widget() = 0;
  // The engine's window is gone; nothing is told to it any more.
  virtual void Detach() = 0;
  virtual void EngineMoved(const platform::Window& window) = 0;
  virtual void EngineShown() {}
  virtual void EngineInvalidated() {}
  // Tells the engine's window where the frame is now, before its placement is stored.
  virtual void SyncPlacement() {}

 protected:
  // The widget's owner deletes it, never through this interface.
  ~WindowView() = default;
};

}  // namespace uvovez::gui
