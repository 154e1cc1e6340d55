/*
 * Checks how windows are created and destroyed, how a parent lists its children, and how positions
 * and sizes are worked out. Traced windows append their set-up, clean-up and size events to one
 * log owned by the test, so the order of events across windows can be compared. Each test makes
 * its EventLoop before its windows, and creates a parent before its children.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace uvovez::platform {
namespace {

class Traced : public Window {
 public:
  Traced(Window* parent, std::string name, std::vector<std::string>& log)
      : Window(parent), name(std::move(name)), log(log) {}
  // Destroy() has to run here: once this destructor ends, virtual calls no longer reach the
  // overrides below, so a clean-up would go unlogged.
  ~Traced() override { Destroy(); }
  LRESULT HandleMessage(UINT message, WPARAM, LPARAM lParam) override {
    // WM_SIZE packs the width in the low word of lParam and the height in the high word.
    if (message == WM_SIZE) log.push_back(name + " size " + std::to_string(LOWORD(lParam)) + "x" + std::to_string(HIWORD(lParam)));
    return 0;
  }

 protected:
  void SetupWindow() override { log.push_back(name + " setup"); }
  void CleanupWindow() override { log.push_back(name + " cleanup"); }

 private:
  std::string name;
  // Held by reference, so the log must be declared before the windows that write to it.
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
  // A repeated Destroy() must log nothing; a second "child cleanup" would break the exact
  // comparison below.
  child.Destroy();
  EXPECT_EQ(log, (std::vector<std::string>{"parent setup", "child setup", "parent cleanup", "child cleanup"}));
}

// Children come and go in any order (a daemon's connections end as their peers do): the
// list keeps the others in the order they came, and a re-created child is listed once.
TEST(Window, ChildrenLeaveInAnyOrderAndTheRestKeepTheirOrder) {
  EventLoop loop;
  Window parent;
  ASSERT_TRUE(parent.Create());
  std::vector<std::unique_ptr<Window>> kids;
  for (int i = 0; i < 6; ++i) {
    kids.push_back(std::make_unique<Window>(&parent));
    ASSERT_TRUE(kids.back()->Create());
  }
  // Indexes are slots in kids, not places in the parent's list. Slots are reset but not erased, so
  // later windows get 6 and 7.
  auto listed = [&](std::vector<int> indexes) {
    std::vector<Window*> expected;
    for (int i : indexes) expected.push_back(kids[i].get());
    return expected;
  };
  kids[0].reset();  // the first
  EXPECT_EQ(parent.Children(), listed({1, 2, 3, 4, 5}));
  kids[5].reset();  // the last
  EXPECT_EQ(parent.Children(), listed({1, 2, 3, 4}));
  kids[2].reset();  // one in the middle
  EXPECT_EQ(parent.Children(), listed({1, 3, 4}));
  kids[3]->Destroy();
  ASSERT_TRUE(kids[3]->Create());
  EXPECT_EQ(parent.Children(), listed({1, 3, 4})) << "a re-created child keeps its one place";
  kids.push_back(std::make_unique<Window>(&parent));
  ASSERT_TRUE(kids.back()->Create());
  EXPECT_EQ(parent.Children(), listed({1, 3, 4, 6})) << "a newcomer after one that left last";
  // From {1, 3, 4, 6} these take a middle child, the last, the first, then the only one left.
  kids[4].reset();
  kids[6].reset();
  kids[1].reset();
  kids[3].reset();
  EXPECT_TRUE(parent.Children().empty());
  kids.push_back(std::make_unique<Window>(&parent));
  ASSERT_TRUE(kids.back()->Create());
  EXPECT_EQ(parent.Children(), listed({7}));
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
  // Screen position is the parent's origin plus the child's own: 100+11=111 and 50+21=71, then 30
  // and 40 more for the far corner.
  EXPECT_EQ(inner.GetWindowRect(), (Rect{111, 71, 141, 111}));
  EXPECT_EQ(inner.ClientRect(), (Rect{0, 0, 30, 40}));
  EXPECT_EQ(log.back(), "inner size 30x40");
  EXPECT_EQ(std::count(log.begin(), log.end(), "inner size 30x40"), 1);
}

}  // namespace
}  // namespace uvovez::platform
