/*
 * Checks the template language by expanding short texts and files against exact expected bytes,
 * with a fixed clock and hand-made requests. The first fixture expands from memory; the second
 * adds a temporary directory for inclusions, whole-file expansion and streamed replies. Facts
 * changed inside a test stay changed for the checks after them there, so the order of statements
 * matters. Where cost is the subject, the work runs in a forked child that reports its reads and
 * peak memory through a pipe. The last test runs the examples found in the operators' guide.
 */
#include "templates/expand.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "daemon/request_context.h"
#include "support/sandbox.h"
#include "templates/fixed_facts.h"

namespace uvovez::templates {
namespace {

using namespace std::string_literals;
using testing::FixedFacts;
using testing::FixedRequest;

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// googletest builds a new fixture for each test, so changes to facts, joe or plain end with it.
// joe asks verbosely for a user, while plain gives the else side of such conditions.
class ExpandTest : public ::testing::Test {
 protected:
  ExpandTest() {
    joe.request = "/W joe";
    joe.userName = "joe";
    joe.verbose = true;
    facts.now = testing::kFifthOfJuly;
  }
  std::string Expand(const std::string& text, FixedRequest& request) {
    return ExpandText(request, facts, text);
  }
  void Check(std::initializer_list<Case> cases, FixedRequest& request) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Expand(c.text, request), c.expected);
    }
  }

  FixedFacts facts;
  FixedRequest joe;
  FixedRequest plain;  // an empty request ended by LF
};

// A line end in the text, LF or CR LF, comes out as the request's own. CR gives nothing by itself
// and LF is replaced, which is why both forms agree; a backslash before either form joins the
// lines.
TEST_F(ExpandTest, LineEndsFollowTheRequest) {
  FixedRequest crlf = plain;
  crlf.lineEnd = "\r\n";
  EXPECT_EQ(Expand("a\r\nb\r\n", plain), "a\nb\n") << "a CR LF file answered to an LF request";
  EXPECT_EQ(Expand("a\r\nb\r\n", crlf), "a\r\nb\r\n");
  EXPECT_EQ(Expand("a\nb\n", crlf), "a\r\nb\r\n");
  Check({{"join LF", "a\\\nb\n", "ab\n"}, {"join CR LF", "a\\\r\nb\r\n", "ab\n"}}, plain);
}

// Ordinary text is scanned many bytes at a time: a special byte must be seen wherever it
// falls in a block, and text around it kept whole.
TEST_F(ExpandTest, SpecialBytesAreSeenAtEveryPlaceInALongRun) {
  FixedRequest crlf = plain;
  crlf.lineEnd = "\r\n";
  struct Special {
    const char* text;
    const char* active;  // what it gives in active mode, to an LF request
    const char* plainMode;
  };
  const Special specials[] = {
      {"\n", "\n", "\n"}, {"\r", "", ""}, {"%%", "%", "%%"}, {"\\\\", "\\", "\\\\"}, {"\\t", "\t", "\\t"},
  };
  for (const Special& special : specials) {
    for (std::size_t before = 0; before <= 40; ++before) {
      SCOPED_TRACE(::testing::Message() << "special " << ::testing::PrintToString(std::string(special.text)) << " after "
                                      << before << " bytes");
      const std::string head(before, 'a'), tail(37, 'b');
      const std::string text = head + special.text + tail;
      EXPECT_EQ(Expand(text, plain), head + special.active + tail);
      EXPECT_EQ(Expand("%x" + text, plain), head + special.plainMode + tail);
      if (std::string(special.text) == "\n") {
        EXPECT_EQ(Expand(text, crlf), head + "\r\n" + tail);
      }
    }
  }
  facts.maxResponse = 50;
  EXPECT_EQ(Expand(std::string(100, 'a') + "\n", plain), std::string(50, 'a')) << "cut inside a run";
  // 49 letters and CR LF make 51 bytes, so a bound of 50 keeps the CR and loses the LF.
  EXPECT_EQ(Expand(std::string(49, 'a') + "\n", crlf), std::string(49, 'a') + "\r") << "cut inside a line end";
}

