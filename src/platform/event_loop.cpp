#include "platform/event_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/window.h"

namespace uvovez::platform {

namespace {

thread_local EventLoop* currentLoop = nullptr;
// Pass numbers are never reused on a thread, also by a later loop: what was checked in
// one loop's pass must not count as checked in another's.
thread_local std::uint64_t lastPass = 0;

// The loop's own descriptors carry these tags; a watched descriptor carries its number
// (never above INT_MAX) and its watch's tag.
constexpr std::uint64_t kWakeTag = ~0ULL;
constexpr std::uint64_t kTimerTag = ~0ULL - 1;

std::uint64_t EventTag(int fd, std::uint32_t tag) {
  return static_cast<std::uint64_t>(tag) << 32 | static_cast<std::uint32_t>(fd);
}

// The C library runs this before every fork(): a child forked after a descriptor was
// watched may hold it too.
std::atomic<std::uint32_t> forks{0};
const bool forksCounted = [] {
  return ::pthread_atfork([] { forks.fetch_add(1, std::memory_order_relaxed); }, nullptr, nullptr) == 0;
}();

std::uint32_t ForksSoFar() {
  // Without the count a fork would go unseen: then no two calls agree, and every watch is
  // taken out before its close.
  if (!forksCounted) return forks.fetch_add(1) + 1;
  return forks.load(std::memory_order_relaxed);
}

// Events fetched by one wait; the watches are level-triggered, so the next wait fetches the rest.
constexpr int kEventsPerPass = 64;
// The wait is an int of milliseconds: a deadline further off is waited for a minute at a time.
constexpr std::int64_t kLongestWaitMilliseconds = 60000;

void DrainCounter(int fd) {
  std::uint64_t value = 0;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

EventLoop::EventLoop()
    : epollFd(::epoll_create1(EPOLL_CLOEXEC)),
      wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      timerFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      outer(currentLoop) {
  if (!epollFd.Valid() || !wakeFd.Valid() || !timerFd.Valid()) {
    // Without these three nothing in the program can work; there is no one to report to.
    std::perror("uvovez: event loop");
    std::abort();
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  ::epoll_ctl(epollFd.Get(), EPOLL_CTL_ADD, wakeFd.Get(), &event);
  event.data.u64 = kTimerTag;
  ::epoll_ctl(epollFd.Get(), EPOLL_CTL_ADD, timerFd.Get(), &event);
  currentLoop = this;
}

EventLoop::~EventLoop() { currentLoop = outer; }

EventLoop& EventLoop::Current() {
  if (currentLoop == nullptr) {
    std::fputs("uvovez: no event loop on this thread\n", stderr);
    std::abort();
  }
  return *currentLoop;
}

bool EventLoop::HasCurrent() { return currentLoop != nullptr; }

std::int64_t EventLoop::NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void EventLoop::Wake() {
  if (woken) return;
  woken = true;
  const std::uint64_t one = 1;
  while (::write(wakeFd.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool EventLoop::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == kNoWindow || windows.count(window) == 0) return false;
  posted.push_back(Posted{window, message, wParam, lParam, nullptr});
  // Within a pass the loop looks at the queue before it waits again.
  if (!insidePass) Wake();
  return true;
}

void EventLoop::PostTask(Task task) {
  posted.push_back(Posted{kNoWindow, 0, 0, 0, std::move(task)});
  if (!insidePass) Wake();
}

bool EventLoop::Watch(int fd, std::uint32_t epollEvents, FdHandler handler) {
  if (Watched* known = watches.Find(fd)) {
    if (!Modify(fd, epollEvents)) return false;
    known->handler = std::move(handler);
    return true;
  }
  ++lastWatchTag;
  epoll_event event{};
  event.events = epollEvents;
  event.data.u64 = EventTag(fd, lastWatchTag);
  if (::epoll_ctl(epollFd.Get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  watches.Put(fd, Watched{std::move(handler), lastWatchTag, ForksSoFar()});
  return true;
}

bool EventLoop::Modify(int fd, std::uint32_t epollEvents) {
  const Watched* known = watches.Find(fd);
  if (known == nullptr) return false;
  epoll_event event{};
  event.events = epollEvents;
  event.data.u64 = EventTag(fd, known->tag);
  return ::epoll_ctl(epollFd.Get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::Unwatch(int fd) {
  if (!watches.Erase(fd)) return;
  ::epoll_ctl(epollFd.Get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::UnwatchBeforeClose(int fd) {
  const Watched* known = watches.Find(fd);
  if (known == nullptr) return;
  const bool forkedSince = known->forks != ForksSoFar();
  watches.Erase(fd);
  // Taking it out costs as much again as the rest of a short connection's calls.
  if (forkedSince) ::epoll_ctl(epollFd.Get(), EPOLL_CTL_DEL, fd, nullptr);
}

EventLoop::TimerId EventLoop::AddTimer(int periodMilliseconds, bool repeat, Task task) {
  if (periodMilliseconds < 0) periodMilliseconds = 0;
  const TimerId id = nextTimerId++;
  const std::int64_t due = NowMilliseconds() + periodMilliseconds;
  timers[id] = Timer{due, periodMilliseconds, repeat, std::move(task)};
  Schedule(id, due);
  ArmTimerFd();
  return id;
}

void EventLoop::Schedule(TimerId id, std::int64_t due) { schedule.push(Due{due, id}); }

void EventLoop::RemoveTimer(TimerId id) {
  if (timers.erase(id) == 0) return;
  // Stale entries of timers removed before they were due (idle time-outs that did not
  // strike) would otherwise pile up until their time.
  if (schedule.size() > 2 * timers.size() + 64) {
    std::vector<Due> live;
    live.reserve(timers.size());
    for (const auto& [liveId, timer] : timers) live.push_back(Due{timer.due, liveId});
    schedule = decltype(schedule)(std::greater<Due>(), std::move(live));
  }
}

std::uint64_t EventLoop::AddBeforePoll(Task task) {
  const std::uint64_t id = nextBeforePollId++;
  beforePoll[id] = std::move(task);
  return id;
}

void EventLoop::RemoveBeforePoll(std::uint64_t id) { beforePoll.erase(id); }

const EventLoop::Due* EventLoop::Earliest() {
  while (!schedule.empty()) {
    const Due& top = schedule.top();
    auto found = timers.find(top.id);
    if (found != timers.end() && found->second.due == top.due) return &top;
    schedule.pop();
  }
  return nullptr;
}

void EventLoop::ArmTimerFd() {
  const Due* earliest = Earliest();
  const std::int64_t due = earliest != nullptr ? earliest->due : -1;
  // The descriptor is set again only when the earliest deadline moved.
  if (due == armedDue) return;
  armedDue = due;
  itimerspec deadline{};
  if (due >= 0) {
    // An absolute time of zero would disarm the descriptor; one millisecond is never past due.
    const std::int64_t at = std::max<std::int64_t>(due, 1);
    deadline.it_value.tv_sec = at / 1000;
    deadline.it_value.tv_nsec = (at % 1000) * 1000000;
  }
  ::timerfd_settime(timerFd.Get(), TFD_TIMER_ABSTIME, &deadline, nullptr);
}

bool EventLoop::RunDueTimers() {
  if (timers.empty()) return false;
  const std::int64_t now = NowMilliseconds();
  std::vector<TimerId> due;
  for (const Due* next = Earliest(); next != nullptr && next->due <= now; next = Earliest()) {
    due.push_back(next->id);
    schedule.pop();
  }
  for (TimerId id : due) {
    auto found = timers.find(id);
    if (found == timers.end()) continue;  // removed by an earlier timer's task
    Task task = found->second.task;
    if (found->second.repeat) {
      // After a stall the missed ticks are one tick, as WM_TIMER coalesces: no burst.
      Timer& timer = found->second;
      timer.due = timer.due + timer.period <= now ? now + timer.period : timer.due + timer.period;
      Schedule(id, timer.due);
    } else {
      timers.erase(found);
    }
    task();
  }
  ArmTimerFd();
  return !due.empty();
}

bool EventLoop::RunPosted() {
  if (woken) {
    DrainCounter(wakeFd.Get());
    woken = false;
  }
  // Only what was queued before this pass runs now, so a handler that posts to itself
  // cannot starve the descriptors and timers.
  std::size_t count = posted.size();
  const bool any = count != 0;
  while (count-- > 0 && !posted.empty()) {
    Posted item = std::move(posted.front());
    posted.pop_front();
    if (item.task) {
      item.task();
      continue;
    }
    Window* window = FindWindow(item.window);
    if (window != nullptr) window->HandleMessage(item.message, item.wParam, item.lParam);
  }
  return any;
}

std::uint64_t EventLoop::CurrentPass() { return currentLoop != nullptr ? currentLoop->passes : 0; }

std::uint64_t EventLoop::LatestPass() { return lastPass; }

bool EventLoop::PollDescriptors(int timeoutMilliseconds) {
  passes = ++lastPass;
  RunBeforePoll();
  epoll_event events[kEventsPerPass];
  const int count = ::epoll_wait(epollFd.Get(), events, kEventsPerPass, timeoutMilliseconds);
  if (count < 0 && errno != EINTR) {
    // Anything but a signal means the loop itself is broken (its descriptor gone): going on
    // would spin with no word of why.
    std::perror("uvovez: epoll_wait");
    std::abort();
  }
  if (count <= 0) return false;
  const bool wasInside = insidePass;
  insidePass = true;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) continue;  // RunPosted resets it
    if (tag == kTimerTag) {
      DrainCounter(timerFd.Get());
      armedDue = -2;  // it went off: whatever comes next, set it again
      continue;
    }
    const int fd = static_cast<int>(static_cast<std::uint32_t>(tag));
    const Watched* found = watches.Find(fd);
    // An earlier handler of this batch may have unwatched it, or closed it and watched
    // another under its number.
    if (found == nullptr || found->tag != static_cast<std::uint32_t>(tag >> 32)) continue;
    // A copy: the handler may end its own watch.
    FdHandler handler = found->handler;
    handler(events[i].events);
    any = true;
  }
  insidePass = wasInside;
  return any;
}

int EventLoop::NextTimeout() {
  if (!posted.empty() || quitting) return 0;
  const Due* earliest = Earliest();
  if (earliest == nullptr) return -1;
  const std::int64_t wait = earliest->due - NowMilliseconds();
  return wait <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(wait, kLongestWaitMilliseconds));
}

void EventLoop::RunBeforePoll() {
  // A task may add or remove others: a copy of the ids.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, task] : beforePoll) ids.push_back(id);
  for (std::uint64_t id : ids) {
    auto found = beforePoll.find(id);
    if (found == beforePoll.end()) continue;
    // A copy: the task may remove itself.
    const Task task = found->second;
    task();
  }
}

void EventLoop::NeedPoll() {
  // Inside a pass the tasks run before the next wait anyway.
  if (!insidePass) Wake();
}

bool EventLoop::RunPass(int timeoutMilliseconds) {
  bool any = PollDescriptors(timeoutMilliseconds);
  insidePass = true;
  any = RunDueTimers() || any;
  any = RunPosted() || any;
  insidePass = false;
  return any;
}

bool EventLoop::ProcessPending() {
  // This pass does not wait, so what its before-poll tasks post needs no wake-up: it runs now.
  insidePass = true;
  const bool any = RunPass(0);
  // The next wait is the other loop's, on our descriptor: it must see what changed, and
  // what is still queued.
  insidePass = true;
  RunBeforePoll();
  insidePass = false;
  if (!posted.empty()) Wake();
  return any;
}

int EventLoop::Run() {
  // A Quit() before Run() ends it at once.
  while (!quitting) RunPass(NextTimeout());
  quitting = false;
  return exitCode;
}

void EventLoop::Quit(int code) {
  exitCode = code;
  quitting = true;
  Wake();
}

void EventLoop::RunFor(int milliseconds) {
  RunUntil([] { return false; }, milliseconds);
}

bool EventLoop::RunUntil(const std::function<bool()>& done, int timeoutMilliseconds) {
  const std::int64_t deadline = NowMilliseconds() + timeoutMilliseconds;
  // At least one pass, even when the time is up before it (a process kept off the CPU):
  // what was ready at the call is seen.
  bool passed = false;
  while (!done()) {
    const std::int64_t left = deadline - NowMilliseconds();
    if (left <= 0 && passed) return false;
    passed = true;
    int wait = NextTimeout();
    if (wait < 0 || wait > left) wait = static_cast<int>(std::max<std::int64_t>(left, 0));
    RunPass(wait);
  }
  return true;
}

HWND EventLoop::RegisterWindow(Window* window) {
  const HWND handle = nextHandle++;
  windows[handle] = window;
  return handle;
}

void EventLoop::UnregisterWindow(HWND handle) { windows.erase(handle); }

Window* EventLoop::FindWindow(HWND handle) const {
  auto found = windows.find(handle);
  return found == windows.end() ? nullptr : found->second;
}

}  // namespace uvovez::platform
