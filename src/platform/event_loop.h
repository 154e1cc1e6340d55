// The one message loop of the program. Posted messages (FIFO), periodic timers, file
// descriptor readiness and internal tasks all become work of this single thread. The whole
// loop is visible to the outside as one epoll descriptor that turns readable whenever there
// is work, so another event loop (Qt's) can embed it and call ProcessPending().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/types.h"

namespace uvovez::platform {

class Window;

class EventLoop {
 public:
  using Task = std::function<void()>;
  using FdHandler = std::function<void(std::uint32_t epollEvents)>;
  using TimerId = std::uint64_t;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The innermost loop alive on this thread. Windows, timers and sockets attach to it.
  static EventLoop& Current();
  static bool HasCurrent();

  // Readable whenever ProcessPending() has something to do.
  int Fd() const { return epollFd; }

  // Runs all work that is ready now, without blocking. Returns true if anything ran.
  bool ProcessPending();
  // Runs until Quit(); returns the exit code given to Quit().
  int Run();
  void Quit(int exitCode = 0);
  // Bounded runs for tests: waits for work at most this long in total.
  void RunFor(int milliseconds);
  // Returns whether the predicate became true before the time ran out.
  bool RunUntil(const std::function<bool()>& done, int timeoutMilliseconds);

  // A message to a window that is gone by the time it is delivered is dropped.
  bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void PostTask(Task task);

  // Level-triggered watch of a descriptor. The handler may unwatch or close its own or
  // another descriptor; an event already fetched for a descriptor unwatched meanwhile is
  // dropped. A number closed and watched again within one pass may see the old one's
  // event, so a handler checks the descriptor's real state (as the socket layer does).
  bool Watch(int fd, std::uint32_t epollEvents, FdHandler handler);
  bool Modify(int fd, std::uint32_t epollEvents);
  void Unwatch(int fd);

  TimerId AddTimer(int periodMilliseconds, bool repeat, Task task);
  void RemoveTimer(TimerId id);

  // Window registry; used by Window only.
  HWND RegisterWindow(Window* window);
  void UnregisterWindow(HWND handle);
  Window* FindWindow(HWND handle) const;

  // Milliseconds on the monotonic clock.
  static std::int64_t NowMilliseconds();

 private:
  struct Posted {
    HWND window;  // kNoWindow for a task
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    Task task;
  };
  struct Timer {
    std::int64_t due;
    int period;
    bool repeat;
    Task task;
  };

  void Wake();
  void ArmTimerFd();
  bool RunDueTimers();
  bool RunPosted();
  bool PollDescriptors(int timeoutMilliseconds);
  int NextTimeout() const;
  // Of the timers there are; there must be one.
  std::int64_t EarliestDue() const;

  int epollFd = -1;
  int wakeFd = -1;
  int timerFd = -1;
  bool woken = false;
  bool quitting = false;
  int exitCode = 0;
  EventLoop* outer = nullptr;

  std::deque<Posted> posted;
  std::unordered_map<int, FdHandler> watches;
  std::map<TimerId, Timer> timers;
  TimerId nextTimerId = 1;
  std::unordered_map<HWND, Window*> windows;
  HWND nextHandle = 1;
};

}  // namespace uvovez::platform