TEST_F(ExpandTest, PercentSignsInTheThreeModes) {
  // In the third row %x stops interpretation, so a, %r and \t pass as written until %X; then b and
  // the user name follow. A percent before a line end takes one byte as its code: the LF in one
  // row, in the other the CR, whose LF survives.
  Check({
            {"active %%", "100%%", "100%"},
            {"plain %%", "%x100%%", "100%%"},
            {"%x switches off", "100%xa%r\\t%Xb%r", "100a%r\\tbjoe"},
            {"blank is a code", "100% x", "100x"},
            {"percent ends an LF line", "a%\nb\n", "ab\n"},
            {"percent before CR LF", "a%\r\nb\r\n", "a\nb\n"},
            {"lone percent at the end", "a%", "a"},
            {"plain %X", "%xa%Xb%%", "ab%"},
            {"plain keeps CR after percent", "%x%\r\n", "%\r\n"},
        },
        joe);
}

TEST_F(ExpandTest, EscapesAndDecimalBytes) {
  // The number is decimal and its field is three characters wide, used up even when they are not
  // all digits: \065 is 65, the letter A, and \7xy gives 7 with xy gone. \-12 wraps to 256 - 12 =
  // 244, which is 0xf4.
  Check({
            {"letters", "\\a\\e\\f\\n\\r\\t\\\\", "\a\x1b\f\n\r\t\\"},
            {"decimal", "\\065\\034\\058", "A\":"},
            {"short number", "\\7xy", "\a"},
            {"no digits is NUL", "\\q12", "\0"s},
            {"\\000", "a\\000b", "a\0b"s},
            {"sign", "\\-12", "\xf4"},
            {"cut by the end", "\\6", "\x06"},
            {"lone backslash at the end", "a\\", "a"},
        },
        joe);
}

TEST_F(ExpandTest, FlagsWidthPaddingAndCase) {
  facts.tickCount = facts.startTicks + 3 * 86400000u;
  // Centring the 24 characters of the version in 30 leaves 3 blanks on both sides; joe in 6 leaves
  // an odd 3, of which 2 go left. A width above 255 is held there, so %300r gives 252 blanks and 3
  // letters.
  Check({
            {"left", "%-10r|", "joe       |"},
            {"zeros", "%+5fd", "00003"},
            {"centre", "[%|30v]", "[   Ro'd Uvovez Version 0.98   ]"},
            {"centre, too narrow", "%|9v", "Ro'd Uvovez Version 0.98"},
            {"centre, even width and odd length", "[%|6r]", "[  joe ]"},
            {"upper", "%*r", "JOE"},
            {"lower wins after upper", "%*&v", "ro'd uvovez version 0.98"},
            {"- then +", "%-+4m", "0007"},
            {"+ then - is no flag", "%+-4m", "4m"},
            {"empty value still padded", "%5Q|", "     |"},
            {"width held at 255", "%300r", std::string(252, ' ') + "joe"},
            {"input ends in the width", "a%12", "a"},
            {"input ends after a flag", "a%-", "a"},
        },
        joe);
  facts.maxResponse = 5;
  Check({{"cut in the padding", "%-10r", "joe  "}, {"cut before the value", "%10r", "     "}, {"cut centred", "%|9r", "   jo"}},
        joe);
}

