// uvovez-cli watch against a loopback finger peer whose reply changes: each run is a
// watch started again, so what it says is what changed since the run before.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"

namespace uvovez::cli {
namespace {

using testing::FingerPeer;
using testing::PeerScript;
using namespace testing_support;

// What a watch keeps lies under XDG_STATE_HOME, which points into this test's own sandbox. Two
// Watch calls in one test therefore share their memory, and a fresh test starts with none.
class WatchCliTest : public FingerCliTest {
 protected:
  Outcome Watch(std::vector<std::string> args, bool terminal = false) {
    // A watch without --count goes on until a signal stops it, so one round is asked for unless
    // the test gives options of its own. {query} becomes --count 1 query and {"--json", query}
    // becomes --count 1 --json query, while {"--every", "9", "q"} passes unchanged.
    if (args.empty() || args[0].rfind("--", 0) != 0 || args[0] == "--json") args.insert(args.begin(), {"--count", "1"});
    return Run(std::move(args), terminal, "watch");
  }
  // The port in the query leads to the loopback peer. Another user name makes another query, with
  // a kept reply of its own, at the same peer.
  std::string Query(const FingerPeer& peer, const std::string& user = "joe") const {
    return user + "@127.0.0.1:" + std::to_string(peer.Port());
  }

  // Declared before stateHome, whose initialiser takes its path; members are initialised in the
  // order of declaration.
  uvovez::testing::Sandbox state;
  uvovez::testing::ScopedEnvironment stateHome{"XDG_STATE_HOME", state.Path()};
  uvovez::testing::ScopedEnvironment noColour{"NO_COLOR", std::nullopt};
};

// The offset from UTC must be numeric, so a time ending in Z does not match.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";

// The order of the runs matters, since a watch is compared with what the one before it kept.
TEST_F(WatchCliTest, FirstReplyWholeThenNothingWhileUnchangedThenTheDiff) {
  FingerPeer peer({"Login: joe\r\nPlan:\r\nnone\r\n"});
  const std::string query = Query(peer);
  // A plain finger gives the text to compare with, and counts as the first of the five connections
  // checked at the end.
  const Outcome finger = Run({query});
  const Outcome first = Watch({query});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, finger.out) << "the first reply is written as finger writes it";
  EXPECT_EQ(first.err, "");

  const Outcome unchanged = Watch({query});
  EXPECT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "");
  EXPECT_EQ(unchanged.err, "");

  // Changed while no watch ran: the next watch's first round says so.
  peer.SetScript({"Login: joe\r\nPlan:\r\nlunch at noon\r\n"});
  const Outcome changed = Watch({query});
  EXPECT_EQ(changed.status, 0) << changed.err;
  // The dots of the query become [.] so that they match dots alone. Both sides of the diff have
  // three lines, hence -1,3 +1,3: two shared lines, then "none" replaced by "lunch at noon". The
  // CR of the reply's line ends does not appear in the diff.
  EXPECT_TRUE(std::regex_match(changed.out, std::regex("--- " + std::regex_replace(query, std::regex("[.]"), "[.]") +
                                                       " \\(" + kStamp + "\\)\n\\+\\+\\+ .* \\(" + kStamp +
                                                       "\\)\n@@ -1,3 \\+1,3 @@\n Login: joe\n Plan:\n-none\n"
                                                       "\\+lunch at noon\n")))
      << changed.out;
  EXPECT_EQ(changed.out.find('\x1b'), std::string::npos) << "no colour into a pipe";
  // The changed reply has taken the place of the old one, so seeing it again is no news.
  EXPECT_EQ(Watch({query}).out, "");
  // One finger and four watches: a watch that prints nothing has still asked the peer.
  EXPECT_EQ(peer.Accepted(), 5);
}

