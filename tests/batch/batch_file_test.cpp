/*
 * Checks how a batch file is cut into queries, and the helpers that save, view and write results.
 * The line tests go through one helper that writes bytes to a sandbox, reads them back with Next
 * until it gives nothing, and compares the result with CountLines. Pipes are tested apart, because
 * there an empty Next can mean that more is still to come, and Waiting tells that from the end.
 * The result tests cover text conversion, the size limit for viewing, the viewer's argument list,
 * file identity through links, and unbuffered output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "batch/results.h"
#include "platform/output_file.h"
#include "support/sandbox.h"

namespace uvovez::batch {
namespace {

using namespace std::string_literals;

// Besides returning the lines, this checks two rules for each input: numbers run from 1 without
// gaps, and CountLines, which opens the path on its own, agrees with what Next delivered. A blank
// or overlong line therefore counts in both.
std::vector<BatchLine> Lines(const testing::Sandbox& dir, const std::string& bytes) {
  dir.WriteFile("batch.txt", bytes);
  BatchFile file;
  EXPECT_EQ(file.Open(dir.PathOf("batch.txt")), BatchFile::OpenStatus::kOpen);
  std::vector<BatchLine> lines;
  while (auto line = file.Next()) lines.push_back(*line);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].number, static_cast<long>(i + 1));
  EXPECT_EQ(static_cast<long>(lines.size()), BatchFile::CountLines(dir.PathOf("batch.txt")));
  return lines;
}

TEST(BatchFile, LinesAreTheQueries) {
  testing::Sandbox dir;
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> queries;
  };
  // A byte-order mark is dropped at the start of the file but kept on the second line, where it is
  // part of the query. Its literals are split because the "a" or "b" that follows would be read as
  // another digit of the hex escape. The row with a NUL needs the s suffix, or the string would
  // end there.
  const Row rows[] = {
      {"empty", "", {}},
      {"last line without LF", "a@h\nb@h", {"a@h", "b@h"}},
      {"blank line is an empty query", "a@h\n\nb@h\n", {"a@h", "", "b@h"}},
      {"CR LF", "a@h\r\nb@h\r\n", {"a@h", "b@h"}},
      {"cut at the first CR or NUL", "a@h\rjunk\nb@h\0junk\n"s, {"a@h", "b@h"}},
      {"a lone LF", "\n", {""}},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "a@h\n\xEF\xBB\xBF" "b@h\n", {"a@h", "\xEF\xBB\xBF" "b@h"}},
      {"only the mark", "\xEF\xBB\xBF", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> queries;
    for (const BatchLine& line : Lines(dir, row.bytes)) {
      EXPECT_FALSE(line.tooLong);
      queries.push_back(line.query);
    }
    EXPECT_EQ(queries, row.queries);
  }
}

// A line too long for a query is marked, not cut into one that names another host, and
// its rest is not taken for the next line.
TEST(BatchFile, LinesTooLongAreMarkedWhole) {
  testing::Sandbox dir;
  const std::string fits(kMaxLine, 'f');
  const std::string huge = std::string(1 << 20, 'u') + "@other.example";
  // The four lines test both sides of the limit: exactly kMaxLine characters fit, and one more is
  // too long. The third, over a million characters, ends in a host name that must not surface as a
  // query, and the fourth shows that reading resumes after its LF.
  const auto lines = Lines(dir, fits + "\n" + fits + "x\n" + huge + "\r\nnext@h\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FALSE(lines[0].tooLong);
  EXPECT_EQ(lines[0].query, fits);
  EXPECT_TRUE(lines[1].tooLong);
  EXPECT_TRUE(lines[2].tooLong);
  EXPECT_LE(lines[2].query.size(), kMaxLine) << "no more of a long line is held";
  EXPECT_EQ(lines[3].query, "next@h");
}

TEST(BatchFile, OpensForReadingOnlyAndRefusesWhatIsNoFile) {
  testing::Sandbox dir;
  dir.WriteFile("ro.txt", "a@h\n");
  // With mode 0444 an ordinary user cannot open the file for writing, so an Open that asked for
  // more than reading would fail here.
  ASSERT_EQ(::chmod(dir.PathOf("ro.txt").c_str(), 0444), 0);
  BatchFile file;
  EXPECT_EQ(file.Open(dir.PathOf("ro.txt")), BatchFile::OpenStatus::kOpen);
  EXPECT_EQ(file.Open(dir.PathOf("missing.txt")), BatchFile::OpenStatus::kFailed);
  // Linux lets a directory be opened for reading, so a successful open call alone does not prove
  // that there is a file to read.
  EXPECT_EQ(file.Open(dir.Path()), BatchFile::OpenStatus::kFailed);
  EXPECT_EQ(BatchFile::CountLines(dir.PathOf("missing.txt")), -1);
  // UTF-16 text holds no line a query could be made of, in either byte order.
  for (const std::string& mark : {"\xFF\xFE"s, "\xFE\xFF"s}) {
    // The body is the same after both marks, so the answer depends on the first two bytes. In a
    // regular file they are seen at Open, unlike in a pipe, where Next finds them.
    dir.WriteFile("wide.txt", mark + "a\0@\0h\0\n\0"s);
    EXPECT_EQ(file.Open(dir.PathOf("wide.txt")), BatchFile::OpenStatus::kUtf16);
  }
}

// A pipe is read as its writer goes on, once: no line is counted from it beforehand (that
// would leave nothing for the run), a line whose rest has not come waits whole, and UTF-16
// text seen in its first bytes ends it.
TEST(BatchFile, PipesAreReadOnceAsTheyCome) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // Opening this path gives a second reader of the same pipe, so the batch file is read by name as
  // a user would pass it, while the test keeps its own end.
  const std::string path = "/proc/self/fd/" + std::to_string(pipe[0]);
  EXPECT_EQ(BatchFile::CountLines(path), -1) << "a pipe is not counted";
  BatchFile file;
  ASSERT_EQ(file.Open(path), BatchFile::OpenStatus::kOpen);
  // The pipe is empty but its write end is open, so this call must return at once. If it blocked,
  // the test would hang, as the bytes are written further down by the same thread.
  EXPECT_FALSE(file.Next());
  EXPECT_TRUE(file.Waiting());
  // Nine bytes: three of the mark, four of the first line with its LF, and "b@", the start of a
  // second line.
  ASSERT_EQ(::write(pipe[1], "\xEF\xBB\xBF" "a@h\nb@", 9), 9);
  auto line = file.Next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->query, "a@h");
  EXPECT_FALSE(file.Next()) << "b@ is no line yet";
  EXPECT_TRUE(file.Waiting());
  ASSERT_EQ(::write(pipe[1], "h\nc@h", 5), 5);
  ::close(pipe[1]);
  // The writer is closed by now, so the end of input completes "c@h" although no LF follows it.
  std::vector<std::string> rest;
  while ((line = file.Next())) rest.push_back(line->query);
  EXPECT_FALSE(file.Waiting());
  EXPECT_EQ(rest, (std::vector<std::string>{"b@h", "c@h"}));
  ::close(pipe[0]);

  ASSERT_EQ(::pipe(pipe), 0);
  // The length is given as 6 because the text holds NULs, at which a string function would stop.
  ASSERT_EQ(::write(pipe[1], "\xFF\xFEx\0\n\0", 6), 6);
  // The same object is opened again after a finished pipe, so Open must clear the state left by
  // the first. It reports kOpen even though UTF-16 bytes are waiting, and the verdict comes with
  // the first Next.
  ASSERT_EQ(file.Open("/proc/self/fd/" + std::to_string(pipe[0])), BatchFile::OpenStatus::kOpen);
  EXPECT_FALSE(file.Next());
  EXPECT_TRUE(file.Utf16());
  ::close(pipe[0]);
  ::close(pipe[1]);
}

TEST(ResultFiles, SavedTextViewingAndTheViewerCommand) {
  // A CR turns into a space and an LF into CR LF, each on its own. So "ab\r\ncd" gains a space
  // before the line end instead of passing through unchanged.
  EXPECT_EQ(SavedText("ab\r\ncd"), "ab \r\ncd");
  EXPECT_EQ(SavedText("a\nb\rc"), "a\r\nb c");
  testing::Sandbox dir;
  ASSERT_TRUE(SaveText(dir.PathOf("saved.txt"), ""));
  EXPECT_EQ(dir.ReadFile("saved.txt"), "") << "an empty view makes an empty file";

  dir.WriteFile("limit.txt", std::string(kMaxViewBytes, 'v'));
  dir.WriteFile("over.txt", std::string(kMaxViewBytes + 1, 'v'));
  dir.WriteFile("empty.txt", "");
  // The limit is inclusive: 32767 bytes are shown whole, and one byte more is refused rather than
  // cut.
  EXPECT_EQ(LoadForViewing(dir.PathOf("limit.txt")).value_or("").size(), 32767u);
  EXPECT_FALSE(LoadForViewing(dir.PathOf("over.txt")));
  EXPECT_FALSE(LoadForViewing(dir.PathOf("empty.txt")));
  EXPECT_FALSE(LoadForViewing(dir.PathOf("missing.txt")));
  EXPECT_FALSE(LoadForViewing(""));
  dir.WriteFile("nul.txt", "shown\0hidden"s);
  EXPECT_EQ(LoadForViewing(dir.PathOf("nul.txt")), "shown") << "the view stops at a NUL, as the result view does";

  // Spaces, quotes, a semicolon and a tilde would all mean something to a shell. The name must
  // come out as one unchanged element of the argument list.
  const std::string name = "/tmp/my \"results\"; rm -rf ~.txt";
  struct Row {
    const char* viewer;
    std::vector<std::string> argv;
  };
  // "write" is replaced by xdg-open, double quotes keep a path with spaces together, and outer
  // spaces are dropped. An empty viewer gives an empty list, without even the file name.
  const Row rows[] = {
      {"write", {"xdg-open", name}},
      {"less -R", {"less", "-R", name}},
      {"\"/opt/My Viewer/view\" --new", {"/opt/My Viewer/view", "--new", name}},
      {"  mousepad  ", {"mousepad", name}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.viewer);
    EXPECT_EQ(ViewerCommand(row.viewer, name), row.argv);
  }
  EXPECT_EQ(ViewerCommand("less -R", ""), (std::vector<std::string>{"less", "-R"})) << "no file yet: no argument";
}

TEST(ResultFiles, SameFileThroughLinks) {
  testing::Sandbox dir;
  dir.WriteFile("in.txt", "a@h\n");
  ASSERT_EQ(::symlink(dir.PathOf("in.txt").c_str(), dir.PathOf("soft.txt").c_str()), 0);
  // A hard link has a path of its own that resolves to nothing else, so neither comparing names
  // nor following symbolic links would find the match.
  ASSERT_EQ(::link(dir.PathOf("in.txt").c_str(), dir.PathOf("hard.txt").c_str()), 0);
  // This file has the same bytes as in.txt, so a comparison by content would wrongly call them one
  // file.
  dir.WriteFile("other.txt", "a@h\n");
  EXPECT_TRUE(SameFile(dir.PathOf("in.txt"), dir.PathOf("in.txt")));
  EXPECT_TRUE(SameFile(dir.PathOf("in.txt"), dir.PathOf("soft.txt")));
  EXPECT_TRUE(SameFile(dir.PathOf("in.txt"), dir.PathOf("hard.txt")));
  EXPECT_FALSE(SameFile(dir.PathOf("in.txt"), dir.PathOf("other.txt")));
  EXPECT_FALSE(SameFile(dir.PathOf("in.txt"), dir.PathOf("new.txt"))) << "an output not made yet";
}

TEST(ResultFiles, OutputBlocksAreWrittenWhole) {
  testing::Sandbox dir;
  platform::OutputFile file;
  ASSERT_TRUE(file.Create(dir.PathOf("out.txt")));
  ASSERT_TRUE(file.Write(OutputBlock("block\0with NUL"s)));
  // The file is read while still open for writing, so the block must have reached the system by
  // the time Write returns. The NUL stays, and OutputBlock adds the closing CR LF.
  EXPECT_EQ(dir.ReadFile("out.txt"), "block\0with NUL\r\n"s) << "nothing is held back";
  file.Close();
  EXPECT_FALSE(file.Write("x"));
  EXPECT_FALSE(file.Create(dir.PathOf("no/such/dir/out.txt")));
}

}  // namespace
}  // namespace uvovez::batch
