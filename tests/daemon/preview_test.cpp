#include "daemon/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <limits>
#include <string>

#include "daemon/live_facts.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace uvovez::daemon {
namespace {

using namespace std::string_literals;

class PreviewTest : public ::testing::Test {
 protected:
  uvovez::testing::Sandbox files;
  uvovez::testing::ScopedConfigDir config{files};
};

// The preview is the daemon's answer: the request parsed as a connection parses it, the
// peer given, the line ends the request asked for, and this host's name.
TEST_F(PreviewTest, AnswersAsTheDaemonWould) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  // A name that does not fit the program's 50 bytes is none.
  const std::string host = std::string(name).size() < 50 ? name : "";
  files.WriteFile("joe.fng", "Hi %r from %i on %h%?VERBOSE: (long):: [%e]%?CRLF:, crlf::\nbye");
  EXPECT_EQ(PreviewReply(files.PathOf("joe.fng"), {"/W joe", true, "192.0.2.7"}),
            "Hi joe from 192.0.2.7 on " + host + " (long) [/W joe], crlf\r\nbye");
  EXPECT_EQ(PreviewReply(files.PathOf("joe.fng"), {}), "Hi  from 127.0.0.1 on " + host + " []\nbye");
  EXPECT_EQ(PreviewReply(files.PathOf("nobody.fng"), {}), std::nullopt);
}

// The daemon takes one receive of 255 bytes: a longer request is cut there, and its CR
// with it when the CR comes after byte 255.
TEST_F(PreviewTest, ARequestIsCutWhereOneReceiveEnds) {
  files.WriteFile("echo.fng", "%e|%?CRLF:crlf:lf:");
  struct Row {
    std::size_t length;
    bool crlf;
    std::size_t kept;
    const char* end;
  };
  const Row rows[] = {{254, true, 254, "crlf"}, {255, true, 255, "lf"}, {300, false, 255, "lf"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(PreviewReply(files.PathOf("echo.fng"), {std::string(row.length, 'a'), row.crlf}),
              std::string(row.kept, 'a') + "|" + row.end);
  }
}

// What uvovez-cli expand writes for a file of the sandbox, run there.
std::string Expanded(const uvovez::testing::Sandbox& files, const std::string& file, const PreviewRequest& request) {
  uvovez::testing::ChildRun run;
  run.argv = {UVOVEZ_CLI_PATH, "expand", file, "--request", request.line, "--peer", request.peer};
  if (request.crlf) run.argv.push_back("--crlf");
  run.directory = files.Path();
  const uvovez::testing::ChildOutcome outcome = uvovez::testing::RunChild(run, 20000);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return outcome.out;
}

// The editor's preview of unsaved text is what the command-line preview gives once the text
// is saved: the same request handling, included files from the directory (not the working
// one), and the pseudo-random conditions of a program just started.
TEST_F(PreviewTest, TextGivesWhatExpandGivesForTheFileSaved) {
  const std::string text =
      "Hi %r (%e) from %i on %h%?CRLF:, crlf::\n\\ihead.fng!\\000|\\300|%?VERBOSE:\"long\"short\"\r\n"
      "%?RAND50:a:b:%?RAND50:a:b:%?RAND50:a:b:%?RAND50:a:b:%?RAND50:a:b:%?RAND50:a:b:\n\xff\\umissing!end\\"s;
  files.WriteFile("head.fng", "head of %r\n\\uraw.txt!");
  files.WriteFile("raw.txt", "100% raw \\\\");
  files.WriteFile("joe.fng", text);
  const PreviewRequest requests[] = {{}, {"/W joe", true, "192.0.2.7"}, {"joe  ", false, "::1"}};
  for (const PreviewRequest& request : requests) {
    SCOPED_TRACE(request.line);
    const std::string expected = Expanded(files, "joe.fng", request);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(PreviewText(text, request, files.Path()).reply, expected);
  }
}

// The preview says what the interpreter passed over: inclusions that gave nothing, where in
// the text they stand; and a reply that reached MAXRESPONSE, cut where the daemon cuts it.
TEST_F(PreviewTest, TextSaysWhatWasPassedOverAndWhereTheReplyWasCut) {
  files.WriteFile("self.fng", "s\\iself.fng!");
  const templates::TracedReply traced = PreviewText("a\\imissing.fng!b\\iself.fng!", {}, files.Path());
  EXPECT_EQ(traced.reply, "ab" + std::string(16, 's'));
  EXPECT_FALSE(traced.cut);
  ASSERT_EQ(traced.notes.size(), 2U);
  EXPECT_EQ(traced.notes[0], (templates::ExpansionNote{15, "missing.fng cannot be read: nothing included"}));
  EXPECT_EQ(traced.notes[1].at, 27U);
  EXPECT_NE(traced.notes[1].what.find("16 deep"), std::string::npos) << traced.notes[1].what;

  files.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXRESPONSE=10\n");
  const std::string longer = "0123456789abc";
  const templates::TracedReply cut = PreviewText(longer, {}, files.Path());
  EXPECT_EQ(cut.reply, "0123456789");
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.limit, 10U);
  ASSERT_EQ(cut.notes.size(), 1U);
  EXPECT_EQ(cut.notes[0].at, 10U) << "where in the text the reply stopped";
  files.WriteFile("long.fng", longer);
  EXPECT_EQ(Expanded(files, "long.fng", {}), cut.reply);
}

