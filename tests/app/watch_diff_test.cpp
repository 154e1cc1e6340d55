// The watch's line diff: hunks as `diff -u` writes them, and a bound that still gives a
// diff which turns the old text into the new.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/line_diff.h"

namespace uvovez::app {
namespace {

std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

std::string Replaced(std::string text, const std::string& line, const std::string& with) {
  text.replace(text.find("\n" + line + "\n") + 1, line.size(), with);
  return text;
}

// The hunks without the two header lines.
std::string Hunks(const std::string& oldText, const std::string& newText) {
  const std::string text = DiffText(UnifiedDiff(oldText, newText, "old", "new"));
  return text.empty() ? text : text.substr(text.find("@@"));
}

TEST(LineDiffTest, HunksAsDiffWritesThem) {
  const std::string fifteen = Numbered(1, 15);
  struct Case {
    const char* name;
    std::string oldText, newText, hunks;
  } cases[] = {
      {"equal texts give no diff", fifteen, fifteen, ""},
      {"changes six lines apart share a hunk", fifteen, Replaced(Replaced(fifteen, "2", "X"), "9", "Y"),
       "@@ -1,12 +1,12 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+Y\n 10\n 11\n 12\n"},
      {"changes seven lines apart do not", fifteen, Replaced(Replaced(fifteen, "2", "X"), "10", "Y"),
       "@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n 5\n@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+Y\n 11\n 12\n 13\n"},
      {"from nothing", "", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"to nothing", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"a range of one line has no count", "a\n", "b\n", "@@ -1 +1 @@\n-a\n+b\n"},
      {"an added line names the line before it", Numbered(1, 8), Replaced(Numbered(1, 8), "8", "8\nnew"),
       "@@ -6,3 +6,4 @@\n 6\n 7\n 8\n+new\n"},
      {"every line changed", "a\nb\nc\n", "x\ny\nz\n", "@@ -1,3 +1,3 @@\n-a\n-b\n-c\n+x\n+y\n+z\n"},
      {"a last line without its LF", "a\nb", "a\nc", "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
                                                      "\\ No newline at end of file\n"},
      {"an LF added to the last line", "a", "a\n", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"a line moved", "a\nb\nc\nd\n", "b\nc\nd\na\n", "@@ -1,4 +1,4 @@\n-a\n b\n c\n d\n+a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hunks(c.oldText, c.newText), c.hunks);
  }
}

TEST(LineDiffTest, HeadersCarryTheLabels) {
  const std::vector<DiffLine> diff = UnifiedDiff("a\n", "b\n", "joe@host (then)", "joe@host (now)");
  ASSERT_GE(diff.size(), 2u);
  EXPECT_EQ(diff[0].text, "--- joe@host (then)");
  EXPECT_EQ(diff[0].kind, DiffLine::Kind::kOldHeader);
  EXPECT_EQ(diff[1].text, "+++ joe@host (now)");
  EXPECT_EQ(diff[2].kind, DiffLine::Kind::kHunk);
  EXPECT_EQ(diff[3].kind, DiffLine::Kind::kRemoved);
  EXPECT_EQ(diff[4].kind, DiffLine::Kind::kAdded);
}

// Applies a diff's hunks to the old text, checking each context and removed line on the way.
std::string Apply(const std::string& oldText, const std::vector<DiffLine>& diff) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < oldText.size();) {
    const std::size_t end = oldText.find('\n', start);
    lines.push_back(oldText.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  std::size_t next = 0;  // the first old line not yet copied
  for (const DiffLine& line : diff) {
    const std::string body = line.text.substr(1);
    switch (line.kind) {
      case DiffLine::Kind::kOldHeader:
      case DiffLine::Kind::kNewHeader:
      case DiffLine::Kind::kNoNewline: break;
      case DiffLine::Kind::kHunk: {
        std::size_t first = std::stoul(line.text.substr(4));
        if (line.text.find(",0 +") == std::string::npos && first > 0) --first;
        EXPECT_GE(first, next) << line.text;
        while (next < first) out += lines.at(next++) + "\n";
        break;
      }
      case DiffLine::Kind::kContext: EXPECT_EQ(lines.at(next), body); out += lines.at(next++) + "\n"; break;
      case DiffLine::Kind::kRemoved: EXPECT_EQ(lines.at(next++), body); break;
      case DiffLine::Kind::kAdded: out += body + "\n"; break;
    }
  }
  while (next < lines.size()) out += lines[next++] + "\n";
  return out;
}

std::size_t ChangedLines(const std::vector<DiffLine>& diff) {
  std::size_t changed = 0;
  for (const DiffLine& line : diff) {
    changed += line.kind == DiffLine::Kind::kRemoved || line.kind == DiffLine::Kind::kAdded;
  }
  return changed;
}

TEST(LineDiffTest, ScatteredEditsOfALongReplyApplyAndAreFew) {
  std::mt19937 random(7);
  std::string oldText, newText;
  int edits = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    oldText += line;
    switch (random() % 100) {
      case 0: newText += "changed " + line; edits += 2; break;
      case 1: edits += 1; break;
      case 2: newText += line + "inserted\n"; edits += 1; break;
      default: newText += line;
    }
  }
  const std::vector<DiffLine> diff = UnifiedDiff(oldText, newText, "old", "new");
  EXPECT_EQ(Apply(oldText, diff), newText);
  // The fewest edits are found, not a bigger diff that also works.
  EXPECT_EQ(ChangedLines(diff), static_cast<std::size_t>(edits));
}

// A reply as large as MAXREPLY allows (4 MiB by default) whose every line changed, and one
// whose shifted repetitions give the search the most to try: both end (an unbounded search
// runs past the test's time-out by hours) with a diff that works.
TEST(LineDiffTest, ReplyOfMaxReplySizeIsBounded) {
  std::string distinctOld, distinctNew, repeatOld, repeatNew;
  while (distinctOld.size() < 4'194'304) {
    const std::string n = std::to_string(distinctOld.size());
    distinctOld += "old " + n + "\n";
    distinctNew += "new " + n + "\n";
  }
  for (int i = 0; repeatOld.size() < 4'194'304; ++i) {
    repeatOld += i % 3 == 0 ? "a\n" : "b\n";
    repeatNew += i % 5 == 0 ? "a\n" : "b\n";
  }
  for (const auto& [oldText, newText] : {std::pair{&distinctOld, &distinctNew}, std::pair{&repeatOld, &repeatNew}}) {
    EXPECT_EQ(Apply(*oldText, UnifiedDiff(*oldText, *newText, "old", "new")), *newText);
  }
}

}  // namespace
}  // namespace uvovez::app