TEST_F(ExpandTest, Conditionals) {
  // In an unquoted then-part a colon in first place is text, so in the trap row the then-part is
  // :b and the else-part x. With quotes, the one that closes the then-part also opens the
  // else-part: after "yes" the else-part is the colon, and no with its last quote is ordinary
  // text.
  Check({
            {"unknown name", "%?NOSUCH:a:b:", "b"},
            {"verbose", "%?VERBOSE:long:short:", "long"},
            {"names keep their case", "%?crlf:a:b:", "b"},
            {"empty then-part trap", "%?VERBOSE::b:x:", ":b"},
            {"quoted with colons", "%?VERBOSE:\"a:b\"c\"", "a:b"},
            {"quoted, colon between", "%?VERBOSE:\"yes\":\"no\"", "yesno\""},
            {"quoted empty then-part", "%?VERBOSE:\"\"e\"!", "!"},
            {"nested in a quoted part", "%?VERBOSE:\"<%?CRLF:x:y:>\"n\"", "<y>"},
            {"RAND0", "%?RAND0:a:b:", "b"},
            {"RAND100", "%?RAND100:a:b:", "a"},
            {"RAND alone", "%?RAND:a:b:", "b"},
            {"RANDOM", "%?RANDOM:a:b:", "b"},
            {"no colons at all", "%?VERBOSE", ""},
            {"a mode change stays", "%?VERBOSE:%xa:b:%r", "a%r"},
        },
        joe);
  Check({{"not verbose", "%?VERBOSE:long:short:", "short"},
         {"trap, else runs on", "%?VERBOSE::b:x:", "x"},
         {"colon between, else", "%?VERBOSE:\"yes\":\"no\"", ":no\""}},
        plain);
}

TEST_F(ExpandTest, RandomSequenceIsTheSameAtEveryStart) {
  // Expansion advances the random state held in facts, so setting it back to 1 must replay the
  // same four draws.
  std::string first = Expand("%?RAND50:1:0:%?RAND50:1:0:%?RAND50:1:0:%?RAND50:1:0:", joe);
  facts.randomState = 1;
  EXPECT_EQ(Expand("%?RAND50:1:0:%?RAND50:1:0:%?RAND50:1:0:%?RAND50:1:0:", joe), first);
}

TEST_F(ExpandTest, TimeValuesWithAFixedClock) {
  Check({{"just started", "%fd %fh %fm %fs %?FINGHOURS:y:n:", "0 0 0 0 n"}}, joe);
  // 3700 seconds are 1 hour, 1 minute and 40 seconds, less than a day, hence n for FINGDAYS. Taken
  // from the fixed 9:05:03 they give the program start of 8:03:23.
  facts.tickCount = facts.startTicks + 3700 * 1000;
  // %dy counts from zero, so 5 July, the 186th day of 2026, is 185; %dw counts Sunday as 1.
  Check({
            {"3,700 s later", "%fd %fh %fm %fs %?FINGHOURS:y:n: %?FINGDAYS:y:n:", "0 1 1 40 y n"},
            {"date", "%dm %m %Ds %Dl %dy %dw %Ms %Ml %y", "5 7 Sun Sunday 185 1 Jul July 2026"},
            {"clock", "%ch:%cm:%cs %+2cm %cd", "9:5:3 05 STD"},
            {"explicit now", "%acy %acDs", "2026 Sun"},
            {"program start", "%afch:%afcm:%afcs", "8:3:23"},
            {"bad letters are empty", "[%Dx%cq%ax%acq%tq]", "[]"},
        },
        joe);
  // 2 days, 5 hours, 7 minutes, 9 seconds and 11 ms of uptime; counted back from 5 July at 9:05:03
  // that is 3 July.
  facts.tickCount = 2 * 86400000u + 5 * 3600000u + 7 * 60000u + 9 * 1000u + 11;
  facts.startTicks = facts.tickCount;
  Check({{"since the system started", "%td %th %tm %ts %tu %?WINDAYS:y:n:", "2 5 7 9 11 y"},
         {"system start date", "%awdm %awMs", "3 Jul"}},
        joe);
  // The span since the program started is taken modulo 2^32 across the wrap.
  facts.startTicks = 0xFFFFFFFFu - 999;
  // The start lies 1000 ticks before the wrap, so 4000 after it makes 5000 ms: 5 seconds and 0
  // left over.
  facts.tickCount = 4000;
  Check({{"across the wrap", "%fs %fu", "5 0"}}, joe);
}