// The daemon's local times are the system's for every moment asked, in any order: a second
// asked again, its neighbours, both sides of a change to summer time, a moment asked again
// after enough others to have left the facts' memory, and one that has no local time.
TEST(LiveFactsTest, LocalTimeIsTheSystemsForEveryMoment) {
  // Declared first so that it runs last, once TZ is back as it was.
  struct ZoneTakenAgain {
    ~ZoneTakenAgain() { ::tzset(); }
  } zoneTakenAgain;
  const uvovez::testing::ScopedEnvironment zone("TZ", "Europe/Berlin");
  ::tzset();
  constexpr std::time_t kSummerTime = 1774746000;  // 29 March 2026, 03:00 in Berlin
  const std::time_t moments[] = {kSummerTime - 1, kSummerTime, kSummerTime - 1, kSummerTime + 1, kSummerTime - 61,
                                 kSummerTime + 3600, 0, kSummerTime + 86400, kSummerTime - 1, kSummerTime,
                                 std::numeric_limits<std::time_t>::max(), std::numeric_limits<std::time_t>::max()};
  LiveFacts facts;
  for (const std::time_t moment : moments) {
    SCOPED_TRACE(moment);
    std::tm expected{};
    std::tm got{};
    const bool known = ::localtime_r(&moment, &expected) != nullptr;
    ASSERT_EQ(facts.LocalTime(moment, got), known);
    if (!known) continue;
    EXPECT_EQ(std::mktime(&got), moment);
    EXPECT_EQ(got.tm_isdst, expected.tm_isdst);
    EXPECT_EQ(got.tm_hour, expected.tm_hour);
    EXPECT_EQ(got.tm_sec, expected.tm_sec);
    EXPECT_EQ(got.tm_wday, expected.tm_wday);
    EXPECT_EQ(got.tm_yday, expected.tm_yday);
  }
}

// Bytes a screen would hide or act on are marks; text, line breaks and tabs are themselves.
TEST(VisibleReplyTest, MarksWhatAScreenWouldNotShow) {
  struct Row {
    const char* name;
    std::string reply;
    std::string text;
    std::string marks;  // the marks alone, in order
  };
  const Row rows[] = {
      {"text and line ends", "a\tb\nc", "a\tb\nc", ""},
      {"CR LF", "a\r\nb", "a^M\nb", "^M"},
      {"a lone CR, NUL, ESC, DEL", "\r\0\x1b\x7f"s, "^M^@^[^?", "^M^@^[^?"},
      {"UTF-8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
      {"no UTF-8", "\xff\xC3(\xED\xA0\x80", "\\xFF\\xC3(\\xED\\xA0\\x80", "\\xFF\\xC3\\xED\\xA0\\x80"},
      {"a C1 control", "\xC2\x9Bx", "\\xC2\\x9Bx", "\\xC2\\x9B"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text;
    std::string marks;
    for (const VisiblePiece& piece : VisibleReply(row.reply)) {
      text += piece.text;
      if (piece.mark) marks += piece.text;
    }
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(marks, row.marks);
  }
}

}  // namespace
}  // namespace uvovez::daemon
