/*
 * Runs the main window's batch command against finger peers on the loopback address and checks the
 * output file, the pacing, the menu and the messages. Open stores the settings, creates the window
 * and stops its timer, so it comes before a run; Tick and RunToTheEnd then send the timer message
 * by hand. The event loop moves the sockets in between, and SlotRecorder notes the requests in the
 * order they end. ScriptedDesktop answers the dialogs and keeps what was shown or started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/finger_window.h"
#include "batch/results.h"
#include "net/seams.h"
#include "net/winsock.h"
#include "resources/main_menu.h"
#include "settings/keys.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

namespace uvovez::app {
namespace {

using namespace std::string_literals;
using testing::FingerPeer;
using testing::PeerScript;

// Keeps slot, code and query of a collected request, in order of collection; a retried query
// therefore appears twice, first with its error code.
class SlotRecorder : public FingerWindowListener {
 public:
  void RequestCollected(int slot, int code, const std::string& query, const std::string&) override {
    collected.push_back({slot, code, query});
  }
  struct Entry {
    int slot;
    int code;
    std::string query;
  };
  std::vector<Entry> collected;
};

// A batch run of a main window whose tick the test drives: the window's own timer is
// stopped, so every pacing rule is counted in ticks, never in time.
class BatchTest : public ::testing::Test {
 protected:
  // The settings are written before the window is built, so a test that wants other values opens a
  // new one. A failed ASSERT in here leaves only this function, not the test that called it.
  void Open(int maxSocks, int stagger, int delay = 0) {
    settings::WriteInt(settings::kMaxSocks, maxSocks);
    settings::WriteInt(settings::kStagger, stagger);
    settings::WriteInt(settings::kDelay, delay);
    window = std::make_unique<TFingerWindow>(28);
    window->SetListener(&recorder);
    ASSERT_TRUE(window->Create());
    window->KillTimer(kTickTimer);
  }
  void SetUp() override {
    // A wake-up now and then, so that waits on files and sockets see what changed.
    poll = loop.AddTimer(5, true, [] {});
  }
  // The listener is detached first, so closing the window reports nothing to the recorder. The
  // sockets are counted last, when the window is gone and the peers, local to the test body, are
  // too. Clearing the faults keeps an unused one out of the next test.
  void TearDown() override {
    loop.RemoveTimer(poll);
    if (window) window->SetListener(nullptr);
    window.reset();
    net::ClearFaults();
    EXPECT_EQ(net::OpenSocketCount(), 0);
  }
  // The batch file with one query a line, each at the peer.
  void WriteBatch(const std::vector<std::string>& users, const FingerPeer& peer, const char* end = "\n") {
    std::string text;
    // An empty user gives a bare line end, without the address, which is how a test writes a blank
    // line.
    for (const std::string& user : users) text += user + (user.empty() ? "" : "@" + At(peer)) + end;
    files.WriteFile("batch.txt", text);
  }
  std::string At(const FingerPeer& peer) const { return "127.0.0.1:" + std::to_string(peer.Port()); }
  bool Run(const std::string& input = "batch.txt") {
    return window->StartBatch(files.PathOf(input), files.PathOf("out.txt"));
  }
  bool RunToTheEnd() {
    // Sends one tick for each turn of the loop, so long pauses pass quickly. The result is false
    // if the batch is still active after ten seconds.
    return loop.RunUntil([&] {
      if (window->BatchActive()) window->HandleMessage(platform::WM_TIMER, kTickTimer, 0);
      return !window->BatchActive();
    }, 10000);
  }
  std::string Output() const { return files.ReadFile("out.txt").value_or("<none>"); }
  // One reply as the output file frames it: a rule of 50 dashes, the query, the rule again, then
  // the reply, each closed by CR LF. A reply that ends in CR LF itself is thus followed by a blank
  // line.
  static std::string Block(const std::string& query, const std::string& reply) {
    return std::string(50, '-') + "\r\n" + query + "\r\n" + std::string(50, '-') + "\r\n" + reply + "\r\n";
  }
  void Tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      window->HandleMessage(platform::WM_TIMER, kTickTimer, 0);
      // Gives the connections a tick has started a moment to move before the next tick.
      loop.RunFor(5);
    }
  }
  // Slots in use, worked out from the free ones, so queries started by hand count as well.
  int Running() const { return client::MaxSocks - client::FreeSlotCount(); }

  // Members are destroyed from the last to the first: the window goes before the recorder, loop
  // and desktop it works with, and the configuration directory goes last.
  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  testing::Sandbox files;
  testing::ScriptedDesktop desktop;
  platform::EventLoop loop;
  platform::EventLoop::TimerId poll = 0;
  SlotRecorder recorder;
  std::unique_ptr<TFingerWindow> window;
};

// The output file, byte for byte: blocks in the order the requests end, CR LF after each,
// nothing for an empty reply or a failure, the run's last words at the end.
TEST_F(BatchTest, OutputFileHoldsEveryReplyAsItsBlock) {
  // The s suffix keeps the bytes after the NUL, where a plain literal would end.
  FingerPeer peer({"Hi\r\n\0there"s});
  FingerPeer empty({""});
  // With one socket the queries run one after another, so the blocks stand in the order of the
  // batch file.
  Open(1, 0);
  const std::string q = "joe@" + At(peer);
  struct Row {
    const char* name;
    std::string batch;
    std::string output;
  };
  const Row rows[] = {
      {"an empty file", "", "\r\nProcess Complete\r\n"},
      {"a last line without LF", q + "\n" + q, Block(q, "Hi\r\n\0there"s) + Block(q, "Hi\r\n\0there"s) + "\r\nProcess Complete\r\n"},
      {"an empty reply writes nothing", "joe@" + At(empty) + "\n", "\r\nProcess Complete\r\n"},
      {"CR LF lines and a blank one", q + "\r\n\r\n" + "bob@" + At(peer) + "\r\n",
       Block(q, "Hi\r\n\0there"s) + Block("bob@" + At(peer), "Hi\r\n\0there"s) + "\r\nProcess Complete\r\n"},
  };
  // The same window runs each row, which also checks that a finished batch lets another start and
  // that its output replaces the old file.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    files.WriteFile("batch.txt", row.batch);
    ASSERT_TRUE(Run());
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(Output() == row.output) << Output();
    EXPECT_EQ(window->LastBatchOutcome(), BatchOutcome::kComplete);
    EXPECT_FALSE(window->Menu().IsGrayed(resources::kCmBatch));
    EXPECT_TRUE(window->Menu().IsGrayed(resources::kCmCancel));
  }
  // The reply stops at its NUL in the view, and the CR LF that closes the block in the file would
  // come after that, so two bytes come off.
  const std::string last = Block("bob@" + At(peer), "Hi\r\n");
  EXPECT_EQ(window->ResultText(), last.substr(0, last.size() - 2)) << "the view shows the last block up to its NUL";
  EXPECT_NE(window->StatusText().find(": Error 11001"), std::string::npos) << "the blank line ran as an empty query";
}

TEST_F(BatchTest, StaggerPacesTheStartsByTicks) {
  // The peer never ends a reply, so a started query keeps its slot and the count can only rise.
  FingerPeer silent({"", PeerScript::End::Silent});
  struct Row {
    int stagger;
    std::vector<int> runningAfterTicks;  // after 0, 1, 2, ... ticks
  };
  // Six slots and ten queries, so the slots run out before the file does. Stagger 1 starts one
  // query at once and one more each tick, stagger 2 one every second tick, and stagger 0 fills the
  // six slots without waiting.
  const Row rows[] = {{1, {1, 2, 3, 4, 5, 6, 6}}, {2, {1, 1, 2, 2, 3, 3}}, {0, {6, 6}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stagger);
    Open(6, row.stagger);
    WriteBatch(std::vector<std::string>(10, "joe"), silent);
    ASSERT_TRUE(Run());
    for (std::size_t tick = 0; tick < row.runningAfterTicks.size(); ++tick) {
      if (tick > 0) Tick();
      EXPECT_EQ(Running(), row.runningAfterTicks[tick]) << "after tick " << tick;
    }
    // These queries would never finish, so the run is cancelled and the window destroyed before
    // the next row opens its own.
    window->Command(resources::kCmCancel);
    window.reset();
  }
}

TEST_F(BatchTest, DelayPausesAfterEachReply) {
  FingerPeer peer({"ok"});
  Open(1, 0, 1);
  WriteBatch({"a", "b"}, peer);
  ASSERT_TRUE(Run());
  // No tick is sent while waiting, so the pause is still whole when the counting begins.
  ASSERT_TRUE(loop.RunUntil([&] { return recorder.collected.size() == 1; }, 5000));
  Tick(3);
  EXPECT_EQ(recorder.collected.size(), 1u);
  EXPECT_EQ(Running(), 0) << "DELAY 1 is four ticks";
  // The fourth tick ends the pause and lets the second query start.
  Tick();
  EXPECT_TRUE(loop.RunUntil([&] { return recorder.collected.size() == 2; }, 5000));
}

// A query that finds no buffers comes back in its slot after NOBUFDELAY and writes its block
// once; a query started by hand in that slot meanwhile does not take its place.
TEST_F(BatchTest, NoBuffersRetriesInTheSameSlotOnce) {
  FingerPeer peer({"ok"});
  Open(2, 0);
  WriteBatch({"first"}, peer);
  // Set before the run, so that the batch query's connect meets the fault and the one started by
  // hand later does not.
  net::InjectFault(net::FaultPoint::Connect, net::WSAENOBUFS);
  ASSERT_TRUE(Run());
  ASSERT_TRUE(loop.RunUntil([&] { return !recorder.collected.empty(); }, 5000));
  EXPECT_EQ(recorder.collected[0].code, net::WSAENOBUFS);
  EXPECT_EQ(window->PauseTicks(), 12) << "NOBUFDELAY 3 is twelve ticks";
  window->StartQuery("hand@" + At(peer), -1);  // the failed query's slot 0
  ASSERT_TRUE(loop.RunUntil([&] { return recorder.collected.size() == 2; }, 5000));
  // One tick short of the twelve: the peer has seen the query started by hand and not yet the
  // retry.
  Tick(11);
  EXPECT_EQ(peer.Accepted(), 1);
  ASSERT_TRUE(RunToTheEnd());
  ASSERT_EQ(recorder.collected.size(), 3u);
  // The retry is back in slot 0 although another query used that slot in the meantime.
  EXPECT_EQ(recorder.collected[2].slot, 0);
  EXPECT_EQ(recorder.collected[2].query, "first@" + At(peer));
  EXPECT_EQ(peer.Requests().back(), "first\r\n");
  // The failed attempt leaves no block, and the query started by hand has one because it ended
  // while the batch was active.
  EXPECT_TRUE(Output() == Block("hand@" + At(peer), "ok") + Block("first@" + At(peer), "ok") + "\r\nProcess Complete\r\n")
      << Output();
}

TEST_F(BatchTest, CancelEndsTheFileAndLaterRepliesStayOut) {
  FingerPeer peer({"late", PeerScript::End::Silent});
  // Two slots for three queries, so the third is still waiting in the file when the run is
  // cancelled.
  Open(2, 0);
  WriteBatch({"a", "b", "c"}, peer);
  ASSERT_TRUE(Run());
  // Waits for both connections and for the second request's text, so the cancel falls while
  // replies are outstanding.
  ASSERT_TRUE(loop.RunUntil([&] { return window->BatchActive() && peer.Accepted() == 2 && !peer.Requests()[1].empty(); }, 5000));
  loop.RunFor(20);  // the reply on its way
  EXPECT_FALSE(window->Menu().IsGrayed(resources::kCmCancel));
  window->Command(resources::kCmCancel);
  EXPECT_FALSE(window->BatchActive());
  EXPECT_EQ(window->LastBatchOutcome(), BatchOutcome::kAborted);
  EXPECT_TRUE(window->Menu().IsGrayed(resources::kCmCancel));
  // Closing the connection is what ends the reply; until then the silent peer leaves it open.
  peer.Close(peer.LastConnection());
  ASSERT_TRUE(loop.RunUntil([&] { return !recorder.collected.empty(); }, 5000));
  EXPECT_EQ(Output(), "\r\nProcess Aborted!\r\n");
  EXPECT_NE(window->ResultText().find("late"), std::string::npos) << "the view still shows it";
}

TEST_F(BatchTest, BatchCommandDialogsAndTheirFailures) {
  FingerPeer peer({"ok"});
  Open(1, 0);
  WriteBatch({"a"}, peer);
  // FF FE is the byte order mark of little-endian UTF-16, and the next two bytes are an x in it.
  // The length is given because the text holds a NUL.
  files.WriteFile("wide.txt", std::string("\xFF\xFEx\0", 4));
  struct Row {
    const char* name;
    std::vector<std::optional<std::string>> answers;
    const char* status;
    std::size_t dialogs;  // asked for; a batch file that cannot be read is said before the second
    const char* box;
  };
  // The cancelled rows come first, since cancelling leaves the status text alone and a failure
  // would replace the one they expect.
  const Row rows[] = {
      {"input cancelled", {std::nullopt}, "Initialization Successful", 1, nullptr},
      {"output cancelled", {files.PathOf("batch.txt"), std::nullopt}, "Initialization Successful", 2, nullptr},
      {"missing input", {files.PathOf("none.txt"), files.PathOf("out.txt")}, "Error opening input file", 1, nullptr},
      {"output cannot be made", {files.PathOf("batch.txt"), files.PathOf("no/dir/out.txt")}, "Error creating output file",
       2, nullptr},
      {"UTF-16 text", {files.PathOf("wide.txt")}, "Error creating output file", 1,
       "the batch file is UTF-16 text; save it as UTF-8 and run it again"},
      {"the output is the batch file", {files.PathOf("batch.txt"), files.PathOf("batch.txt")},
       "Error creating output file", 2, "input and output are the same file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Assigning drops an answer the row before left unused, as the missing input does with its
    // second.
    desktop.dialogAnswers.assign(row.answers.begin(), row.answers.end());
    // The desktop's lists grow over the rows, so a row is judged by what it added.
    const std::size_t dialogsBefore = desktop.dialogs.size();
    const std::size_t boxesBefore = desktop.boxes.size();
    window->Command(resources::kCmBatch);
    EXPECT_FALSE(window->BatchActive());
    EXPECT_EQ(window->StatusText(), row.status);
    EXPECT_EQ(desktop.dialogs.size() - dialogsBefore, row.dialogs);
    ASSERT_EQ(desktop.boxes.size() - boxesBefore, row.box == nullptr ? 0u : 1u);
    if (row.box != nullptr) {
      EXPECT_TRUE(desktop.boxes.back().text.ends_with(row.box)) << desktop.boxes.back().text;
    }
  }
  desktop.boxes.clear();
  EXPECT_EQ(files.ReadFile("batch.txt").value_or("").empty(), false) << "the batch file was emptied";
  // None of the failed starts may leave an output file behind.
  EXPECT_FALSE(files.Exists("out.txt"));
  // A read-only batch file runs: the run never writes it.
  ASSERT_EQ(::chmod(files.PathOf("batch.txt").c_str(), 0444), 0);
  desktop.dialogAnswers = {files.PathOf("batch.txt"), files.PathOf("out.txt")};
  window->Command(resources::kCmBatch);
  ASSERT_TRUE(window->BatchActive());
  // Nine dialogs from the rows (1, 2, 1, 2, 1 and 2) and two for this run.
  ASSERT_EQ(desktop.dialogs.size(), 11u);
  EXPECT_EQ(desktop.dialogs.back().defaultExtension, "txt");
  // A second command during a run is answered with a box, and the first run goes on to its end.
  window->Command(resources::kCmBatch);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "One Batch request at a time please!");
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(Output(), Block("a@" + At(peer), "ok") + "\r\nProcess Complete\r\n");
}

// Save to File, View Results and External, each on what the last run left.
TEST_F(BatchTest, SaveViewAndExternal) {
  // The length of 20 counts six bytes, the NUL and the 13 after it.
  FingerPeer peer({std::string("ab\r\ncd\0after the NUL", 20)});
  Open(1, 0);
  WriteBatch({"joe"}, peer);
  // Before any run there is no file: the viewer starts with no argument for one.
  settings::WriteText(settings::kViewer, "less -R");
  window->Command(resources::kCmExternal);
  ASSERT_EQ(desktop.started.size(), 1u);
  // The viewer's command line is split at the blank into program and argument.
  EXPECT_EQ(desktop.started[0], (std::vector<std::string>{"less", "-R"}));
  desktop.started.clear();
  ASSERT_TRUE(Run());
  ASSERT_TRUE(RunToTheEnd());
  desktop.dialogAnswers = {files.PathOf("saved.txt")};
  window->Command(resources::kCmSaveToFile);
  // Saving writes the view's text, not the output file: it ends at the NUL, and a blank comes
  // before the line break.
  EXPECT_EQ(files.ReadFile("saved.txt").value_or(""), batch::SavedText(window->ResultText()));
  EXPECT_TRUE(files.ReadFile("saved.txt").value_or("").ends_with("ab \r\ncd"));

  window->Command(resources::kCmViewResults);
  EXPECT_EQ(window->ResultText(), Output().substr(0, Output().find('\0'))) << "the output file, to its NUL as the view";
  EXPECT_EQ(window->ResultText().find("after the NUL"), std::string::npos);

  settings::WriteText(settings::kViewer, "");
  window->Command(resources::kCmExternal);
  EXPECT_TRUE(desktop.started.empty()) << "an empty VIEWER starts nothing";
  settings::WriteText(settings::kViewer, "less -R");
  window->Command(resources::kCmExternal);
  ASSERT_EQ(desktop.started.size(), 1u);
  EXPECT_EQ(desktop.started[0], (std::vector<std::string>{"less", "-R", files.PathOf("out.txt")}));
}

// An output file of a long path is the file View Results and External find afterwards.
TEST_F(BatchTest, AnOutputPathOfAnyLengthIsKeptWhole) {
  FingerPeer peer({"ok"});
  Open(1, 0);
  WriteBatch({"joe"}, peer);
  // Each turn adds 41 bytes, so the path passes 300 bytes while a single directory name stays at
  // 40.
  std::string deep = "d";
  while (files.PathOf(deep).size() < 300) deep += "/" + std::string(40, 'd');
  // Writing a file at the bottom makes the directories, which have to exist when the run creates
  // its output there.
  files.WriteFile(deep + "/keep", "");
  const std::string output = files.PathOf(deep + "/out.txt");
  ASSERT_TRUE(window->StartBatch(files.PathOf("batch.txt"), output));
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(window->ResultFileName(), output);
  window->Command(resources::kCmViewResults);
  // The fallback text makes a missing file fail the comparison, where two empty texts would match.
  EXPECT_EQ(window->ResultText(), files.ReadFile(deep + "/out.txt").value_or("missing"));
  settings::WriteText(settings::kViewer, "less");
  window->Command(resources::kCmExternal);
  ASSERT_EQ(desktop.started.size(), 1u);
  EXPECT_EQ(desktop.started[0].back(), output);
}

// The viewer gets the file name as one argument, and no shell reads it.
TEST_F(BatchTest, ExternalStartsTheViewerWithoutAShell) {
  FingerPeer peer({"ok"});
  Open(1, 0);
  WriteBatch({"joe"}, peer);
  // A shell would end the command at the semicolon and run the rest as another; splitting at
  // blanks would break the name into several arguments.
  const std::string odd = "out; touch injected \"quoted\".txt";
  ASSERT_TRUE(window->StartBatch(files.PathOf("batch.txt"), files.PathOf(odd)));
  ASSERT_TRUE(RunToTheEnd());
  struct stat before {};
  ASSERT_EQ(::stat(files.PathOf(odd).c_str(), &before), 0);
  ::usleep(20000);
  settings::WriteText(settings::kViewer, "touch -m");
  // Lets the desktop start the program itself, where the other tests only note the arguments.
  desktop.realStarts = true;
  window->Command(resources::kCmExternal);
  // The viewer runs as a process of its own, so its effect is waited for. Touch with -m sets the
  // modification time, and a changed one shows that the whole name arrived.
  EXPECT_TRUE(loop.RunUntil([&] {
    struct stat after {};
    return ::stat(files.PathOf(odd).c_str(), &after) == 0 && after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
  }, 5000)) << "touch ran on the whole name";
  // Leaves time for a stray command to create its file before the test looks for one.
  loop.RunFor(100);
  EXPECT_FALSE(files.Exists("out;"));
  EXPECT_FALSE(files.Exists("injected"));
}

}  // namespace
}  // namespace uvovez::app
