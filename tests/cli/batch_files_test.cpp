// The files of uvovez-cli batch and dns when things go wrong: runs killed half-way, an
// output file on a disk that fills up, batch files of binary bytes and of 100,000 lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/dns_server.h"
#include "support/finger_peer.h"
#include "support/small_disk.h"

namespace uvovez::cli {
namespace {

using testing::FingerPeer;
using namespace testing_support;

const std::string kDashes = std::string(50, '-') + "\r\n";

std::string Block(const std::string& query, const std::string& reply) {
  return kDashes + query + "\r\n" + kDashes + reply + "\r\n";
}

// The queries of the blocks an output file holds, every one with this reply, and what
// follows them (the run's last words, or a piece of a block).
struct Blocks {
  std::vector<std::string> queries;
  std::string rest;
};

Blocks ReadBlocks(const std::string& out, const std::string& reply) {
  Blocks blocks;
  std::size_t at = 0;
  while (out.compare(at, kDashes.size(), kDashes) == 0) {
    const std::size_t end = out.find("\r\n", at + kDashes.size());
    if (end == std::string::npos) break;
    const std::string query = out.substr(at + kDashes.size(), end - at - kDashes.size());
    const std::string block = Block(query, reply);
    if (out.compare(at, block.size(), block) != 0) break;
    blocks.queries.push_back(query);
    at += block.size();
  }
  blocks.rest = out.substr(at);
  return blocks;
}

// The state letter of /proc/PID/stat ('T' once stopped), or 0.
char ProcessState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '\0' : stat[end + 2];
}

long FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

class BatchFilesTest : public FingerCliTest {
 protected:
  // A batch file of count queries, each at the peer.
  void WriteQueries(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += Query(i) + "\n";
    files.WriteFile("in.txt", lines);
  }
  std::string Query(int i) const { return "u" + std::to_string(i) + "@127.0.0.1:" + std::to_string(peer.Port()); }
  Outcome Batch() { return Run({files.PathOf("in.txt"), files.PathOf("out.txt")}, false, "batch"); }
  // SIGKILL once the file has grown past bytes, between two of the run's system calls: it
  // is stopped first. A SIGKILL that comes in the middle of a write of several pages ends
  // the write at a page boundary, which no program can prevent; what this shows is that
  // the run never leaves a block half written between its writes.
  void KillWhenLarger(const std::string& path, long bytes) {
    duringRun = [path, bytes, killed = false](pid_t child) mutable {
      if (killed || FileSize(path) <= bytes) return;
      killed = true;
      ::kill(child, SIGSTOP);
      for (int look = 0; look < 2000 && ProcessState(child) != 'T'; ++look) ::usleep(1000);
      ::kill(child, SIGKILL);
    };
  }

  void SetReply(std::string bytes) {
    reply = std::move(bytes);
    peer.SetScript({reply});
  }

  uvovez::testing::Sandbox files;
  // Blocks of several pages, so that a cut one would show.
  std::string reply = std::string(3000, 'r') + "\r\nend of reply";
  FingerPeer peer{{reply}, 1024};
};

// SIGKILL in the middle of a run: the batch file holds whole blocks, the DNS file whole
// lines in the order of the range, nothing cut at the end.
TEST_F(BatchFilesTest, KilledRunsLeaveWholeBlocksAndWholeLines) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=64\nSTAGGER=0\n");
  WriteQueries(20000);
  KillWhenLarger(files.PathOf("out.txt"), 1 << 20);
  Outcome outcome = Batch();
  EXPECT_EQ(outcome.status, -1) << "the run ended before it was killed";
  const std::string out = files.ReadFile("out.txt").value_or("");
  const Blocks blocks = ReadBlocks(out, reply);
  EXPECT_GT(blocks.queries.size(), 300u);
  EXPECT_EQ(blocks.rest.size(), 0u) << "a block was cut: " << blocks.rest.substr(0, 200);

