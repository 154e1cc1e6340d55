/*
 * Paints request windows onto a canvas that records the drawing calls instead of drawing, then
 * compares the records with the expected colours, coordinates and icons. A request is first
 * brought into the wanted state by running the event loop against a loopback peer that stays
 * silent or a port where connects hang, or is left as Create made it. MoveWindow then sets the
 * size that decides between text and icon, and Paint is called directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/finger_w.h"
#include "net/winsock.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"

namespace uvovez::client {
namespace {

using platform::Icon;
using platform::Rect;
using platform::SysColor;

// Keeps lines, texts and icons in the order drawn, for the tests to read after Paint. The two
// calls with empty bodies are accepted but leave no trace, so no test here can check them.
class RecordingCanvas : public platform::Canvas {
 public:
  void SetTextColor(SysColor color) override { text = color; }
  void SetBackgroundColor(SysColor color) override { background = color; }
  void SetOpaqueBackground(bool) override {}
  void SetTextAlignCentreTop() override {}
  void SelectPen(SysColor color) override { pen = color; }
  void MoveTo(int x, int y) override { at = {x, y}; }
  // The line is stored with the pen chosen at that moment and its end becomes the next start, so
  // one MoveTo followed by several LineTo calls records a connected path.
  void LineTo(int x, int y) override {
    lines.push_back({at, {x, y}, pen});
    at = {x, y};
  }
  void TextOut(int x, int y, const Rect& clip, const std::string& text) override {
    texts.push_back({{x, y}, clip, text});
  }
  void StretchIcon(std::optional<Icon> icon, SysColor fill, const Rect& target) override {
    icons.push_back({icon, fill, target});
  }

  struct Line {
    platform::Point from, to;
    SysColor pen;
  };
  struct Text {
    platform::Point at;
    Rect clip;
    std::string text;
  };
  struct Stretch {
    std::optional<Icon> icon;
    SysColor fill;
    Rect target;
  };
  std::vector<Line> lines;
  std::vector<Text> texts;
  std::vector<Stretch> icons;
  // Both colours start as the opposite of what the tests expect, so a Paint that forgot to set
  // them would be noticed.
  SysColor text = SysColor::ButtonFace;
  SysColor background = SysColor::ButtonText;

 private:
  platform::Point at;
  SysColor pen = SysColor::ButtonFace;
};

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MaxSocks = 6;
    AllocSlotTables();
    owner.Create();
    owner.MoveWindow(0, 0, 640, 480);
  }
  void TearDown() override { FreeSlotTables(); }

  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  platform::EventLoop loop;
  platform::Window owner;
};

TEST_F(PaintTest, WideWindowShowsTheStatusNarrowOneTheStatesIcon) {
  ASSERT_EQ(net::WSAStartup(net::kWinsockVersion, nullptr), 0);
  // A peer that sends nothing and does not close holds the request in its receiving state while it
  // is painted.
  testing::FingerPeer silent({"", testing::PeerScript::End::Silent});
  TDoRequest request(&owner, "joe@127.0.0.1", 0, silent.Port(), false);
  request.Create();
  ASSERT_TRUE(loop.RunUntil([&] { return request.CurrentState() == TDoRequest::kReceiving; }, 5000));
  // 53 is the narrowest width that shows the text. The border takes 2 on each side, which leaves 2
  // to 51, or 49 across; at 52 there are 48 left and the icon appears.
  request.MoveWindow(0, 0, 53, 28);
  RecordingCanvas wide;
  request.Paint(wide);
  ASSERT_EQ(wide.texts.size(), 1u);
  EXPECT_EQ(wide.texts[0].text, "Receiving information");
  EXPECT_EQ(wide.texts[0].at, (platform::Point{25, 2}));
  EXPECT_EQ(wide.texts[0].clip, (Rect{2, 2, 51, 26}));
  EXPECT_TRUE(wide.icons.empty());
  EXPECT_EQ(wide.text, SysColor::ButtonText);
  EXPECT_EQ(wide.background, SysColor::ButtonFace);

  request.MoveWindow(0, 0, 52, 28);
  RecordingCanvas narrow;
  request.Paint(narrow);
  EXPECT_TRUE(narrow.texts.empty());
  ASSERT_EQ(narrow.icons.size(), 1u);
  EXPECT_EQ(narrow.icons[0].icon, Icon::Receive);
  EXPECT_EQ(narrow.icons[0].fill, SysColor::ButtonFace);
  EXPECT_EQ(narrow.icons[0].target, (Rect{2, 2, 50, 26}));
  // The request is a local that outlives this block's last line, so its window is destroyed by
  // hand before Winsock is shut down.
  request.Destroy();
  net::WSACleanup();
}

TEST_F(PaintTest, ConnectingShowsTheConnectIcon) {
  ASSERT_EQ(net::WSAStartup(net::kWinsockVersion, nullptr), 0);
  // A connect to this port neither succeeds nor fails, so the connecting state lasts long enough
  // to be painted.
  testing::BlackHole hole;
  TDoRequest request(&owner, "joe@127.0.0.1", 0, hole.Port(), false);
  request.Create();
  ASSERT_TRUE(loop.RunUntil([&] { return request.CurrentState() == TDoRequest::kConnecting; }, 5000));
  request.MoveWindow(0, 0, 32, 28);
  RecordingCanvas narrow;
  request.Paint(narrow);
  ASSERT_EQ(narrow.icons.size(), 1u);
  EXPECT_EQ(narrow.icons[0].icon, Icon::Connect);
  request.Destroy();
  net::WSACleanup();
}

TEST_F(PaintTest, NarrowWindowWithoutAStateIconShowsTheFaceAlone) {
  // The event loop is not run here, so the request stays in the state that Create leaves, which
  // has no icon. One stretch is still recorded, without an icon.
  TDoRequest request(&owner, "joe@host", 0, 79, false);
  request.Create();
  request.MoveWindow(0, 0, 32, 28);
  RecordingCanvas narrow;
  request.Paint(narrow);
  ASSERT_EQ(narrow.icons.size(), 1u);
  EXPECT_FALSE(narrow.icons[0].icon.has_value());
}

TEST_F(PaintTest, BorderIsTwoLinesOfHighlightAndShadow) {
  TDoRequest request(&owner, "joe@host", 0, 79, false);
  request.Create();
  request.MoveWindow(0, 0, 100, 28);
  RecordingCanvas canvas;
  request.Paint(canvas);
  const int w = 100, h = 28;
  // One path goes round twice. For 100 by 28 the outer turn runs from (0, 28) by (0, 0), (99, 0)
  // and (99, 27) to (1, 27), light on the left and top. The inner one follows at a distance of 1
  // with light and shadow exchanged.
  const std::vector<std::pair<platform::Point, SysColor>> expected = {
      {{0, 0}, SysColor::ButtonHighlight},     {{w - 1, 0}, SysColor::ButtonHighlight},
      {{w - 1, h - 1}, SysColor::ButtonShadow}, {{1, h - 1}, SysColor::ButtonShadow},
      {{1, 1}, SysColor::ButtonShadow},         {{w - 2, 1}, SysColor::ButtonShadow},
      {{w - 2, h - 2}, SysColor::ButtonHighlight}, {{1, h - 2}, SysColor::ButtonHighlight},
  };
  ASSERT_EQ(canvas.lines.size(), expected.size());
  EXPECT_EQ(canvas.lines[0].from, (platform::Point{0, h}));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(canvas.lines[i].to, expected[i].first);
    EXPECT_EQ(canvas.lines[i].pen, expected[i].second);
  }
}

}  // namespace
}  // namespace uvovez::client