// The steps form one story over a shared state directory. What a step expects depends on the steps
// before it, so they cannot be reordered or run alone.
TEST_F(WatchCliTest, AFailureIsSaidOnceUntilItChangesOrTheQueryAnswers) {
  FingerPeer peer({"", PeerScript::End::Reset, true});
  const std::string query = Query(peer);
  const std::string plan = "Plan:\r\nnone\r\n";
  // The pattern has to match the whole of standard error, so an empty one demands silence.
  struct Step {
    const char* name;
    PeerScript script;
    std::string err;  // a pattern of standard error
    bool printed;
  } steps[] = {
      {"a failure is said", {"", PeerScript::End::Reset, true}, ".*" + query + ": .*reset.*\n", false},
      {"not twice", {"", PeerScript::End::Reset, true}, "", false},
      {"the first reply is written", {plan}, "", true},
      {"a failure after it is said", {"", PeerScript::End::Reset, true}, ".*reset.*\n", false},
      {"the same reply after the failure", {plan}, ".*answers again, as it did at " + kStamp + "\n", false},
      {"and then nothing", {plan}, "", false},
  };
  for (Step& step : steps) {
    SCOPED_TRACE(step.name);
    peer.SetScript(step.script);
    const Outcome outcome = Watch({query});
    // A query that fails is told on standard error and leaves the status at 0.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex(step.err))) << outcome.err;
    // The newline before "Plan:" requires a line above the reply, so the reply printed bare would
    // not count. The fifth step expects no such text: a recovery with the same reply is said on
    // standard error without printing the reply again.
    EXPECT_EQ(outcome.out.find("\nPlan:\nnone\n") != std::string::npos, step.printed) << outcome.out;
  }
}

// Every kind of change through a real JSON parser, a reply with a NUL byte and one that is
// not UTF-8 among them.
TEST_F(WatchCliTest, JsonGivesOneParsedObjectPerChange) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3 for its json module";
  FingerPeer peer({"", PeerScript::End::Reset, true});
  const std::string query = Query(peer);
  // Six runs give five objects, because the second NUL reply equals the one before it and prints
  // nothing. The length 10 is needed: without it the string would end at the NUL and hold just
  // "nul".
  const PeerScript scripts[] = {
      {"", PeerScript::End::Reset, true},
      {std::string("nul\0here\r\n", 10)},
      {std::string("nul\0here\r\n", 10)},
      {"bad \xff\r\n"},
      {"", PeerScript::End::Reset, true},
      {"bad \xff\r\n"},
  };
  std::string lines;
  for (const PeerScript& script : scripts) {
    peer.SetScript(script);
    const Outcome outcome = Watch({"--json", query});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // With --json a failure is an object on standard output, not a message on standard error.
    EXPECT_EQ(outcome.err, "");
    lines += outcome.out;
  }
  config.WriteFile("changes", lines);
  // Each object's members, with the bytes of reply and diff (the diff from its first hunk).
  const std::string command = "python3 -c '\n"
                              "import base64, json, sys\n"
                              "def b(o, k):\n"
                              "    if k + \"_base64\" in o: return base64.b64decode(o[k + \"_base64\"])\n"
                              "    return None if o[k] is None else o[k].encode()\n"
                              "for line in open(sys.argv[1], \"rb\"):\n"
                              "    o = json.loads(line)\n"
                              "    d = b(o, \"diff\")\n"
                              "    print(o[\"query\"] == sys.argv[2], o[\"time\"][:2], o[\"change\"], o[\"ok\"], o[\"error_code\"],\n"
                              "          bool(o[\"error\"]), o[\"truncated\"], b(o, \"reply\"), d and d[d.find(b\"@@\"):])\n"
                              "' " + config.PathOf("changes") + " " + query;
  FILE* reader = ::popen(command.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::string got;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) got.append(buffer, n);
  // Python exits with another status when a line is no JSON or lacks a member the script reads.
  EXPECT_EQ(::pclose(reader), 0) << lines;
  // 10054 is WSAECONNRESET. The reply keeps its CR LF while the lines of the diff end in LF alone.
  // The last object has no diff, since the reply after the failure is the one known before it.
  EXPECT_EQ(got,
            "True 20 failed False 10054 True False None None\n"
            "True 20 first True None False False b'nul\\x00here\\r\\n' None\n"
            "True 20 changed True None False False b'bad \\xff\\r\\n' b'@@ -1 +1 @@\\n-nul\\x00here\\n+bad \\xff\\n'\n"
            "True 20 failed False 10054 True False None None\n"
            "True 20 recovered True None False False b'bad \\xff\\r\\n' None\n")
      << lines;
}