TEST_F(ExpandTest, RequestAndSystemValues) {
  facts.timerTicks = 42;
  facts.boot["shell"] = "progman.exe";
  Check({
            {"request", "[%e][%r][%?VERBOSE:v:-:]", "[/W joe][joe][v]"},
            {"others", "%i %h %l %wt %wv %wi %s %k", "192.0.2.7 here : 42 6.1 0 progman.exe None"},
            {"version", "%v", "Ro'd Uvovez Version 0.98"},
        },
        joe);
  Check({{"empty request", "[%e][%r]", "[][]"}}, plain);
}

// What one piece of work cost, run in a child process so that nothing else is counted.
struct PeakUse {
  long bytesRead = -1;  // through read(2) and the like
  long memoryKiB = -1;  // growth of the peak resident set
};

long ReadCharacters() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Peak memory does not fall again within a process, so measuring in the test process would hide
// work that stayed under an earlier peak. The child leaves by _exit, which keeps it from running
// the parent's exit handlers or flushing its buffered output again.
template <typename Work>
PeakUse InAChild(Work work) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    PeakUse use;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const long readBefore = ReadCharacters();
    work();
    use.bytesRead = ReadCharacters() - readBefore;
    ::getrusage(RUSAGE_SELF, &after);
    use.memoryKiB = after.ru_maxrss - before.ru_maxrss;
    (void)!::write(pipeFds[1], &use, sizeof use);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  PeakUse use;
  // The parent has closed its own write end by now, so a child that ends without writing gives end
  // of file here instead of blocking, and the result falls back to -1.
  if (::read(pipeFds[0], &use, sizeof use) != sizeof use) use = {};
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return use;
}

class IncludeTest : public ExpandTest {
 protected:
  std::string At(const char* name) const { return dir.PathOf(name); }
  testing::Sandbox dir;
};

TEST_F(IncludeTest, ActiveAndRawInclusionSaveTheMode) {
  dir.WriteFile("inc.txt", "%r\\t%X%%\n");
  Check({
            {"active", "<\\i" + At("inc.txt") + "!>%r", "<joe\t%\n>joe"},
            {"raw", "<\\u" + At("inc.txt") + "!>%r", "<%r\t%X%%\n>joe"},
            {"no escapes in plain mode", "%x<\\u" + At("inc.txt") + "!>", "<\\u" + At("inc.txt") + "!>"},
            {"missing file", "a\\i" + At("nope") + "!b", "ab"},
            {"name cut by the end", "a\\i" + At("inc.txt"), "a"},
            {"name too long", "a\\i" + std::string(200, 'n') + "!b", "ab"},
        },
        joe);
}

TEST_F(IncludeTest, SelfInclusionEndsAndEndlessFilesAreBounded) {
  dir.WriteFile("self.fng", "x\\i" + At("self.fng") + "!");
  FixedRequest request;
  ExpandFile(request, facts, At("self.fng"));
  // The file itself and each of the nested copies write one x, hence the one above the depth
  // limit.
  EXPECT_EQ(request.response, std::string(kMaxIncludeDepth + 1, 'x'));
  EXPECT_EQ(request.mode, ExpansionMode::kActive);

  // Three inclusions of itself at every level would be 3^16 of them.
  dir.WriteFile("fan.fng", "x\\i" + At("fan.fng") + "!\\i" + At("fan.fng") + "!\\i" + At("fan.fng") + "!");
  ExpandFile(request, facts, At("fan.fng"));
  EXPECT_EQ(request.response, std::string(kMaxIncludes + 1, 'x'));

  facts.maxResponse = 1000;
  ExpandFile(request, facts, At("none.fng"));
  EXPECT_EQ(request.response, "") << "a file that does not open gives an empty reply";
  EXPECT_EQ(Expand("\\u/dev/zero!", joe).size(), 1000u);
  // Much input for no output is cut off too: the text after it is never reached.
  dir.WriteFile("blank.txt", std::string(100000, '\r'));
  EXPECT_EQ(Expand("\\u" + At("blank.txt") + "!end", joe), "");
}

