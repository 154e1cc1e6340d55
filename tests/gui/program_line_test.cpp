// The desktop program's command line, run as the built program: what it does without a
// display, its usage errors, and a query given at start, as the desktop entry hands over a
// finger link.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "gui/main_window_fixture.h"
#include "support/child_process.h"

namespace uvovez::gui {
namespace {

using namespace testing_support;
using uvovez::testing::ChildOutcome;
using uvovez::testing::ChildRun;
using uvovez::testing::RunChild;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

const Environment kNoDisplay = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                                {"QT_QPA_PLATFORM", std::nullopt}};

ChildOutcome RunProgram(const std::vector<std::string>& words, const Environment& environment,
                        const std::function<bool()>& between = {}) {
  ChildRun run;
  run.argv = {UVOVEZ_PROGRAM_PATH};
  run.argv.insert(run.argv.end(), words.begin(), words.end());
  run.environment = environment;
  return RunChild(run, 60000, between);
}

// Help and version need no display; a missing one, or one that cannot be reached, ends the
// program with a message and status 1 instead of Qt's abort; a usage error is status 2.
TEST(ProgramLine, AnswersWithoutADisplayAndSaysWhyNoWindowCanOpen) {
  testing::Sandbox config;
  Environment offscreen = {{"QT_QPA_PLATFORM", "offscreen"}, {"UVOVEZ_CONFIG_DIR", config.Path()}};
  Environment xcbOnly = kNoDisplay;
  xcbOnly.push_back({"QT_QPA_PLATFORM", "xcb"});
  Environment unreachable = kNoDisplay;
  // Refused at once: nothing listens on loopback's X port 6057.
  unreachable.push_back({"DISPLAY", "127.0.0.1:57"});
  struct Case {
    const char* name;
    std::vector<std::string> words;
    Environment environment;
    int status;
    std::string out;  // a prefix of standard output
    std::string err;  // a line standard error holds
  };
  const Case cases[] = {
      {"version", {"--version"}, kNoDisplay, 0, "uvovez " UVOVEZ_VERSION "\n", ""},
      {"help", {"--help"}, kNoDisplay, 0, "usage: uvovez [QUERY]\n", ""},
      {"help before a bad option", {"--bogus", "-h"}, kNoDisplay, 0, "usage: uvovez [QUERY]\n", ""},
      {"no display", {}, kNoDisplay, 1, "",
       "uvovez: no display (DISPLAY and WAYLAND_DISPLAY are unset); uvovez-cli works without one\n"},
      {"X named, no DISPLAY", {"joe@127.0.0.1"}, xcbOnly, 1, "",
       "uvovez: no display (DISPLAY is unset); uvovez-cli works without one\n"},
      {"a display not there", {}, unreachable, 1, "", "\nuvovez: cannot open a window: "},
      {"unknown option", {"--bogus=1"}, offscreen, 2, "", "uvovez: unknown option --bogus; see 'uvovez --help'\n"},
      {"two queries", {"a@b", "c@d"}, offscreen, 2, "", "uvovez: one QUERY at most, not also 'c@d'; see 'uvovez --help'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildOutcome outcome = RunProgram(c.words, c.environment);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(outcome.out, "");
    }
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

// The desktop entry's command, with a finger link for %u as a browser gives it, opens the
// window and runs that query: the peer is asked for the user.
TEST(ProgramLine, DesktopEntryOpensAFingerLinkAndRunsIt) {
  std::ifstream file(UVOVEZ_DESKTOP_ENTRY);
  std::stringstream text;
  text << file.rdbuf();
  const std::string entry = text.str();
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/finger;\n"), std::string::npos) << entry;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(entry, m, std::regex(R"(\nExec=uvovez ([^\n]*)\n)"))) << entry;
  ASSERT_EQ(m[1], "%u");

  platform::EventLoop loop;
  FingerPeer peer({"Login: joe\r\n"});
  testing::Sandbox config;
  testing::Sandbox runtime;
  const std::string link = "finger://127.0.0.1:" + std::to_string(peer.Port()) + "/joe";
  const ChildOutcome outcome = RunProgram(
      {link}, {{"QT_QPA_PLATFORM", "offscreen"}, {"UVOVEZ_CONFIG_DIR", config.Path()}, {"XDG_RUNTIME_DIR", runtime.Path()}},
      [&] {
        loop.RunFor(5);
        return peer.Accepted() > 0 && peer.Requests()[0].find('\n') != std::string::npos;
      });
  EXPECT_FALSE(outcome.ended) << "the program ended by itself: " << outcome.status << "\n" << outcome.err;
  ASSERT_EQ(peer.Accepted(), 1) << outcome.err;
  EXPECT_EQ(peer.Requests()[0], "joe\r\n");
}

// A query given at start runs as one typed: the box holds it, the view shows the block, and
// a finger link's user is sent as the server expects it.
TEST_F(MainWindowTest, QueryGivenAtStartRunsAsIfTyped) {
  FingerPeer peer({"Login: joe\r\n"});
  Open();
  const std::string port = std::to_string(peer.Port());
  struct Case {
    std::string query;
    std::string request;
  };
  const Case cases[] = {
      {"joe@127.0.0.1:" + port, "joe\r\n"},
      {"finger://127.0.0.1:" + port + "/joe", "joe\r\n"},
      {"finger://joe%20smith@127.0.0.1:" + port, "joe smith\r\n"},
  };
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    window->ResultView()->clear();
    window->RunQuery(c.query);
    ++runs;
    EXPECT_EQ(window->QueryBox()->currentText().toStdString(), c.query);
    ASSERT_TRUE(WaitFor([&] { return peer.Accepted() == runs && !window->ResultView()->toPlainText().isEmpty(); }));
    EXPECT_EQ(peer.Requests().back(), c.request);
    EXPECT_NE(window->ResultView()->toPlainText().toStdString().find(c.query + "\n" + std::string(50, '-') + "\nLogin: joe\n"),
              std::string::npos)
        << window->ResultView()->toPlainText().toStdString();
  }
  // Too long for a request: refused as typed text would be, never cut to what the box holds.
  const std::string tooLong = "joe" + std::string(300, 'x') + "@127.0.0.1:" + port;
  window->RunQuery(tooLong);
  EXPECT_NE(window->StatusText()->text().toStdString().find("query too long"), std::string::npos)
      << window->StatusText()->text().toStdString();
  loop.RunFor(50);
  EXPECT_EQ(peer.Accepted(), runs);
}

}  // namespace
}  // namespace uvovez::gui
