// The one message loop of the program. Posted messages (FIFO), periodic timers, file
// descriptor readiness and internal tasks all become work of this single thread. The whole
// loop is visible to the outside as one epoll descriptor that turns readable whenever there
// is work, so another event loop (Qt's) can embed it and call ProcessPending().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>
#include <vector>

#include "platform/fd_table.h"
#include "platform/types.h"
#include "platform/unique_fd.h"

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
  int Fd() const { return epollFd.Get(); }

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
  // dropped, and so is one of an earlier watch of the same number.
  bool Watch(int fd, std::uint32_t epollEvents, FdHandler handler);
  bool Modify(int fd, std::uint32_t epollEvents);
  void Unwatch(int fd);
  // The same for a descriptor that is closed next and open in no other process: the close
  // takes it out of the set, so it is not taken out first, unless the process has forked
  // since it was watched (a child may hold it too).
  void UnwatchBeforeClose(int fd);

  TimerId AddTimer(int periodMilliseconds, bool repeat, Task task);
  void RemoveTimer(TimerId id);

  // Runs before every wait for descriptors: a layer that collects changes to its watches
  // during a pass applies them here, once. Returns an id for RemoveBeforePoll.
  std::uint64_t AddBeforePoll(Task task);
  void RemoveBeforePoll(std::uint64_t id);
  // Something for the before-poll tasks came up: outside a pass (a front end's own event,
  // set-up) the loop is woken so that they run soon.
  void NeedPoll();

  // Window registry; used by Window only.
  HWND RegisterWindow(Window* window);
  void UnregisterWindow(HWND handle);
  Window* FindWindow(HWND handle) const;

  // Milliseconds on the monotonic clock.
  static std::int64_t NowMilliseconds();

  // Numbers the loop's passes (a wait for descriptors and what follows it), rising and
  // never reused on the thread; 0 where no loop runs on this thread. Something checked once a pass keys on it.
  static std::uint64_t CurrentPass();
  // The number of the latest pass begun on this thread by any loop: the current one's, unless
  // a loop nested in it has run since.
  static std::uint64_t LatestPass();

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
  // An entry of the schedule; stale once its timer is gone or due at another time.
  struct Due {
    std::int64_t due;
    TimerId id;
    bool operator>(const Due& other) const { return due != other.due ? due > other.due : id > other.id; }
  };

  void Wake();
  void ArmTimerFd();
  void RunBeforePoll();
  bool RunDueTimers();
  bool RunPosted();
  bool PollDescriptors(int timeoutMilliseconds);
  // One pass: a wait for descriptors of at most this long (before-poll tasks first), then
  // the timers that are due, then what was posted before. Returns whether anything ran.
  bool RunPass(int timeoutMilliseconds);
  int NextTimeout();
  // The schedule's first live entry, or null; drops stale entries off the top.
  const Due* Earliest();
  void Schedule(TimerId id, std::int64_t due);

  UniqueFd epollFd;
  UniqueFd wakeFd;
  UniqueFd timerFd;
  bool woken = false;
  bool insidePass = false;
  std::uint64_t passes = 0;
  bool quitting = false;
  int exitCode = 0;
  EventLoop* outer = nullptr;

  std::deque<Posted> posted;
  // Each watch's events carry its tag beside the number: one of an earlier watch of the
  // number (or of a descriptor closed while a child held it) is not taken for this one's.
  struct Watched {
    FdHandler handler;
    std::uint32_t tag = 0;
    std::uint32_t forks = 0;  // ForksSoFar() when it began
  };
  FdTable<Watched> watches;
  std::uint32_t lastWatchTag = 0;
  // The schedule is a heap of due times, so a pass costs nothing for the timers that are
  // not due (thousands of idle connections each hold one). Removed timers leave stale
  // entries behind, dropped as they surface or when they outnumber the timers.
  std::unordered_map<TimerId, Timer> timers;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> schedule;
  std::int64_t armedDue = -1;  // what the timerfd is set to; -1 disarmed
  TimerId nextTimerId = 1;
  std::map<std::uint64_t, Task> beforePoll;
  std::uint64_t nextBeforePollId = 1;
  std::unordered_map<HWND, Window*> windows;
  HWND nextHandle = 1;
};

}  // namespace uvovez::platform