TEST_F(WatchCliTest, TheDiffIsColouredOnATerminalUnlessNoColorIsSet) {
  FingerPeer peer({"Plan:\r\nnone\r\n\x1b[2J\r\n"});
  const std::string query = Query(peer);
  struct Case {
    const char* name;
    bool terminal;
    std::optional<std::string> noColour;
    bool coloured;
  } cases[] = {
      {"a terminal", true, std::nullopt, true},
      {"a terminal with NO_COLOR empty", true, "", true},
      {"a terminal with NO_COLOR set", true, "1", false},
      {"a pipe", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After the first case the kept reply is the "lunch" of the case before. This run puts "none"
    // back, so that the same diff arises in each case.
    peer.SetScript({"Plan:\r\nnone\r\n\x1b[2J\r\n"});
    ASSERT_EQ(Watch({query}).status, 0);
    peer.SetScript({"Plan:\r\nlunch\r\n\x1b[2J\r\n"});
    // Hides the fixture's member of the same name until the end of this pass.
    uvovez::testing::ScopedEnvironment noColour("NO_COLOR", c.noColour);
    const Outcome outcome = Watch({query}, c.terminal);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("@@ -1,3 +1,3 @@"), std::string::npos) << outcome.out;
    // Red is for a removed line, green for an added one and cyan for the hunk's heading, each
    // closed by a reset. Without colour the same lines are there but these sequences are not.
    EXPECT_EQ(outcome.out.find("\x1b[31m-none\x1b[m") != std::string::npos, c.coloured) << outcome.out;
    EXPECT_EQ(outcome.out.find("\x1b[32m+lunch\x1b[m") != std::string::npos, c.coloured);
    EXPECT_EQ(outcome.out.find("\x1b[36m@@ -1,3 +1,3 @@\x1b[m") != std::string::npos, c.coloured);
    // The reply's own escape is shown on a terminal, never sent to it.
    EXPECT_EQ(outcome.out.find("\x1b[2J") != std::string::npos, !c.terminal);
    if (c.terminal) {
      // The blank before the caret is the diff's mark for an unchanged line, so this is the
      // reply's third line shown as context.
      EXPECT_NE(outcome.out.find(" ^[[2J"), std::string::npos);
    }
  }
}

