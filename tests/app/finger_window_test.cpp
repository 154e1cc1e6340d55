/*
 * Drives a finger client's main window through real loopback connections and checks what it shows
 * and reports. The fixture writes the slot count to the settings, builds and creates the window,
 * and attaches a recorder that stores finished requests in arrival order. A test then starts
 * queries, runs the event loop until enough completions are stored, and compares status line,
 * result text and slot state. Nothing finishes unless the loop runs, so each wait comes before the
 * checks that depend on it. Settings, injected faults and the slot table live outside the window,
 * so tests set them before the step that reads them.
 */
#include "app/finger_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/seams.h"
#include "net/winsock.h"
#include "platform/program_values.h"
#include "resources/main_menu.h"
#include "settings/keys.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

namespace uvovez::app {
namespace {

using testing::FingerPeer;
using testing::PeerScript;

struct Collected {
  int slot;
  int code;
  std::string query;
  std::string reply;
};

// Entries follow the order in which requests end, which need not be slot order, so tests index
// them by completion and read the slot from the entry.
class Recorder : public FingerWindowListener {
 public:
  void RequestCollected(int slot, int code, const std::string& query, const std::string& reply) override {
    collected.push_back({slot, code, query, reply});
  }
  std::vector<Collected> collected;
};

class FingerWindowTest : public ::testing::Test {
 protected:
  // The slot count is stored before the window is built because the constructor reads it. The
  // listener goes in before Create, so no completion can come ahead of it. Rectangles expected by
  // the layout tests rest on the 28 passed here as line height and on the 640 by 480 area.
  void Open(int maxSocks = 6) {
    settings::WriteInt(settings::kMaxSocks, maxSocks);
    window = std::make_unique<TFingerWindow>(28);
    ASSERT_TRUE(window->ConstructionError().empty());
    window->SetListener(&recorder);
    ASSERT_TRUE(window->Create());
    window->MoveWindow(0, 0, 640, 480);
  }
  // The listener is detached first, so destroying the window cannot add to the recorder. Sockets
  // are counted only after the window is gone, because requests still running at the end of a test
  // hold theirs until then.
  void TearDown() override {
    if (window) window->SetListener(nullptr);
    window.reset();
    EXPECT_EQ(net::OpenSocketCount(), 0);
  }
  // The count is the total since the test began, not the number of new completions: after one
  // finished query, waiting for the next means passing 2. False means the wait ran out first.
  bool RunUntilCollected(std::size_t count) {
    return loop.RunUntil([&] { return recorder.collected.size() >= count; }, 5000);
  }
  std::string Query(const std::string& user, const FingerPeer& peer) {
    return user + "@127.0.0.1:" + std::to_string(peer.Port());
  }