  uvovez::testing::DnsServer dns("127.64.1.1 one.test\n127.64.200.9 two.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  KillWhenLarger(files.PathOf("names.txt"), 64 << 10);
  // A million addresses: the run cannot end before a test kept off the CPU for a while
  // sees the file grow.
  outcome = Run({"--server", dns.Address(), "--parallel", "16", "127.64.0.0/12", files.PathOf("names.txt")}, false, "dns");
  EXPECT_EQ(outcome.status, -1) << "the run ended before it was killed";
  const std::string names = files.ReadFile("names.txt").value_or("");
  std::size_t at = 0;
  int line = 0;
  for (; at < names.size(); ++line) {
    const std::string address = "127." + std::to_string(64 + line / 65536) + "." + std::to_string(line / 256 % 256) +
                                "." + std::to_string(line % 256) + ": ";
    const std::string name = line == 257 ? "one.test" : "Error 11001";
    const std::string whole = address + name + "\r\n";
    if (names.compare(at, whole.size(), whole) != 0) break;
    at += whole.size();
  }
  std::printf("killed: %zu whole blocks (%zu bytes), %d whole lines of the range (%zu bytes)\n", blocks.queries.size(),
              out.size(), line, names.size());
  EXPECT_GT(line, 1000);
  EXPECT_EQ(at, names.size()) << "line " << line << " is not whole: " << names.substr(at, 100);
}

// The output file on a disk that fills up: the run ends at once with the reason on
// standard error and status 1, never "Process Complete", and the file keeps whole blocks.
TEST_F(BatchFilesTest, AFullDiskEndsTheRunAndSaysWhy) {
  const uvovez::testing::SmallDisk disk(files.PathOf("disk"), 64 << 10);
  if (!disk.Problem().empty()) GTEST_SKIP() << "a full disk needs root here: " << disk.Problem();
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=8\nSTAGGER=0\n");
  WriteQueries(300);
  const Outcome outcome = Run({files.PathOf("in.txt"), files.PathOf("disk/out.txt")}, false, "batch");
  EXPECT_EQ(outcome.status, 1);
  const std::string full = "uvovez-cli batch: cannot write " + files.PathOf("disk/out.txt") + ": No space left on device\n";
  EXPECT_NE(outcome.err.find(full), std::string::npos)
      << outcome.err;
  const std::string out = files.ReadFile("disk/out.txt").value_or("");
  EXPECT_EQ(out.find("Process"), std::string::npos) << "the run had last words";
  const Blocks blocks = ReadBlocks(out, reply);
  EXPECT_GT(blocks.queries.size(), 5u);
  EXPECT_EQ(blocks.rest, "") << "a block was cut";
  EXPECT_LT(peer.Accepted(), 300) << "the run went on after the failure";
  std::printf("full disk of 64 KiB: %zu whole blocks kept (%zu bytes), %d of 300 queries asked\n", blocks.queries.size(),
              out.size(), peer.Accepted());
}

// Every line of a batch file is run or reported once, however the file is made: bytes of
// every value, or a hundred thousand lines.
TEST_F(BatchFilesTest, BinaryAndHugeBatchFilesAreRunLineByLine) {
  uvovez::testing::DnsServer dns("");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=64\nSTAGGER=0\nDNSSERVER=" + dns.Address() + "\n");
  SetReply("hi");
  // Random bytes of every value but digits (so no line can name an address), each line
  // ending at the peer; a CR or NUL cuts a line's query into a name that is looked up at
  // the private DNS server and not found.
  std::mt19937 random(14);
  std::string binary;
  int atThePeer = 0;
  int lines = 0;
  for (int line = 0; line < 400; ++line, ++lines) {
    std::string bytes(random() % 300, '\0');
    for (char& byte : bytes) {
      do {
        byte = static_cast<char>(random() % 256);
      } while (byte == '\n' || (byte >= '0' && byte <= '9'));
    }
    const std::string query = bytes + "@127.0.0.1:" + std::to_string(peer.Port());
    const std::size_t cut = query.find_first_of(std::string("\r\0", 2));
    atThePeer += cut == std::string::npos && query.size() <= 254;
    binary += query + "\n";
  }
  struct Row {
    const char* name;
    std::function<void()> write;
    int lines;
    int atThePeer;
  };
  const Row rows[] = {
      {"binary bytes", [&] { files.WriteFile("in.txt", binary); }, lines, atThePeer},
      {"100,000 lines", [&] { WriteQueries(100000); }, 100000, 100000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.write();
    const int before = peer.Accepted();
    files.WriteFile("out.txt", "");
    const Outcome outcome = Batch();
    // Lines that failed make the status 3.
    EXPECT_EQ(outcome.status, row.atThePeer == row.lines ? 0 : 3) << outcome.err.substr(0, 1000);
    EXPECT_EQ(peer.Accepted() - before, row.atThePeer);
    const std::string out = files.ReadFile("out.txt").value_or("");
    const Blocks blocks = ReadBlocks(out, reply);
    EXPECT_EQ(static_cast<int>(blocks.queries.size()), row.atThePeer);
    EXPECT_EQ(blocks.rest, "\r\nProcess Complete\r\n");
    // Every line is counted once: completed, or failed (too long, not found, refused).
    const std::size_t last = outcome.err.rfind("\nbatch: ") + 1;
    ASSERT_NE(last, 0u) << outcome.err.substr(0, 1000);
    long started = -1, completed = -1, failed = -1, of = -1;
    std::sscanf(outcome.err.c_str() + last, "batch: %ld started, %ld completed, %ld failed, of %ld lines", &started,
                &completed, &failed, &of);
    std::printf("%s: %ld lines, %ld completed, %ld failed, in %zu bytes of output\n", row.name, of, completed, failed,
                out.size());
    EXPECT_EQ(of, row.lines);
    EXPECT_EQ(completed, row.atThePeer);
    EXPECT_EQ(completed + failed, row.lines);
  }
}

}  // namespace
}  // namespace uvovez::cli
