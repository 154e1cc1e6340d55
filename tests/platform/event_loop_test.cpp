#include "platform/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <vector>

#include "platform/window.h"

namespace uvovez::platform {
namespace {

class Recorder : public Window {
 public:
  using Window::Window;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    seen.push_back({message, wParam, lParam});
    if (onMessage) onMessage(message);
    return 0;
  }
  struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Seen> seen;
  std::function<void(UINT)> onMessage;
};

bool FdReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Catches a queue that reorders or loses messages.
TEST(EventLoop, PostedMessagesArriveInOrder) {
  EventLoop loop;
  Recorder window;
  ASSERT_TRUE(window.Create());
  for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(window.Post(WM_USER + 1, i, static_cast<LPARAM>(i * 3)));
  loop.ProcessPending();
  ASSERT_EQ(window.seen.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) {
    EXPECT_EQ(window.seen[i].wParam, i);
    EXPECT_EQ(window.seen[i].lParam, static_cast<LPARAM>(i * 3));
  }
}

// Catches a late notification reaching a window (and its object) that was destroyed.
TEST(EventLoop, MessagesToDestroyedWindowsAreDropped) {
  EventLoop loop;
  Recorder keep, doomed;
  ASSERT_TRUE(keep.Create());
  ASSERT_TRUE(doomed.Create());
  const HWND stale = doomed.Handle();
  doomed.Post(WM_USER, 1, 0);
  keep.Post(WM_USER, 2, 0);
  doomed.Destroy();
  EXPECT_FALSE(PostMessage(stale, WM_USER, 3, 0));
  loop.ProcessPending();
  EXPECT_TRUE(doomed.seen.empty());
  ASSERT_EQ(keep.seen.size(), 1u);

  // A handle is never given again, so the stale one cannot reach a new window.
  Recorder fresh;
  ASSERT_TRUE(fresh.Create());
  EXPECT_NE(fresh.Handle(), stale);
  EXPECT_FALSE(PostMessage(stale, WM_USER, 4, 0));
}

// Catches a handler that posts to itself starving everything else.
TEST(EventLoop, SelfPostingHandlerRunsOncePerPass) {
  EventLoop loop;
  Recorder window;
  ASSERT_TRUE(window.Create());
  window.onMessage = [&](UINT) { window.Post(WM_USER, 0, 0); };
  window.Post(WM_USER, 0, 0);
  loop.ProcessPending();
  EXPECT_EQ(window.seen.size(), 1u);
  EXPECT_TRUE(FdReadable(loop.Fd())) << "more work is queued, so the embeddable fd must say so";
  loop.ProcessPending();
  EXPECT_EQ(window.seen.size(), 2u);
}

TEST(EventLoop, WindowTimerTicksUntilKilledOrDestroyed) {
  EventLoop loop;
  Recorder window;
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(window.SetTimer(7, 10));
  ASSERT_TRUE(loop.RunUntil([&] { return window.seen.size() >= 3; }, 2000));
  for (const auto& seen : window.seen) {
    EXPECT_EQ(seen.message, WM_TIMER);
    EXPECT_EQ(seen.wParam, 7u);
  }
  window.KillTimer(7);
  loop.ProcessPending();  // a tick posted before the kill may still arrive
  const size_t afterKill = window.seen.size();
  loop.RunFor(60);
  EXPECT_EQ(window.seen.size(), afterKill);

  ASSERT_TRUE(window.SetTimer(8, 10));
  window.Destroy();
  loop.RunFor(60);
  EXPECT_EQ(window.seen.size(), afterKill);
}

// The Qt front end watches Fd() and calls ProcessPending(); the fd must be quiet when idle
// (or Qt spins) and readable for each kind of work.
TEST(EventLoop, EmbeddableFdReflectsWork) {
  EventLoop loop;
  loop.ProcessPending();
  EXPECT_FALSE(FdReadable(loop.Fd()));

  bool ran = false;
  loop.PostTask([&] { ran = true; });
  EXPECT_TRUE(FdReadable(loop.Fd()));
  loop.ProcessPending();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(FdReadable(loop.Fd()));

  int fired = 0;
  loop.AddTimer(20, false, [&] { ++fired; });
  EXPECT_FALSE(FdReadable(loop.Fd()));
  pollfd p{loop.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  loop.ProcessPending();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(FdReadable(loop.Fd()));

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int reads = 0;
  loop.Watch(pipeFds[0], POLLIN, [&](std::uint32_t) {
    char c;
    (void)!::read(pipeFds[0], &c, 1);
    ++reads;
  });
  EXPECT_FALSE(FdReadable(loop.Fd()));
  (void)!::write(pipeFds[1], "x", 1);
  EXPECT_TRUE(FdReadable(loop.Fd()));
  loop.ProcessPending();
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(FdReadable(loop.Fd()));
  loop.Unwatch(pipeFds[0]);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// A stalled loop owes its timer one tick, not a burst of catch-up ticks.
TEST(EventLoop, StalledTimerTicksOnceThenKeepsItsPeriod) {
  EventLoop loop;
  std::vector<std::int64_t> ticks;
  loop.AddTimer(20, true, [&] { ticks.push_back(EventLoop::NowMilliseconds()); });
  ASSERT_TRUE(loop.RunUntil([&] { return ticks.size() == 1; }, 2000));
  ::usleep(120000);
  ASSERT_TRUE(loop.RunUntil([&] { return ticks.size() == 3; }, 2000));
  EXPECT_GE(ticks[2] - ticks[1], 15);
}

// Thousands of timers that are removed before they are due (the idle time-outs of served
// connections) neither fire nor keep the ones that stay from firing in their order.
TEST(EventLoop, RemovedTimersNeverFireAndTheRestKeepTheirOrder) {
  EventLoop loop;
  std::vector<int> fired;
  std::vector<EventLoop::TimerId> removed;
  for (int i = 0; i < 10000; ++i) removed.push_back(loop.AddTimer(30 + i % 50, false, [&] { fired.push_back(-1); }));
  loop.AddTimer(40, false, [&] { fired.push_back(2); });
  loop.AddTimer(20, false, [&] { fired.push_back(1); });
  for (EventLoop::TimerId id : removed) loop.RemoveTimer(id);
  int ticks = 0;
  const auto repeating = loop.AddTimer(10, true, [&] { ++ticks; });
  loop.RunUntil([&] { return fired.size() == 2; }, 2000);
  loop.RunFor(60);
  loop.RemoveTimer(repeating);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_GE(ticks, 5);
}

TEST(EventLoop, RunStopsAtQuitAndRunUntilIsBounded) {
  EventLoop loop;
  loop.AddTimer(10, false, [&] { loop.Quit(3); });
  EXPECT_EQ(loop.Run(), 3);

  const auto start = EventLoop::NowMilliseconds();
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 50));
  const auto took = EventLoop::NowMilliseconds() - start;
  EXPECT_GE(took, 50);
  EXPECT_LT(took, 1000);
}

// A handler that removes another descriptor of the same batch must not see it called.
TEST(EventLoop, HandlerMayUnwatchAnotherReadyDescriptor) {
  EventLoop loop;
  int a[2], b[2];
  ASSERT_EQ(::pipe(a), 0);
  ASSERT_EQ(::pipe(b), 0);
  int calls = 0;
  auto handler = [&](int self, int other) {
    return [&, self, other](std::uint32_t) {
      ++calls;
      loop.Unwatch(self);
      loop.Unwatch(other);
    };
  };
  loop.Watch(a[0], POLLIN, handler(a[0], b[0]));
  loop.Watch(b[0], POLLIN, handler(b[0], a[0]));
  (void)!::write(a[1], "x", 1);
  (void)!::write(b[1], "x", 1);
  loop.ProcessPending();
  EXPECT_EQ(calls, 1);
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

// The numbers of the descriptors in the loop's epoll set, from the kernel's own account.
std::vector<int> WatchedInKernel() {
  std::vector<int> numbers;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(path.c_str(), link, sizeof link - 1) <= 0 || std::string(link) != "anon_inode:[eventpoll]") continue;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("tfd:", 0) == 0) numbers.push_back(std::stoi(line.substr(4)));
    }
  }
  return numbers;
}