// Every byte read counts against the one bound, wherever the reader is in the language:
// a part that never ends can make an expansion neither hold nor read the whole file.
TEST_F(IncludeTest, UnendedPartsAreCutByTheReadBound) {
  struct Row {
    const char* name;
    std::string head;
  };
  const Row rows[] = {{"a condition's name", "%?A"},
                      {"a condition's then-part", "%?VERBOSE:x"},
                      {"a condition's else-part", "%?VERBOSE:\"x\"y"},
                      {"an inclusion's name", "\\i"}};
  facts.maxResponse = 4096;  // so at most 64 KiB may be read
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir.WriteFile("endless.fng", row.head);
    // 64 MiB without a terminator, as a sparse file.
    ASSERT_EQ(::truncate(At("endless.fng").c_str(), 64 << 20), 0);
    const PeakUse use = InAChild([&] {
      FixedRequest request;
      ExpandFile(request, facts, At("endless.fng"));
    });
    EXPECT_LT(use.bytesRead, 1 << 20);
    EXPECT_LT(use.memoryKiB, 8 << 10);
  }
}

// Takes pieces as a pipe would, and can refuse one as a pipe whose reader is gone does.
class PieceSink : public ReplySink {
 public:
  bool Write(std::string_view piece) override {
    ++writes;
    // writes is at least 1 here, so a refuseAt of 0 matches no call, and a refused call is counted
    // but adds nothing to taken.
    if (writes == refuseAt) return false;
    taken.append(piece);
    return true;
  }
  std::string taken;
  int writes = 0;
  int refuseAt = 0;  // the write refused; 0 for none
};

// A streamed reply is the daemon's reply, cut into pieces: whatever the piece size, the same
// bytes, the same bound, wherever a piece ends (inside a directive's field, a line end of
// the request, an inclusion, a conditional's branch).
TEST_F(IncludeTest, AStreamedReplyIsTheWholeReplyInPieces) {
  // The two files name each other, but inc2.txt takes inc.txt back raw, where an inclusion is just
  // text, so the chain ends there.
  dir.WriteFile("inc.txt", "<%r\\t%X%%>\\n\\i" + At("inc2.txt") + "!");
  dir.WriteFile("inc2.txt", "[%-10r|%?VERBOSE:\"v\\u" + At("inc.txt") + "!\"-\"]\r\n");
  struct Row {
    const char* name;
    std::string text;
    std::size_t bound;
  };
  // The 107 bytes end inside a field of the included file: 100 letters, joe, CR LF and then <j.
  // The 4 bytes of the last row are abc and CR.
  const Row rows[] = {
      {"text and directives", "a%r b%-8e|c\\065\\t%%\nline\r\nend%?CRLF:crlf:lf:", 1 << 20},
      {"inclusions and branches", "x\\i" + At("inc.txt") + "!y%?VERBOSE:\"%*r\\i" + At("inc2.txt") + "!\"n\"z", 1 << 20},
      {"cut by the bound", std::string(100, 'a') + "%r\n\\i" + At("inc.txt") + "!", 107},
      {"cut inside a line end", "abc\n", 4},
  };
  FixedRequest crlf = joe;
  crlf.lineEnd = "\r\n";
  for (const Row& row : rows) {
    facts.maxResponse = row.bound;
    dir.WriteFile("top.fng", row.text);
    ExpandFile(crlf, facts, At("top.fng"));
    const std::string whole = crlf.response;
    ASSERT_FALSE(whole.empty());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, Output::kPiece}) {
      SCOPED_TRACE(::testing::Message() << row.name << ", pieces of " << piece);
      PieceSink sink;
      EXPECT_EQ(ExpandFileTo(crlf, facts, At("top.fng"), sink, piece), StreamOutcome::kWritten);
      EXPECT_EQ(sink.taken, whole);
    }
  }
}

