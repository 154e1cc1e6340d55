/*
 * Runs uvovez-cli batch as a child process and judges it by its exit status, its error text, the
 * output file and the connections that a local finger peer accepted. Each test writes a batch file
 * into a sandbox, sets the fixture's hooks and limits where needed, and then calls Run. The hooks
 * stay set between runs, so tests that go on after using them reset them. Statuses seen here are 0
 * for a run with all queries answered, 1 for files or limits that prevent a run, 2 for usage
 * errors, 3 for failed queries and 130 for a stopped run. The progress line's layout is tested
 * directly, without a child.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cli/cli_fixture.h"
#include "cli/progress.h"
#include "support/finger_peer.h"

namespace uvovez::cli {
namespace {

using testing::FingerPeer;
using testing::PeerScript;
using namespace testing_support;

// Builds both sides of a comparison: the line that goes into the batch file and the block expected
// for it in the output.
class BatchCliTest : public FingerCliTest {
 protected:
  // The result ends in LF, ready to be joined into a file. Where a test needs the bare query for
  // Block, it cuts off that last character.
  std::string Line(const std::string& user, const FingerPeer& peer) const {
    return user + "@127.0.0.1:" + std::to_string(peer.Port()) + "\n";
  }
  static std::string Block(const std::string& query, const std::string& reply) {
    return std::string(50, '-') + "\r\n" + query + "\r\n" + std::string(50, '-') + "\r\n" + reply + "\r\n";
  }
  uvovez::testing::Sandbox files;
};

// The desktop program's run, headless: the same file, progress and failures on standard
// error, each with its line of the batch file; "Process Complete", and 3 for the line that
// failed.
TEST_F(BatchCliTest, RunsTheFileIntoTheOutput) {
  FingerPeer peer({"hi"});
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=1\nSTAGGER=0\n");
  // At 300 characters the line is over the limit of 254, and it stands between two good ones to
  // show that the run carries on past it.
  const std::string tooLong(300, 'u');
  files.WriteFile("in.txt", Line("joe", peer) + tooLong + "\n" + Line("bob", peer));
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch");
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""),
            Block(Line("joe", peer).substr(0, Line("joe", peer).size() - 1), "hi") +
                Block(Line("bob", peer).substr(0, Line("bob", peer).size() - 1), "hi") + "\r\nProcess Complete\r\n");
  // The message shows the long query shortened to 40 characters, 37 of its own and three dots. The
  // LF in front of the expected text makes sure that the message starts on a line of its own.
  EXPECT_NE(outcome.err.find("\nuvovez-cli batch: line 2: " + std::string(37, 'u') +
                             "...: query too long: at most 254 characters\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("uvovez-cli batch: 1 of 3 queries failed\n")) << outcome.err;
  // The overlong line is counted as failed but never as started, so completed and failed add up to
  // the lines of the file: 2 + 1 = 3.
  EXPECT_NE(outcome.err.find("batch: 2 started, 2 completed, 1 failed, of 3 lines\n"), std::string::npos) << outcome.err;
  EXPECT_EQ(peer.Accepted(), 2) << "the long line was not run";
}

TEST_F(BatchCliTest, OnATerminalProgressIsOneLiveLine) {
  FingerPeer peer({"hi"});
  files.WriteFile("in.txt", Line("joe", peer));
  errorsToTerminal = true;
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, true, "batch");
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  // The one query is done, so all 30 cells of the bar are filled. The CR in front returns to the
  // start of the row, which lets each update replace the one before.
  EXPECT_NE(outcome.out.find("\r[##############################] 1 started, 1 completed, 0 failed, of 1 lines"),
            std::string::npos)
      << outcome.out;
}

TEST_F(BatchCliTest, InterruptAbortsTheRunAndSaysSoInTheFile) {
  FingerPeer silent({"", PeerScript::End::Silent});
  files.WriteFile("in.txt", Line("a", silent) + Line("b", silent));
  duringRun = [&](pid_t child) {
    // The signal waits for a first connection, so it reaches a run that is already waiting for a
    // reply and not a program still starting up.
    if (silent.Accepted() > 0) ::kill(child, SIGINT);
  };
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch");
  // 130 is the shell's usual number for an end by SIGINT, 128 + 2.
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "\r\nProcess Aborted!\r\n");
}

TEST_F(BatchCliTest, FilesThatCannotBeUsedAndUsageErrors) {
  files.WriteFile("in.txt", "");
  files.WriteFile("queries.txt", "joe@127.0.0.1:1\n");
  ASSERT_EQ(::symlink(files.PathOf("queries.txt").c_str(), files.PathOf("soft.txt").c_str()), 0);
  ASSERT_EQ(::link(files.PathOf("queries.txt").c_str(), files.PathOf("hard.txt").c_str()), 0);
  // Ten bytes: the big-endian mark and four characters of two bytes each. The length is passed
  // because the third byte is already a NUL.
  files.WriteFile("wide.txt", std::string("\xFE\xFF\0j\0o\0e\0\n", 10));
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string problem;
  };
  // The first three rows name one file twice: by the same path, through a symbolic link and
  // through a hard link. /dev/full can be opened but refuses each write, and the row fails even
  // with an empty batch file because the closing words are still written.
  const Row rows[] = {
      {{files.PathOf("queries.txt"), files.PathOf("queries.txt")}, 1, "uvovez-cli batch: input and output are the same file\n"},
      {{files.PathOf("queries.txt"), files.PathOf("soft.txt")}, 1, "uvovez-cli batch: input and output are the same file\n"},
      {{files.PathOf("hard.txt"), files.PathOf("queries.txt")}, 1, "uvovez-cli batch: input and output are the same file\n"},
      {{files.PathOf("wide.txt"), files.PathOf("out.txt")}, 1,
       "wide.txt: the batch file is UTF-16 text; save it as UTF-8 and run it again\n"},
      {{files.PathOf("none.txt"), files.PathOf("out.txt")}, 1,
       "uvovez-cli batch: cannot open " + files.PathOf("none.txt") + ": No such file or directory\n"},
      {{files.Path(), files.PathOf("out.txt")}, 1,
       "uvovez-cli batch: cannot open " + files.Path() + ": Is a directory\n"},
      {{files.PathOf("in.txt"), files.PathOf("no/dir/out.txt")}, 1,
       "uvovez-cli batch: cannot create " + files.PathOf("no/dir/out.txt") + ": No such file or directory\n"},
      {{files.PathOf("in.txt"), "/dev/full"}, 1, "uvovez-cli batch: cannot write /dev/full: No space left on device\n"},
      {{files.PathOf("in.txt")}, 2, "wants an INPUT and an OUTPUT file"},
      {{"-x", files.PathOf("in.txt"), files.PathOf("out.txt")}, 2, "unknown option -x"},
  };
  for (const Row& row : rows) {
    const Outcome outcome = Run(row.args, false, "batch");
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_NE(outcome.err.find(row.problem), std::string::npos) << outcome.err;
  }
  // The refusal has to come before the output is created, since creating it would empty the very
  // file that holds the queries.
  EXPECT_EQ(files.ReadFile("queries.txt").value_or(""), "joe@127.0.0.1:1\n") << "the batch file was written over";
  // Three rows pair this output with an input that is UTF-16, missing or a directory, so the input
  // must be checked before the output is made.
  EXPECT_FALSE(files.Exists("out.txt")) << "made for a file that cannot be run";
  EXPECT_EQ(Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch").status, 0);
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "\r\nProcess Complete\r\n") << "an empty file";
}

// A batch file that can be read only once (standard input, a pipe, a FIFO whose writer
// comes late) is read once, as it comes: every query runs, and "-" is standard input or
// standard output. A line count is given only where the file can be counted beforehand.
TEST_F(BatchCliTest, InputThatCanBeReadOnlyOnce) {
  FingerPeer peer({"hi"});
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nSTAGGER=0\n");
  const std::string queries = Line("a", peer) + Line("b", peer);
  const std::string blocks = Block(Line("a", peer).substr(0, Line("a", peer).size() - 1), "hi") +
                             Block(Line("b", peer).substr(0, Line("b", peer).size() - 1), "hi");
  ASSERT_EQ(::mkfifo(files.PathOf("fifo").c_str(), 0600), 0);
  struct Row {
    const char* name;
    std::string input;
    std::string output;
    bool throughStandardInput;
  };
  // The third row sends the blocks to standard output, so they are later taken from outcome.out.
  // The last row leaves standard input alone and uses the FIFO, which has no writer yet when the
  // program starts.
  const Row rows[] = {
      {"- reads standard input", "-", files.PathOf("out.txt"), true},
      {"/dev/stdin, a pipe", "/dev/stdin", files.PathOf("out.txt"), true},
      {"- writes standard output", "-", "-", true},
      {"a FIFO whose writer comes a moment later", files.PathOf("fifo"), files.PathOf("out.txt"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)::unlink(files.PathOf("out.txt").c_str());
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    // The child closes both of its copies of the pipe after dup2. If it kept the write end, it
    // would hold its own input open and never see the end of it.
    inChild = [&] {
      if (row.throughStandardInput) ::dup2(feed[0], STDIN_FILENO);
      ::close(feed[0]);
      ::close(feed[1]);
    };
    pid_t writer = -1;
    if (!row.throughStandardInput) {
      // The writer has to be a process of its own, started before Run, because the test itself is
      // busy in Run until the program ends.
      writer = ::fork();
      if (writer == 0) {
        ::usleep(300000);
        // Not waiting for ever for a reader that has gone: a few seconds at most.
        for (int tries = 0; tries < 500; ++tries, ::usleep(10000)) {
          // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody reads it. The
          // loop then tries again every 10 ms, up to 500 times, which makes about five seconds.
          const int fifo = ::open(files.PathOf("fifo").c_str(), O_WRONLY | O_NONBLOCK);
          if (fifo < 0) continue;
          (void)!::write(fifo, queries.data(), queries.size());
          ::_exit(0);
        }
        ::_exit(1);
      }
    } else {
      // More than a pipe holds at once would not matter either: it is read as it comes.
      ASSERT_EQ(::write(feed[1], queries.data(), queries.size()), static_cast<ssize_t>(queries.size()));
    }
    ::close(feed[1]);
    // The test's write end is closed before this call, so the program reaches the end of input
    // after the queued lines. Left open, it would keep the run waiting for more.
    const Outcome outcome = Run({row.input, row.output}, false, "batch");
    ::close(feed[0]);
    // The kill matters when the program never opened the FIFO and the writer is still trying. An
    // exited writer keeps its process number until waitpid, so the signal cannot hit another
    // process.
    if (writer > 0) {
      ::kill(writer, SIGKILL);
      ::waitpid(writer, nullptr, 0);
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string written = row.output == "-" ? outcome.out : files.ReadFile("out.txt").value_or("");
    EXPECT_EQ(written, blocks + "\r\nProcess Complete\r\n");
    // The line ends right after "failed", with no "of 2 lines": none of these inputs can be
    // counted before the run.
    EXPECT_NE(outcome.err.find("batch: 2 started, 2 completed, 0 failed\n"), std::string::npos) << outcome.err;
  }
  // The hook refers to feed and row, which are gone once the loop ends, so it must not be called
  // after this point.
  inChild = nullptr;
}

// Every query is answered (0), some are not (3, and how many on standard error), the run
// is stopped by any of the signals that end a session (130, "Process Aborted!").
TEST_F(BatchCliTest, ExitStatusSaysWhetherEveryQueryWasAnswered) {
  FingerPeer peer({"hi"});
  FingerPeer silent({"", PeerScript::End::Silent});
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nSTAGGER=0\n");
  files.WriteFile("all.txt", Line("a", peer) + Line("b", peer));
  // The refused query stands in the middle, so the run has to go on to the third line after a
  // failure. Nothing is expected to listen on port 1 of the local host.
  files.WriteFile("some.txt", Line("a", peer) + "c@127.0.0.1:1\n" + Line("b", peer));
  EXPECT_EQ(Run({files.PathOf("all.txt"), files.PathOf("out.txt")}, false, "batch").status, 0);
  const Outcome some = Run({files.PathOf("some.txt"), files.PathOf("out.txt")}, false, "batch");
  EXPECT_EQ(some.status, 3);
  EXPECT_NE(some.err.find("uvovez-cli batch: line 2: c@127.0.0.1:1: connection refused\n"), std::string::npos)
      << some.err;
  EXPECT_TRUE(some.err.ends_with("uvovez-cli batch: 1 of 3 queries failed\n")) << some.err;
  files.WriteFile("silent.txt", Line("a", silent));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The peer's count goes on growing over the three rounds. Comparing with the count before this
    // run keeps an earlier connection from setting off the signal too soon.
    const int before = silent.Accepted();
    duringRun = [&](pid_t child) {
      if (silent.Accepted() > before) ::kill(child, signal);
    };
    const Outcome outcome = Run({files.PathOf("silent.txt"), files.PathOf("out.txt")}, false, "batch");
    // All three signals give 130, not the 128 + number a shell would report, which would be 143
    // for SIGTERM and 129 for SIGHUP.
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "\r\nProcess Aborted!\r\n");
  }
  duringRun = nullptr;
}

// Descriptors run short: never more requests at once than they allow, no query lost, and
// a limit too small for any run is said, not an abort.
TEST_F(BatchCliTest, FewDescriptorsMakeASlowerRunOrAClearError) {
  FingerPeer peer({"hi"}, 1024);  // hundreds connect at once
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=1024\nSTAGGER=0\n");
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += Line("u" + std::to_string(i), peer);
  files.WriteFile("in.txt", lines);
  // The settings allow 1024 requests at once but the process may open just 256 descriptors, so the
  // run has to stay below its own setting to finish all 2000 queries.
  descriptorLimit = 256;
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch");
  EXPECT_EQ(outcome.status, 0) << outcome.err.substr(0, 2000);
  EXPECT_NE(outcome.err.find("batch: 2000 started, 2000 completed, 0 failed, of 2000 lines\n"), std::string::npos)
      << outcome.err.substr(outcome.err.size() > 2000 ? outcome.err.size() - 2000 : 0);
  // An equal count shows that no query was dropped for want of a descriptor and that none was
  // connected twice.
  EXPECT_EQ(peer.Accepted(), 2000);
  for (const rlim_t tiny : {rlim_t{6}, rlim_t{9}}) {  // fewer, and the program cannot even be loaded
    SCOPED_TRACE(tiny);
    descriptorLimit = tiny;
    const Outcome refused = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch");
    // Both limits are below the 10 that the message asks for. Status 1 means that the program
    // noticed this itself and ended in order.
    EXPECT_EQ(refused.status, 1) << "ended by a signal, or ran";
    EXPECT_NE(refused.err.find("file descriptors may be open (ulimit -n); a run needs 10 at least"), std::string::npos)
        << refused.err;
  }
  descriptorLimit = 0;
}

// On a terminal: what a batch line holds cannot drive it (an escape shows as ^[), and the
// progress line fits its width.
TEST_F(BatchCliTest, OnATerminalQueriesCannotDriveItAndProgressFits) {
  // The query starts with the sequence that sets a terminal's window title: ESC, "]0;", the text
  // and BEL.
  files.WriteFile("in.txt", "\x1B]0;owned\x07@127.0.0.1:1\n");
  errorsToTerminal = true;
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, true, "batch");
  EXPECT_EQ(outcome.status, 3) << outcome.out;
  // The first ESC in the output must be the one that opens ESC [ K, the program's own command to
  // erase the rest of the row. The check after this one expects the query's ESC and BEL as ^[ and
  // ^G.
  EXPECT_EQ(outcome.out.find('\x1B'), outcome.out.find("\x1B[K")) << "an escape of the query reached the terminal";
  EXPECT_NE(outcome.out.find("uvovez-cli batch: line 1: ^[]0;owned^G@127.0.0.1:1: connection refused"),
            std::string::npos)
      << outcome.out;
}

TEST(ProgressLine, FitsTheTerminal) {
  const std::string counts = "1234 started, 1234 completed, 1234 failed, of 1234 lines";
  struct Row {
    int columns;
    double share;
    const char* begins;
  };
  // The counts take 56 characters, and a bar adds its cells plus two brackets and a space. At 120
  // columns the full 30 cells fit (89); at 80 the bar shrinks to 20 cells, which makes 79; at 60
  // only the text has room; at 30 it is cut to 29. A share of -1 drops the bar although 80 columns
  // would hold one.
  const Row rows[] = {
      {120, 0.5, "[###############...............] 1234"},
      {80, 0.5, "[##########..........] 1234"},  // the bar gives way first
      {60, 0.5, "1234 started"},               // then goes
      {30, 0.5, "1234 started, 1234 completed,"},  // then the text is cut
      {80, -1, "1234 started"},                // no total, no bar
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.columns);
    const std::string line = FittedLine(row.share, counts, row.columns);
    // The line stays at least one short of the width, because many terminals wrap once the last
    // column is filled, and a CR would then return to the wrong row.
    EXPECT_LT(static_cast<int>(line.size()), row.columns) << line;
    EXPECT_TRUE(line.starts_with(row.begins)) << line;
  }
}

}  // namespace
}  // namespace uvovez::cli