// A descriptor closed while another holder keeps it open (here a dup; a forked child in
// life) stays in the epoll set, and goes on reporting under its old number: the next watch
// of that number must not take those reports for its own. After a fork, the watch is taken
// out before the close, so nothing is left behind to report.
TEST(EventLoop, ADescriptorClosedWhileHeldElsewhereIsNotTakenForItsSuccessor) {
  EventLoop loop;
  for (const bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "forked since the watch began" : "no fork");
    int old[2], next[2];
    ASSERT_EQ(::pipe(old), 0);
    (void)!::write(old[1], "x", 1);  // readable for as long as it lives
    const int holder = ::dup(old[0]);
    int oldCalls = 0;
    loop.Watch(old[0], POLLIN, [&](std::uint32_t) { ++oldCalls; });
    loop.ProcessPending();
    ASSERT_EQ(oldCalls, 1);
    if (forked) {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(0);
      ASSERT_GT(child, 0);
      ::waitpid(child, nullptr, 0);
    }
    const int number = old[0];
    loop.UnwatchBeforeClose(number);
    ::close(number);
    const std::vector<int> left = WatchedInKernel();
    EXPECT_EQ(std::count(left.begin(), left.end(), number), forked ? 0 : 1);
    // The same number again, for a pipe with nothing to read.
    ASSERT_EQ(::pipe(next), 0);
    if (next[0] != number) {
      ASSERT_EQ(::dup2(next[0], number), number);
      ::close(next[0]);
    }
    int nextCalls = 0;
    ASSERT_TRUE(loop.Watch(number, POLLIN, [&](std::uint32_t) { ++nextCalls; }));
    loop.ProcessPending();
    EXPECT_EQ(nextCalls, 0);
    loop.Unwatch(number);
    for (int fd : {number, next[1], holder, old[1]}) ::close(fd);
  }
}

// Catches a failed wait taken for an idle one: the loop would go round with nothing said.
TEST(EventLoopDeathTest, BrokenWaitIsFatalAndSaysWhy) {
  EventLoop loop;
  EXPECT_DEATH(
      {
        // What stands in the loop's place now is no epoll descriptor, so the wait fails.
        ::dup2(::open("/dev/null", O_RDONLY), loop.Fd());
        loop.RunFor(0);
      },
      "uvovez: epoll_wait: ");
}

}  // namespace
}  // namespace uvovez::platform