// A refused piece ends the expansion there: nothing more is made or offered, and the
// caller hears of it; a file that cannot be read offers nothing.
TEST_F(IncludeTest, ARefusedPieceEndsTheStream) {
  facts.maxResponse = 1 << 20;
  dir.WriteFile("top.fng", std::string(50, 'a') + "\\u/dev/zero!");
  PieceSink sink;
  // The text has no end of its own short of the 1 MiB bound, so a count of exactly 3 writes shows
  // that the refusal stopped it.
  sink.refuseAt = 3;
  EXPECT_EQ(ExpandFileTo(joe, facts, At("top.fng"), sink, 10), StreamOutcome::kNotTaken);
  EXPECT_EQ(sink.writes, 3);
  ASSERT_LT(sink.taken.size(), std::size_t{1} << 20);
  EXPECT_TRUE(sink.taken == std::string(50, 'a') + std::string(sink.taken.size() - 50, '\0')) << "what went before";
  PieceSink none;
  EXPECT_EQ(ExpandFileTo(joe, facts, At("none.fng"), none), StreamOutcome::kUnreadable);
  EXPECT_EQ(none.writes, 0);
}

// A large reply streamed costs about one piece of memory, not the reply's size.
TEST_F(IncludeTest, AStreamedReplyIsNeverHeldWhole) {
  class Counted : public ReplySink {
   public:
    bool Write(std::string_view piece) override {
      bytes += piece.size();
      return true;
    }
    std::size_t bytes = 0;
  };
  dir.WriteFile("large.fng", "");
  ASSERT_EQ(::truncate(At("large.fng").c_str(), 64 << 20), 0);
  facts.maxResponse = 128 << 20;
  const PeakUse use = InAChild([&] {
    Counted counted;
    const StreamOutcome outcome = ExpandFileTo(joe, facts, At("large.fng"), counted);
    // An expectation failing in the child would not reach the parent's result, so it exits without
    // reporting, and the -1 that follows fails the assertion below.
    if (outcome != StreamOutcome::kWritten || counted.bytes != std::size_t{64} << 20) ::_exit(1);
  });
  ASSERT_GE(use.memoryKiB, 0) << "the child wrote every byte";
  EXPECT_LT(use.memoryKiB, 8 << 10);
}

}  // namespace
}  // namespace uvovez::templates

namespace uvovez::templates {
namespace {

// The examples of the operators' guide must say what the interpreter does.
TEST(TemplatesGuide, EveryExampleExpandsAsShown) {
  std::ifstream file(UVOVEZ_DOCS_DIR "/TEMPLATES.md", std::ios::binary);
  ASSERT_TRUE(file) << "docs/TEMPLATES.md";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The groups are the request line, the optional crlf mark, the template and its output. The lazy
  // matches stop at the nearest closing fence, and the output block must follow its template
  // directly.
  const std::regex example("```template request=\"([^\"]*)\"( crlf)?\n([\\s\\S]*?)```\n```output\n([\\s\\S]*?)```");
  int examples = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), example), end; it != end; ++it, ++examples) {
    SCOPED_TRACE((*it)[3].str());
    testing::FixedFacts facts;
    facts.now = testing::kFifthOfJuly;
    facts.tickCount = facts.startTicks + 3700 * 1000;
    // The request as the daemon reads it; the output shows CR LF line ends as LF.
    const bool crlf = (*it)[2].matched;
    daemon::RequestContext request(daemon::ParseRequest((*it)[1].str() + (crlf ? "\r\n" : "\n")), "192.0.2.7");
    std::string expected = (*it)[4].str();
    if (crlf) expected = std::regex_replace(expected, std::regex("\n"), "\r\n");
    EXPECT_EQ(ExpandText(request, facts, (*it)[3].str()), expected);
  }
  // Guards against a pass with nothing checked, as when the guide's fences no longer fit the
  // pattern.
  EXPECT_GE(examples, 5);
}

}  // namespace
}  // namespace uvovez::templates
