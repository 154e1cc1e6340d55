/*
 * Keeps windows in a parent and child tree and ties each one to the event loop that was current
 * when it was constructed. A parent needs its handle before a child can get one, and destroying
 * the parent destroys its children too. Timers belong to a window and reach it as posted messages.
 * While a window exists, changes to its place, visibility and caption are passed to the calling
 * thread's observer, if one is set.
 */
#include "platform/window.h"

#include <algorithm>

namespace uvovez::platform {

namespace {
thread_local WindowObserver* windowObserver = nullptr;
}

Window::Window(Window* parentWindow) : parent(parentWindow), loop(&EventLoop::Current()) {}

Window::~Window() {
  Destroy();
  // Children outlive a parent's object only by mistake of their owner; cut the link so
  // they do not reach back into freed memory.
  for (Window* child : Children()) {
    child->parent = nullptr;
    child->attached = false;
  }
  if (parent != nullptr) parent->DetachChild(this);
}

bool Window::Create() {
  if (IsCreated()) return true;
  if (parent != nullptr && !parent->IsCreated()) return false;
  handle = loop->RegisterWindow(this);
  // Destroy leaves attached set, so a window created again keeps its old place among its siblings
  // and is not linked twice.
  if (parent != nullptr && !attached) parent->AttachChild(this);
  if (windowObserver != nullptr) windowObserver->WindowCreated(*this);
  // Runs once the handle is assigned, because Post and SetTimer refuse to work without one.
  SetupWindow();
  return true;
}

void Window::Destroy() {
  if (!IsCreated()) return;
  // Runs first, while the handle, the timers and the children are still there for it to use.
  CleanupWindow();
  // A child's clean-up may destroy siblings; work on a copy.
  const std::vector<Window*> doomed = Children();
  for (Window* child : doomed) child->Destroy();
  for (const auto& [id, timer] : timers) loop->RemoveTimer(timer);
  timers.clear();
  if (windowObserver != nullptr) windowObserver->WindowDestroyed(*this);
  loop->UnregisterWindow(handle);
  handle = kNoWindow;
  visible = false;
}

std::vector<Window*> Window::Children() const {
  std::vector<Window*> all;
  for (Window* child = firstChild; child != nullptr; child = child->nextSibling) all.push_back(child);
  return all;
}

void Window::AttachChild(Window* child) {
  child->attached = true;
  child->nextSibling = nullptr;
  if (firstChild == nullptr) {
    firstChild = child;
    child->previousSibling = child;
    return;
  }
  // With A and B in the list, A's previous is B. Adding C links B to C and makes C the previous of
  // A. The last child's next stays null, which is what ends a forward walk.
  Window* last = firstChild->previousSibling;
  last->nextSibling = child;
  child->previousSibling = last;
  firstChild->previousSibling = child;
}

void Window::DetachChild(Window* child) {
  if (!child->attached) return;
  child->attached = false;
  Window* before = child->previousSibling;
  Window* after = child->nextSibling;
  if (child == firstChild) {
    firstChild = after;
    // Taking A from A, B, C makes B the first, and B inherits A's previous, C, so the first still
    // leads to the last.
    if (after != nullptr) after->previousSibling = before;
  } else {
    before->nextSibling = after;
    if (after != nullptr) {
      after->previousSibling = before;
    } else {
      firstChild->previousSibling = before;
    }
  }
  child->previousSibling = nullptr;
  child->nextSibling = nullptr;
}

void Window::SetCaption(const std::string& text) {
  caption = text;
  if (IsCreated() && windowObserver != nullptr) windowObserver->WindowCaptionChanged(*this);
}

Rect Window::GetWindowRect() const {
  Rect screen = rect;
  // A popup's rectangle is already in screen coordinates, so the climb ends there. Both edges
  // shift by the same ancestor offset, which leaves the size unchanged.
  for (const Window* up = popup ? nullptr : parent; up != nullptr; up = up->popup ? nullptr : up->parent) {
    screen.left += up->rect.left;
    screen.right += up->rect.left;
    screen.top += up->rect.top;
    screen.bottom += up->rect.top;
  }
  return screen;
}

void Window::MoveWindow(int x, int y, int width, int height, bool repaint) {
  // Has to be worked out before rect is overwritten.
  const bool resized = width != rect.Width() || height != rect.Height();
  rect = Rect{x, y, x + width, y + height};
  if (!IsCreated()) return;
  // Called directly, so the window has handled its new size before the observer hears of the move.
  // 640 by 480 arrives as 0x01E00280, height in the upper half.
  if (resized) HandleMessage(WM_SIZE, 0, MAKELPARAM(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)));
  // Last, so a front end whose client area differs from the outer size has the last word.
  if (windowObserver != nullptr) windowObserver->WindowMoved(*this);
  if (repaint) Invalidate();
}

void Window::Show(bool show) {
  visible = show;
  if (IsCreated() && windowObserver != nullptr) windowObserver->WindowShown(*this);
}

void Window::Invalidate() {
  if (IsCreated() && windowObserver != nullptr) windowObserver->WindowInvalidated(*this);
}

bool Window::Post(UINT message, WPARAM wParam, LPARAM lParam) const {
  return IsCreated() && loop->PostMessage(handle, message, wParam, lParam);
}

bool Window::SetTimer(UINT id, int periodMilliseconds) {
  if (!IsCreated() || periodMilliseconds <= 0) return false;
  // Setting an id again replaces its timer, so an id has at most one entry in timers.
  KillTimer(id);
  const HWND target = handle;
  EventLoop* owner = loop;
  // Captures the handle instead of this, so a late tick cannot touch a dead object.
  timers.emplace_back(id, loop->AddTimer(periodMilliseconds, true, [owner, target, id] {
    owner->PostMessage(target, WM_TIMER, id, 0);
  }));
  return true;
}

void Window::KillTimer(UINT id) {
  auto found = std::find_if(timers.begin(), timers.end(), [id](const auto& timer) { return timer.first == id; });
  if (found == timers.end()) return;
  loop->RemoveTimer(found->second);
  timers.erase(found);
}

LRESULT Window::HandleMessage(UINT, WPARAM, LPARAM) { return 0; }

void Window::SetObserver(WindowObserver* observer) { windowObserver = observer; }
WindowObserver* Window::Observer() { return windowObserver; }

// Searches only the calling thread's loop; a thread without one gets null.
Window* FindWindow(HWND handle) {
  return EventLoop::HasCurrent() ? EventLoop::Current().FindWindow(handle) : nullptr;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return EventLoop::HasCurrent() && EventLoop::Current().PostMessage(window, message, wParam, lParam);
}

}  // namespace uvovez::platform