  // Members are destroyed in reverse order, so the window must stay last: it goes while the
  // recorder, loop, desktop and configuration directory still exist. The directory override refers
  // to the sandbox and so has to follow it.
  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  testing::ScriptedDesktop desktop;
  platform::EventLoop loop;
  Recorder recorder;
  std::unique_ptr<TFingerWindow> window;
};

// Each timer message raises TimerTicks and ticks every running request: the 81st ends a
// connect that never completes.
TEST_F(FingerWindowTest, TimerMessagesCountAndDriveTheTimeOuts) {
  Open();
  EXPECT_EQ(window->StatusText(), "Initialization Successful");
  EXPECT_TRUE(window->SocketsStarted());
  EXPECT_STRNE(platform::LocalHostName, "");
  testing::BlackHole hole;
  const int slot = window->StartQuery("joe@127.0.0.1:" + std::to_string(hole.Port()), -1);
  ASSERT_TRUE(loop.RunUntil([&] { return window->Request(slot)->CurrentState() == client::TDoRequest::kConnecting; }, 5000));
  window->KillTimer(kTickTimer);  // only our messages count from here
  const std::uint32_t before = platform::TimerTicks;
  for (int tick = 0; tick < 80; ++tick) window->HandleMessage(platform::WM_TIMER, kTickTimer, 0);
  // Delivers whatever the 80 ticks may have queued. Without this pass an early time-out could
  // still be waiting in the loop and the empty check below would pass by mistake.
  loop.ProcessPending();
  EXPECT_EQ(platform::TimerTicks - before, 80u);
  EXPECT_TRUE(recorder.collected.empty());
  window->HandleMessage(platform::WM_TIMER, kTickTimer, 0);
  ASSERT_TRUE(RunUntilCollected(1));
  EXPECT_EQ(recorder.collected[0].code, client::kTimedOut);
  EXPECT_EQ(window->StatusText(), "joe@127.0.0.1:" + std::to_string(hole.Port()) + ": timeout");
}

TEST_F(FingerWindowTest, CancelledRequestSaysSo) {
  FingerPeer silent({"", PeerScript::End::Silent});
  Open();
  const int slot = window->StartQuery(Query("joe", silent), -1);
  // The click must meet a request whose connection the peer has already accepted. The peer then
  // stays silent, so only the cancel can end the request.
  ASSERT_TRUE(loop.RunUntil([&] { return silent.Accepted() == 1; }, 5000));
  window->Request(slot)->HandleMessage(platform::WM_LBUTTONDOWN, 0, 0);
  ASSERT_TRUE(RunUntilCollected(1));
  EXPECT_EQ(window->StatusText(), Query("joe", silent) + ": cancelled");
}

TEST_F(FingerWindowTest, FailedStartupShowsTheErrorAndQueriesFailAtTheSocket) {
  // The fault has to be in place before Open, since startup runs while the window is being set up.
  // Creation still succeeds; the failure shows up in the status line and again when a query asks
  // for a socket.
  net::InjectFault(net::FaultPoint::Startup, net::WSASYSNOTREADY);
  Open();
  EXPECT_EQ(window->StatusText(), "startup: Network not ready for connections");
  window->StartQuery("joe@127.0.0.1", -1);
  ASSERT_TRUE(RunUntilCollected(1));
  EXPECT_EQ(recorder.collected[0].code, net::WSANOTINITIALISED);
  EXPECT_EQ(window->StatusText(), "joe@127.0.0.1: Interface not initialized");
}

TEST_F(FingerWindowTest, ReplyIsShownAsABlockUpToItsFirstNul) {
  // The explicit length carries the bytes past the NUL: 10 for the text, 2 for CR LF, 1 for the
  // NUL and 6 for the rest make 19. Without it the string would stop at 12.
  FingerPeer peer({std::string("Login: joe\r\n\0hidden", 19)});
  Open();
  window->StartQuery(Query("joe", peer), -1);
  ASSERT_TRUE(RunUntilCollected(1));
  const std::string dashes(50, '-');
  EXPECT_EQ(window->ResultText(), dashes + "\r\n" + Query("joe", peer) + "\r\n" + dashes + "\r\nLogin: joe\r\n");
  EXPECT_EQ(recorder.collected[0].reply, std::string("Login: joe\r\n\0hidden", 19)) << "every byte is kept";
  EXPECT_EQ(window->StatusText(), "Initialization Successful") << "a complete reply leaves the status line";
  EXPECT_EQ(window->Request(0), nullptr);
  EXPECT_FALSE(client::SlotBusy(0));
}

// An empty reply still completes with the success code and reaches the listener, but adds no
// block, not even the dashed heading, so the text of the earlier query stays exactly as it was.
TEST_F(FingerWindowTest, EmptyReplyShowsNothing) {
  FingerPeer full({"first"});
  FingerPeer empty({""});
  Open();
  window->StartQuery(Query("a", full), -1);
  ASSERT_TRUE(RunUntilCollected(1));
  const std::string shown = window->ResultText();
  window->StartQuery(Query("b", empty), -1);
  ASSERT_TRUE(RunUntilCollected(2));
  EXPECT_EQ(window->ResultText(), shown);
  EXPECT_EQ(recorder.collected[1].code, client::kReplyComplete);
}

TEST_F(FingerWindowTest, FailuresReachTheStatusLineInWords) {
  FingerPeer silent({"partial", PeerScript::End::Silent});
  // The temporary peer is destroyed at the end of this statement, which leaves a port number that
  // was just free and that nobody listens on, so the connect is refused.
  const int closedPort = FingerPeer().Port();
  Open();
  window->StartQuery("joe@127.0.0.1:" + std::to_string(closedPort), -1);
  ASSERT_TRUE(RunUntilCollected(1));
  EXPECT_EQ(window->StatusText(), "joe@127.0.0.1:" + std::to_string(closedPort) + ": Connection refused");

  // A time-out after part of the reply: the status says so and the part is shown.
  const int slot = window->StartQuery(Query("joe", silent), -1);
  // Ticking starts only after the partial text has arrived; otherwise the time-out could end the
  // request with nothing to show. The ticks go straight to this request, without a timer message.
  ASSERT_TRUE(loop.RunUntil([&] { return window->Request(slot)->Reply() == "partial"; }, 5000));
  for (int tick = 0; tick < 361; ++tick) window->Request(slot)->Tick();
  ASSERT_TRUE(RunUntilCollected(2));
  EXPECT_EQ(window->StatusText(), Query("joe", silent) + ": timeout");
  EXPECT_NE(window->ResultText().find("partial"), std::string::npos);
}

// The query box and a finger-back take IPv6 hosts; the block, the status line and the
// history show the query as it was typed, brackets and port included.
TEST_F(FingerWindowTest, IPv6HostsAreShownAsTyped) {
  if (const std::string problem = testing::IPv6LoopbackProblem(); !problem.empty()) GTEST_SKIP() << problem;
  FingerPeer peer({"six\r\n"}, 16, AF_INET6);
  const int closed = FingerPeer().Port();
  testing::RefusingPort refusing("::1", closed);
  ASSERT_TRUE(refusing.Held());
  Open();
  const std::string query = "joe@[::1]:" + std::to_string(peer.Port());
  // The blank and the tab around the query are trimmed, so the block and the history below hold
  // the bare query.
  window->SetQueryText(" " + query + "\t");
  window->Command(resources::kCmGo);
  ASSERT_TRUE(RunUntilCollected(1));
  const std::string dashes(50, '-');
  EXPECT_EQ(window->ResultText(), dashes + "\r\n" + query + "\r\n" + dashes + "\r\nsix\r\n");
  EXPECT_EQ(window->History(), std::vector<std::string>{query});

  const std::string refused = "joe@[::1]:" + std::to_string(closed);
  window->SetQueryText(refused);
  window->Command(resources::kCmGo);
  ASSERT_TRUE(RunUntilCollected(2));
  EXPECT_EQ(window->StatusText(), refused + ": Connection refused");

  // The daemon's Auto Finger names an IPv6 peer in brackets.
  static std::string back;
  // The message carries only a pointer, so the text must live until the loop delivers it. Static
  // storage also covers a failed ASSERT that leaves the body with the message still queued.
  back = "@[::1]:" + std::to_string(peer.Port());
  window->Post(kStartQueryMessage, 0, reinterpret_cast<LPARAM>(back.c_str()));
  ASSERT_TRUE(RunUntilCollected(3));
  EXPECT_EQ(recorder.collected[2].code, client::kReplyComplete);
  // Nothing stands before the @, so the request line is just CR LF. The refused query never
  // reached this peer, which makes this its latest request.
  EXPECT_EQ(peer.Requests().back(), "\r\n");
}

// Refusal takes three forms when all slots are taken: a message box for a query started directly,
// only a status text during a batch, and only a status text for a posted finger-back. The box
// count therefore stays at 1 after the first refusal.
TEST_F(FingerWindowTest, SeventhQueryOnSixBusySlotsIsRefused) {
  FingerPeer silent({"", PeerScript::End::Silent});
  Open(6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(window->StartQuery(Query("u" + std::to_string(i), silent), -1), i);
  EXPECT_EQ(window->StartQuery(Query("seventh", silent), -1), -1);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Wait until I'm done with the previous requests!");
  EXPECT_EQ(desktop.boxes[0].caption, "Please no more!");

  window->SetBatchActive(true);
  EXPECT_EQ(window->StartQuery(Query("eighth", silent), -1), -1);
  EXPECT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(window->StatusText(), "Request is lost");
  window->SetBatchActive(false);

  // A remote peer decides when a finger-back comes: no box for it, however many come.
  static const std::string back = "@127.0.0.1";
  // The batch is off again here, so it is the posted message's own path, not batch mode, that
  // keeps the box away.
  for (int i = 0; i < 50; ++i) window->Post(kStartQueryMessage, 0, reinterpret_cast<LPARAM>(back.c_str()));
  loop.RunFor(20);
  EXPECT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(window->StatusText(), "@127.0.0.1: every slot busy, not fingered back");
}

// A query too long for the request is refused whole: cut, it could name another host.
TEST_F(FingerWindowTest, OverlongQueriesAreRefusedWhole) {
  FingerPeer peer({"ok"});
  Open();
  const std::string fits = std::string(254 - Query("", peer).size(), 'u');
  EXPECT_EQ(window->StartQuery(Query(fits, peer), -1), 0);
  ASSERT_TRUE(RunUntilCollected(1));
  EXPECT_EQ(peer.Requests().at(0), fits + "\r\n");
  EXPECT_EQ(window->StartQuery(Query(fits + "u", peer), -1), -1);
  EXPECT_EQ(window->StatusText(), std::string(37, 'u') + "...: query too long: at most 254 characters");
  settings::WriteSwitch(settings::kVerbose, true);
  // Dropping two characters and adding one gives 253, one above the verbose limit of 252, though
  // the same text would pass with verbose off.
  EXPECT_EQ(window->StartQuery(Query(fits.substr(2) + "u", peer), -1), -1);
  EXPECT_EQ(window->StatusText(), std::string(37, 'u') + "...: query too long: at most 252 characters");
  loop.RunFor(20);
  EXPECT_EQ(peer.Accepted(), 1);
  EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(FingerWindowTest, VerboseIsReadAtEachStart) {
  FingerPeer peer({"ok"});
  Open();
  settings::WriteSwitch(settings::kVerbose, true);
  window->StartQuery(Query("joe", peer), -1);
  ASSERT_TRUE(RunUntilCollected(1));
  settings::WriteSwitch(settings::kVerbose, false);
  window->StartQuery(Query("joe", peer), -1);
  ASSERT_TRUE(RunUntilCollected(2));
  ASSERT_EQ(peer.Requests().size(), 2u);
  EXPECT_EQ(peer.Requests()[0], "/W joe\r\n");
  EXPECT_EQ(peer.Requests()[1], "joe\r\n");
  EXPECT_EQ(recorder.collected[0].query, Query("joe", peer)) << "the slot keeps the query without the prefix";
}

TEST_F(FingerWindowTest, StartQueryMessageRunsTheQuery) {
  FingerPeer peer({"back"});
  Open();
  static std::string query;
  query = "@127.0.0.1:" + std::to_string(peer.Port());
  window->Post(kStartQueryMessage, 0, reinterpret_cast<LPARAM>(query.c_str()));
  ASSERT_TRUE(RunUntilCollected(1));
  EXPECT_EQ(peer.Requests()[0], "\r\n");
  // Called directly because Post gives no result to look at. A message without a text pointer is
  // still answered with 1.
  EXPECT_EQ(window->HandleMessage(kStartQueryMessage, 0, 0), 1);
}

// Order means position in the queue, not time of arrival. Taking 3 frees the first entry, 1 moves
// into it, and so 1 comes out ahead of 5, which was queued earlier. An empty queue gives -1.
TEST_F(FingerWindowTest, RetryQueueGivesSlotsBackInOrder) {
  Open();
  window->QueueRetry(3);
  window->QueueRetry(5);
  EXPECT_EQ(window->TakeRetry(), 3);
  window->QueueRetry(1);
  EXPECT_EQ(window->TakeRetry(), 1) << "the first free entry was reused";
  EXPECT_EQ(window->TakeRetry(), 5);
  EXPECT_EQ(window->TakeRetry(), -1);
}

// Running out of buffers in a batch does more than report the error: the slot goes into the retry
// queue and a pause is set. Three seconds become 12 ticks, so four ticks make a second.
TEST_F(FingerWindowTest, NoBuffersDuringABatchQueuesARetry) {
  Open();
  window->SetBatchActive(true);
  net::InjectFault(net::FaultPoint::Socket, net::WSAENOBUFS);
  const int slot = window->StartQuery("joe@127.0.0.1", 2);
  EXPECT_EQ(slot, 2) << "a free hinted slot is taken";
  ASSERT_TRUE(RunUntilCollected(1));
  EXPECT_EQ(window->StatusText(), "joe@127.0.0.1: No buffer space available");
  EXPECT_EQ(window->TakeRetry(), 2);
  EXPECT_EQ(window->PauseTicks(), 12) << "NOBUFDELAY 3 seconds in ticks";
  window->SetBatchActive(false);
}

// Outside a batch a request spans the strip's top row whatever its slot. In a batch, up to 20
// cells share a row: six slots get 640 / 6 = 106 pixels each, so slot 5 covers 530 to 636. Slot
// 1023 of 1024 sits in row 51, column 3, hence left edge 96. With a 16-pixel scroll bar cells
// shrink to 624 / 20 = 31, putting slot 19 at 589; 25 slots need no scrolling and keep 32.
TEST_F(FingerWindowTest, StripGeometry) {
  struct Row {
    int maxSocks;
    bool batch;
    int slot;
    platform::Rect expected;
    int scrollBar = 0;
  };
  // Client area 640 by 480, lines 28 high. 1024 slots take 52 rows, more than the strip's
  // 212 pixels: they used to shrink to 4-pixel slivers; they keep their line and the strip
  // scrolls, its scroll bar taking room from the cells only then.
  const Row rows[] = {
      {6, false, 3, {0, 452, 640, 480}},
      {6, true, 0, {0, 452, 106, 480}},
      {6, true, 5, {530, 452, 636, 480}},
      {25, false, 24, {0, 424, 640, 452}},
      {25, true, 24, {128, 452, 160, 480}},
      {25, true, 24, {128, 452, 160, 480}, 16},
      {45, true, 0, {0, 396, 32, 424}},
      {45, true, 44, {128, 452, 160, 480}},
      {1024, false, 700, {0, 268, 640, 296}},
      {1024, true, 0, {0, 268, 32, 296}},
      {1024, true, 1023, {96, 268 + 51 * 28, 128, 268 + 52 * 28}},
      {1024, true, 19, {589, 268, 620, 296}, 16},
      {1024, false, 0, {0, 268, 624, 296}, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.maxSocks) + (row.batch ? " batch slot " : " slot ") + std::to_string(row.slot) +
                 " scroll bar " + std::to_string(row.scrollBar));
    Open(row.maxSocks);
    window->SetStripScrollBarWidth(row.scrollBar);
    testing::BlackHole hole;
    window->SetBatchActive(row.batch);
    window->StartQuery("x@127.0.0.1:" + std::to_string(hole.Port()), row.slot);
    ASSERT_NE(window->Request(row.slot), nullptr);
    EXPECT_EQ(window->Request(row.slot)->WindowRectInParent(), row.expected);
    window->SetBatchActive(false);
    // Open builds the new window before its assignment destroys the old one, so the old one goes
    // here first and two never share the slot table.
    window.reset();
  }
}

// The old slot block capped the count at 63; now 1 to 1024, and nonsense means 1.
TEST_F(FingerWindowTest, SlotCountIsHeldWithinItsRange) {
  for (const auto& [stored, slots] : std::vector<std::pair<const char*, int>>{{"0", 1}, {"-3", 1}, {"100", 100}, {"5000", 1024}}) {
    SCOPED_TRACE(stored);
    config.WriteFile("DIZOVODA.INI", std::string("[SETUP]\nMAXSOCKS=") + stored + "\n");
    loop.ProcessPending();  // a change made behind the program's back is seen from the next pass
    // Create is not called: the constructor alone reads the count, clamps it and sizes the slot
    // table.
    TFingerWindow sized;
    EXPECT_EQ(client::MaxSocks, slots);
    EXPECT_EQ(client::FreeSlotCount(), slots);
  }
}

// 25 slots need two rows, 56 pixels, which is below the strip's cap. The view ends at 396, the
// status line at 424, and the strip fills the rest down to 480.
TEST_F(FingerWindowTest, LayoutLeavesRoomForTheStripRows) {
  Open(25);
  const ControlLayout layout = window->LayoutControls();
  EXPECT_EQ(layout.resultEdit, (platform::Rect{0, 28, 640, 28 + 480 - 28 * 4}));
  EXPECT_EQ(layout.statusBar, (platform::Rect{0, 480 - 28 * 3, 640, 480 - 28 * 2}));
  EXPECT_EQ(layout.requestStrip, (platform::Rect{0, 480 - 56, 640, 480}));
}

// From about 300 slots the strip used to leave the view a negative height, and the view
// then lay over the query box. The strip now takes at most half of what the two lines
// leave, its rows scroll there, and no control gets a negative size or reaches above its row.
TEST_F(FingerWindowTest, LayoutKeepsTheQueryRowAndTheViewForAnySlotCount) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{640, 480}, {300, 120}, {40, 30}, {0, 0}};
  for (int maxSocks : {1, 25, 360, 1024}) {
    Open(maxSocks);
    testing::BlackHole hole;
    window->SetBatchActive(true);
    const int last = maxSocks - 1;
    window->StartQuery("x@127.0.0.1:" + std::to_string(hole.Port()), 0);
    // With one slot both queries name slot 0 and the second is refused; batch mode keeps that to
    // the status line, and the cell checks use the first request.
    window->StartQuery("x@127.0.0.1:" + std::to_string(hole.Port()), last);
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::to_string(maxSocks) + " slots in " + std::to_string(size.width) + "x" + std::to_string(size.height));
      window->MoveWindow(0, 0, size.width, size.height);
      const ControlLayout layout = window->LayoutControls();
      for (const platform::Rect& rect : {layout.queryBox, layout.resultEdit, layout.statusBar, layout.requestStrip}) {
        EXPECT_GE(rect.Width(), 0);
        EXPECT_GE(rect.Height(), 0);
      }
      EXPECT_EQ(layout.resultEdit.top, 28);
      EXPECT_EQ(layout.statusBar.top, layout.resultEdit.bottom);
      EXPECT_EQ(layout.requestStrip.bottom, size.height);
      // Below 56 pixels the query row and the status line no longer both fit, so the strip need
      // not start where the status line ends.
      if (size.height >= 2 * 28) {
        EXPECT_EQ(layout.requestStrip.top, layout.statusBar.bottom);
      }
      EXPECT_GE(layout.resultEdit.Height(), layout.requestStrip.Height()) << "the view keeps at least the strip's share";
      EXPECT_EQ(layout.stripContent.top, layout.requestStrip.top);
      // Adding 19 rounds up to whole rows: 25 slots give 44 / 20 = 2, 1024 give 1043 / 20 = 52.
      // The content may be taller than the visible strip, and the rest is scrolled to.
      EXPECT_EQ(layout.stripContent.Height(), (maxSocks + 19) / 20 * 28) << "every row a line high";
      EXPECT_GE(layout.stripContent.Height(), layout.requestStrip.Height());
      for (int slot : {0, last}) {
        const platform::Rect cell = window->Request(slot)->WindowRectInParent();
        EXPECT_EQ(cell.Height(), 28);
        EXPECT_GE(cell.top, layout.stripContent.top);
        EXPECT_LE(cell.bottom, layout.stripContent.bottom);
      }
    }
    window->SetBatchActive(false);
    window.reset();
  }
  // 1024 slots in 640 by 480: the strip gets (480 - 2 * 28) / 2 = 212 pixels.
  Open(1024);
  const ControlLayout layout = window->LayoutControls();
  EXPECT_EQ(layout.resultEdit, (platform::Rect{0, 28, 640, 240}));
  EXPECT_EQ(layout.statusBar, (platform::Rect{0, 240, 640, 268}));
  EXPECT_EQ(layout.requestStrip, (platform::Rect{0, 268, 640, 480}));
}