// Two rounds in one run: the second, unchanged for one query and changed for the other,
// comes a period after the first.
TEST_F(WatchCliTest, ASecondRoundSaysOnlyWhatChanged) {
  FingerPeer still({"still\r\n"});
  FingerPeer moving({"before\r\n"});
  const std::string quiet = Query(still), changing = Query(moving);
  // The hook may run many times during the watch. Changing the reply before the first one is kept
  // could let the first round fetch "after" already, and then there would be no diff. Until the
  // file exists, value_or makes it read as empty.
  duringRun = [&](pid_t) {
    // Once the first reply is kept.
    if (state.ReadFile("uvovez/watch/" + changing).value_or("").find("before") != std::string::npos) {
      moving.SetScript({"after\r\n"});
    }
  };
  const std::int64_t began = platform::EventLoop::NowMilliseconds();
  // Ten seconds is the shortest period accepted; UsageErrorsAndAStoreThatCannotBeWritten shows 9
  // refused.
  const Outcome outcome = Watch({"--count", "2", "--every", "10", quiet, changing});
  EXPECT_GE(platform::EventLoop::NowMilliseconds() - began, 10000);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(still.Accepted(), 2);
  EXPECT_EQ(moving.Accepted(), 2);
  // The first round prints both replies in full, so the checks of the second round search from
  // where the diff begins.
  const std::size_t diff = outcome.out.find("--- " + changing);
  ASSERT_NE(diff, std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\nstill\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("\nbefore\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("@@ -1 +1 @@\n-before\n+after\n", diff), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find(quiet, diff), std::string::npos) << "the unchanged reply is not said again";
}

// Ctrl+C or SIGTERM ends the watch at once with status 0: between rounds, and mid-round
// with a request that never ends.
TEST_F(WatchCliTest, AStopEndsItAtOnceWithStatusZero) {
  struct Case {
    const char* name;
    int signal;
    bool midRound;
  } cases[] = {{"SIGINT between rounds", SIGINT, false}, {"SIGTERM mid-round", SIGTERM, true},
               {"SIGINT mid-round", SIGINT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Silent leaves the connection open after "hello", so the round cannot finish. Close lets it
    // finish, and the watch then waits for the next one.
    FingerPeer peer({"hello\r\n", c.midRound ? PeerScript::End::Silent : PeerScript::End::Close});
    bool sent = false;
    duringRun = [&](pid_t child) {
      // Mid-round begins when the peer has accepted the connection; between rounds begins when the
      // reply has been written to its file. A signal sent earlier would test the start of the
      // program instead.
      const bool ready = c.midRound ? peer.Accepted() == 1 : !state.ReadFile("uvovez/watch/" + Query(peer)).value_or("").empty();
      // The flag keeps a later call of the hook from sending a second signal; a kill that fails
      // leaves it false and is tried again.
      if (ready && !sent) sent = ::kill(child, c.signal) == 0;
    };
    // With no --count and 300 seconds between rounds, the signal is what ends this run.
    const Outcome outcome = Watch({"--every", "300", Query(peer)});
    EXPECT_TRUE(sent);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
}

TEST_F(WatchCliTest, UsageErrorsAndAStoreThatCannotBeWritten) {
  FingerPeer peer({"hello\r\n"});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {"no query", {"--count", "1"}, 2, "no QUERY given"},
      {"a period under ten seconds", {"--every", "9", "q"}, 2, "--every: 9 is not a number of seconds"},
      {"no rounds", {"--count", "0", "q"}, 2, "--count: 0 is not a number of rounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Watch(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    EXPECT_EQ(peer.Accepted(), 0);
  }
  // A plain file in this place keeps the directory uvovez/watch from being made, whatever rights
  // the user running the test has.
  state.WriteFile("uvovez", "a file where the directory would be");
  const Outcome outcome = Watch({Query(peer)});
  // A reply that cannot be kept gives status 1, unlike a usage error, which gives 2, or a failed
  // query, which gives 0.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("cannot keep what " + Query(peer) + " said in " + state.Path() + "/uvovez/watch: "),
            std::string::npos)
      << outcome.err;
}

// More queries than descriptors allow at once: the rest wait for a slot, and every one is
// answered and kept.
TEST_F(WatchCliTest, ManyQueriesUnderATinyDescriptorLimitAreAllAnsweredAndKept) {
  FingerPeer peer({"hello\r\n"}, 128);
  std::vector<std::string> queries;
  // Different users make 300 different queries to one peer, and so 300 kept replies.
  for (int i = 0; i < 300; ++i) queries.push_back(Query(peer, "user" + std::to_string(i)));
  descriptorLimit = 48;
  const Outcome outcome = Watch(queries);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::size_t blocks = 0;
  // Counts the printed replies; the search goes on one character after the last match, so a
  // newline shared by two of them does not hide the second.
  for (std::size_t at = outcome.out.find("\nhello\n"); at != std::string::npos; at = outcome.out.find("\nhello\n", at + 1)) ++blocks;
  EXPECT_EQ(blocks, queries.size());
  const auto entries = std::filesystem::directory_iterator(state.PathOf("uvovez/watch"));
  EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries))),
            queries.size());
  // Silence from all 300 shows that each reply was kept under its own query. The descriptor limit
  // is still set for this run.
  EXPECT_EQ(Watch(queries).out, "");
}

}  // namespace
}  // namespace uvovez::cli
