/*
 * Checks the life of a parent and child window pair, and the rectangles and size messages that
 * moves produce. Each test keeps an EventLoop alive and uses a window subclass that writes its
 * events to a shared log, so the order of calls can be compared as text.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvovez::platform {
namespace {

class Traced : public Window {
 public:
  Traced(Window* parent, std::string name, std::vector<std::string>& log)
      : Window(parent), name(std::move(name)), log(log) {}
  // Called here, while the CleanupWindow override still exists; a virtual call made from the base
  // destructor would no longer reach it.
  ~Traced() override { Destroy(); }
  LRESULT HandleMessage(UINT message, WPARAM, LPARAM lParam) override {
    if (message == WM_SIZE) log.push_back(name + " size " + std::to_string(LOWORD(lParam)) + "x" + std::to_string(HIWORD(lParam)));
    return 0;
  }

 protected:
  void SetupWindow() override { log.push_back(name + " setup"); }
  void CleanupWindow() override { log.push_back(name + " cleanup"); }

 private:
  std::string name;
  // Borrowed: the vector must outlive the window, since destruction can still log. The tests
  // declare it first for that reason.
  std::vector<std::string>& log;
};

// Catches a parent going away while a child still takes messages, and the clean-up order.
TEST(Window, DestroyingParentDestroysChildrenFirstAndOnlyOnce) {
  EventLoop loop;
  std::vector<std::string> log;
  Traced parent(nullptr, "parent", log);
  Traced child(&parent, "child", log);
  EXPECT_FALSE(child.Create()) << "a child cannot exist before its parent";
  ASSERT_TRUE(parent.Create());
  ASSERT_TRUE(child.Create());
  ASSERT_EQ(parent.Children().size(), 1u);
  const HWND childHandle = child.Handle();
  parent.Destroy();
  EXPECT_FALSE(child.IsCreated());
  EXPECT_EQ(FindWindow(childHandle), nullptr);
  // A second Destroy must add no further clean-up entry to the log.
  child.Destroy();
  EXPECT_EQ(log, (std::vector<std::string>{"parent setup", "child setup", "parent cleanup", "child cleanup"}));
}

TEST(Window, GeometryAndSizeMessages) {
  EventLoop loop;
  std::vector<std::string> log;
  Traced frame(nullptr, "frame", log);
  Traced inner(&frame, "inner", log);
  ASSERT_TRUE(frame.Create());
  ASSERT_TRUE(inner.Create());
  frame.MoveWindow(100, 50, 640, 480);
  inner.MoveWindow(10, 20, 30, 40);
  inner.MoveWindow(11, 21, 30, 40);  // moved, not resized: no WM_SIZE
  EXPECT_EQ(frame.GetWindowRect(), (Rect{100, 50, 740, 530}));
  // A child is placed relative to its parent: 100+11=111 and 50+21=71, then 30 and 40 are added
  // for the far corner.
  EXPECT_EQ(inner.GetWindowRect(), (Rect{111, 71, 141, 111}));
  EXPECT_EQ(inner.ClientRect(), (Rect{0, 0, 30, 40}));
  EXPECT_EQ(log.back(), "inner size 30x40");
  EXPECT_EQ(std::count(log.begin(), log.end(), "inner size 30x40"), 1);
}

}  // namespace
}  // namespace uvovez::platform