TEST_F(FingerWindowTest, ClosingSavesThePlacementUnlessMinimizedAndEndsRequests) {
  FingerPeer silent({"", PeerScript::End::Silent});
  Open();
  window->MoveWindow(120, 80, 500, 360);
  window->StartQuery(Query("a", silent), -1);
  window->StartQuery(Query("b", silent), -1);
  loop.RunUntil([&] { return silent.Accepted() == 2; }, 5000);
  window->Destroy();
  // The placement is stored as left, top, right, bottom, not as a size: 120 + 500 = 620 and 80 +
  // 360 = 440.
  EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), "120 80 620 440");
  EXPECT_EQ(net::OpenSocketCount(), 0);
  loop.RunFor(20);
  EXPECT_TRUE(recorder.collected.empty()) << "no completion for requests ended by the close";

  window = std::make_unique<TFingerWindow>(28);
  ASSERT_TRUE(window->Create());
  EXPECT_EQ(window->GetWindowRect(), (platform::Rect{120, 80, 620, 440})) << "restored at start";
  window->MoveWindow(1, 2, 3, 4);
  // Closed while minimized, the window must leave the stored placement alone; otherwise the 3 by 4
  // rectangle set just above would replace it.
  window->SetIconic(true);
  window->Destroy();
  EXPECT_EQ(settings::ReadText(settings::kMainWindowRect), "120 80 620 440");
}

}  // namespace
}  // namespace uvovez::app
