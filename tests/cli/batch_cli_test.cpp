/*
 * Runs the batch command as a child process against finger peers on loopback, then checks its exit
 * status, its messages and the exact bytes of the output file. Each test writes in.txt and sets
 * any fixture state first, because Run reads that state when it starts the child. Run serves the
 * peers until the child ends, so out.txt is read only afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "cli/cli_fixture.h"
#include "support/finger_peer.h"

namespace uvovez::cli {
namespace {

using testing::FingerPeer;
using testing::PeerScript;
using namespace testing_support;

class BatchCliTest : public FingerCliTest {
 protected:
  // The newline is part of the result, so expected blocks must cut it off again.
  std::string Line(const std::string& user, const FingerPeer& peer) const {
    return user + "@127.0.0.1:" + std::to_string(peer.Port()) + "\n";
  }
  static std::string Block(const std::string& query, const std::string& reply) {
    return std::string(50, '-') + "\r\n" + query + "\r\n" + std::string(50, '-') + "\r\n" + reply + "\r\n";
  }
  uvovez::testing::Sandbox files;
};

// The desktop program's run, headless: the same file, progress and failures on standard
// error, exit 0 after "Process Complete".
TEST_F(BatchCliTest, RunsTheFileIntoTheOutput) {
  FingerPeer peer({"hi"});
  // The comparison below expects joe's block before bob's, hence one socket and no stagger.
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=1\nSTAGGER=0\n");
  // 300 characters exceed the limit of 254, so this line counts as failed but not as started, and
  // leaves no block.
  const std::string tooLong(300, 'u');
  files.WriteFile("in.txt", Line("joe", peer) + tooLong + "\n" + Line("bob", peer));
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""),
            Block(Line("joe", peer).substr(0, Line("joe", peer).size() - 1), "hi") +
                Block(Line("bob", peer).substr(0, Line("bob", peer).size() - 1), "hi") + "\r\nProcess Complete\r\n");
  EXPECT_NE(outcome.err.find("uuu...: query too long: at most 254 characters\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("batch: 2 started, 2 completed, 1 failed, of 3 lines\n"), std::string::npos) << outcome.err;
  EXPECT_EQ(peer.Accepted(), 2) << "the long line was not run";
}

TEST_F(BatchCliTest, OnATerminalProgressIsOneLiveLine) {
  FingerPeer peer({"hi"});
  files.WriteFile("in.txt", Line("joe", peer));
  // Works only with Run's terminal argument true; progress then arrives in outcome.out, not
  // outcome.err.
  errorsToTerminal = true;
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, true, "batch");
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_NE(outcome.out.find("\r[##############################] 1 started, 1 completed, 0 failed, of 1 lines"),
            std::string::npos)
      << outcome.out;
}

TEST_F(BatchCliTest, InterruptAbortsTheRunAndSaysSoInTheFile) {
  FingerPeer silent({"", PeerScript::End::Silent});
  files.WriteFile("in.txt", Line("a", silent) + Line("b", silent));
  // Called every few milliseconds, so the signal waits for a first connection and may be sent more
  // than once.
  duringRun = [&](pid_t child) {
    if (silent.Accepted() > 0) ::kill(child, SIGINT);
  };
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch");
  // 128 plus SIGINT's 2; a child killed by the signal itself would give -1.
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "\r\nProcess Aborted!\r\n");
}

TEST_F(BatchCliTest, FilesThatCannotBeUsedAndUsageErrors) {
  // Even with no queries the closing words are written, which is what fails on /dev/full.
  files.WriteFile("in.txt", "");
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* problem;
  };
  const Row rows[] = {
      {{files.PathOf("none.txt"), files.PathOf("out.txt")}, 1, "Error opening input file"},
      {{files.PathOf("in.txt"), files.PathOf("no/dir/out.txt")}, 1, "Error creating output file"},
      {{files.PathOf("in.txt"), "/dev/full"}, 1, "Error writing output file: No space left on device"},
      {{files.PathOf("in.txt")}, 2, "wants an INPUT and an OUTPUT file"},
      {{"-x", files.PathOf("in.txt"), files.PathOf("out.txt")}, 2, "unknown option -x"},
  };
  for (const Row& row : rows) {
    const Outcome outcome = Run(row.args, false, "batch");
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_NE(outcome.err.find(row.problem), std::string::npos) << outcome.err;
  }
  // The same empty input succeeds once the output is writable.
  EXPECT_EQ(Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch").status, 0);
  EXPECT_EQ(files.ReadFile("out.txt").value_or(""), "\r\nProcess Complete\r\n") << "an empty file";
}

}  // namespace
}  // namespace uvovez::cli
