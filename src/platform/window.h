// The window base of the engine: a handle that receives messages, with a parent and
// children, a caption, a rectangle and a visible flag. Engine objects that the original
// design made windows (requests, daemon connections, dialogs) derive from it so that a
// notification for one that is gone is dropped by the loop instead of reaching freed memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/types.h"

namespace uvovez::platform {

class Window;

// A front end (the Qt program, a test) mirrors engine windows through this; the engine
// never waits for it.
class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  virtual void WindowCreated(Window&) {}
  virtual void WindowDestroyed(Window&) {}
  virtual void WindowMoved(Window&) {}
  virtual void WindowShown(Window&) {}
  virtual void WindowCaptionChanged(Window&) {}
  virtual void WindowInvalidated(Window&) {}
};

class Window {
 public:
  explicit Window(Window* parent = nullptr);
  // Destroys the window if it still exists. Derived classes whose CleanupWindow matters
  // call Destroy() in their own destructor, while their part of the object still lives.
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Gives the window its handle and runs SetupWindow. False when the parent has no window.
  bool Create();
  // Runs CleanupWindow, destroys the child windows, and gives up the handle. Pending
  // messages for the handle are dropped from then on.
  void Destroy();

  HWND Handle() const { return handle; }
  bool IsCreated() const { return handle != kNoWindow; }
  Window* Parent() const { return parent; }
  // In the order they were first created.
  std::vector<Window*> Children() const;
  // The same list walked in place: thousands of children need no copy of it.
  Window* FirstChild() const { return firstChild; }
  Window* NextSibling() const { return nextSibling; }

  const std::string& Caption() const { return caption; }
  void SetCaption(const std::string& text);

  // A popup keeps screen coordinates although it has a parent (the daemon's window does).
  void SetPopup(bool isPopup) { popup = isPopup; }
  // In the parent's client coordinates; screen coordinates for a window without parent
  // and for a popup.
  const Rect& WindowRectInParent() const { return rect; }
  Rect GetWindowRect() const;  // screen coordinates
  Rect ClientRect() const { return Rect{0, 0, rect.Width(), rect.Height()}; }
  void MoveWindow(int x, int y, int width, int height, bool repaint = true);
  // The front end reports where the user put the real window; nobody is told.
  void SyncRect(const Rect& where) { rect = where; }

  bool IsVisible() const { return visible; }
  void Show(bool show = true);
  bool IsIconic() const { return iconic; }
  void SetIconic(bool minimized) { iconic = minimized; }

  // Asks the front end to paint the window again.
  void Invalidate();

  bool Post(UINT message, WPARAM wParam, LPARAM lParam) const;

  // A periodic WM_TIMER (wParam = id) posted to this window; stopped by KillTimer or when
  // the window is destroyed.
  bool SetTimer(UINT id, int periodMilliseconds);
  void KillTimer(UINT id);
  // The timers running now. A timer left running does nothing but wake the loop, so
  // nothing else shows it.
  std::size_t TimerCount() const { return timers.size(); }
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  static void SetObserver(WindowObserver* observer);
  static WindowObserver* Observer();

 protected:
  virtual void SetupWindow() {}
  virtual void CleanupWindow() {}

 private:
  void AttachChild(Window* child);
  void DetachChild(Window* child);

  Window* parent;
  // The children as a list through them, so that thousands (a daemon's connections) come
  // and go at a constant cost: the first child's previous is the last.
  Window* firstChild = nullptr;
  Window* previousSibling = nullptr;
  Window* nextSibling = nullptr;
  EventLoop* loop;
  HWND handle = kNoWindow;
  std::string caption;
  Rect rect;
  // A window has one or two timers: a few pairs cost less than a map.
  std::vector<std::pair<UINT, EventLoop::TimerId>> timers;
  bool visible = false;
  bool iconic = false;
  bool popup = false;
  bool attached = false;  // in its parent's list
};

// The handle's window if it still exists.
Window* FindWindow(HWND handle);
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace uvovez::platform
