// What --json writes, read back by a real JSON parser (python3's json module): every member
// of every kind of result, byte for byte, in the order the results came.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/child_process.h"
#include "support/dns_server.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"

namespace uvovez::cli {
namespace {

using testing::FingerPeer;
using testing::PeerScript;
using namespace testing_support;

// A record as the parser gave it: its members in order, each value written as null, true,
// false, i<number>, s<UTF-8 in hex>, or b<the bytes of a _base64 member in hex>.
using Record = std::vector<std::pair<std::string, std::string>>;

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}
std::string S(const std::string& text) { return "s" + Hex(text); }
std::string B(const std::string& bytes) { return "b" + Hex(bytes); }
std::string I(long long number) { return "i" + std::to_string(number); }

std::string Member(const Record& record, const std::string& key) {
  for (const auto& [name, value] : record) {
    if (name == key) return value;
  }
  return "<none>";
}
std::vector<std::string> Keys(const Record& record) {
  std::vector<std::string> keys;
  for (const auto& member : record) keys.push_back(member.first);
  return keys;
}

// Every line must be one whole object of ASCII text, its keys unique; the output ends with
// its last line's LF. Anything else fails the parse, and so the test.
constexpr const char* kReader = R"(
import base64, json, sys
data = open(sys.argv[1], "rb").read()
assert data == b"" or data.endswith(b"\n"), "output ends inside a line"
def unique(pairs):
    keys = [k for k, _ in pairs]
    assert len(keys) == len(set(keys)), "a key twice"
    return pairs
for line in data.split(b"\n")[:-1]:
    pairs = json.loads(line.decode("ascii"), object_pairs_hook=unique)
    out = []
    for k, v in pairs:
        if k.endswith("_base64"): out.append(k + "=b" + base64.b64decode(v, validate=True).hex())
        elif v is None: out.append(k + "=null")
        elif v is True or v is False: out.append(k + "=" + ("true" if v else "false"))
        elif isinstance(v, int): out.append(k + "=i" + str(v))
        elif isinstance(v, str): out.append(k + "=s" + v.encode("utf-8").hex())
        else: raise SystemExit("a member of another type: " + k)
    print(" ".join(out))
)";

class JsonTest : public FingerCliTest {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3 for its json module";
  }

  // The records of a run's standard output; a failure when any line is not one.
  std::vector<Record> Records(const std::string& output) {
    files.WriteFile("records.jsonl", output);
    const testing::ChildOutcome parsed =
        testing::RunChild({{"/usr/bin/python3", "-c", kReader, files.PathOf("records.jsonl")}, {}, {}}, 60000);
    EXPECT_EQ(parsed.status, 0) << parsed.err << "\nin:\n" << output;
    std::vector<Record> records;
    std::istringstream lines(parsed.out);
    for (std::string line; std::getline(lines, line);) {
      Record record;
      std::istringstream members(line);
      for (std::string member; members >> member;) {
        const std::size_t equals = member.find('=');
        record.emplace_back(member.substr(0, equals), member.substr(equals + 1));
      }
      records.push_back(std::move(record));
    }
    return records;
  }

  // The record of each query, by its query.
  std::map<std::string, Record> ByQuery(const std::vector<Record>& records) {
    std::map<std::string, Record> byQuery;
    for (const Record& record : records) byQuery[Member(record, "query")] = record;
    EXPECT_EQ(byQuery.size(), records.size()) << "one record a query";
    return byQuery;
  }

  uvovez::testing::Sandbox files;
};

// Each kind of result in one run, so each record also shows it holds its own query's
// facts, never a neighbour's: the members in the documented order, the reply as the bytes
// that came (CR LF kept, a NUL inside, base64 for bytes that are not UTF-8), failures in
// standard error's words, which says nothing of them itself.
TEST_F(JsonTest, FingerHasARecordForEveryKindOfResult) {
  testing::DnsServer dns("127.0.0.1 known.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDNSSERVER=" + dns.Address() + "\nMAXREPLY=64\n");
  FingerPeer whole({"Login: joe\r\nPlan: none\r\n"});
  FingerPeer withNul({std::string("a\0b\r\n", 5)});
  FingerPeer notUtf8({"caf\xe9 \xff\r\n"});
  FingerPeer tooMuch({std::string(100, 'x')});
  testing::BlackHole hole;
  int refusedPort = 0;
  const int refusing = testing::BindOnLoopback(SOCK_STREAM, refusedPort);
  ASSERT_GE(refusing, 0);
  const std::string tooLong = std::string(250, 'u') + "@known.test";
  const auto at = [](const char* user, int port) { return std::string(user) + "@127.0.0.1:" + std::to_string(port); };

  struct Row {
    std::string query;
    std::string host;
    int port;
    std::string address;  // the member's value
    bool ok;
    std::string error;
    std::string errorCode;
    std::string replyKey;
    std::string reply;
    bool truncated;
  };
  const std::string local = S("127.0.0.1");
  const Row rows[] = {
      {"joe@known.test:" + std::to_string(whole.Port()), "known.test", whole.Port(), local, true, "null", "null",
       "reply", S("Login: joe\r\nPlan: none\r\n"), false},
      {at("nul", withNul.Port()), "127.0.0.1", withNul.Port(), local, true, "null", "null", "reply",
       S(std::string("a\0b\r\n", 5)), false},
      {at("latin", notUtf8.Port()), "127.0.0.1", notUtf8.Port(), local, true, "null", "null", "reply_base64",
       B("caf\xe9 \xff\r\n"), false},
      {at("big", tooMuch.Port()), "127.0.0.1", tooMuch.Port(), local, false, S("reply truncated"), "null", "reply",
       S(std::string(64, 'x')), true},
      {at("no", refusedPort), "127.0.0.1", refusedPort, local, false, S("connection refused"), I(10061), "reply", S(""),
       false},
      {at("slow", hole.Port()), "127.0.0.1", hole.Port(), local, false, S("timed out"), I(4), "reply", S(""), false},
      {"joe@nowhere.test", "nowhere.test", 79, "null", false, S("unknown host"), I(11001), "reply", S(""), false},
      {tooLong, "known.test", 79, "null", false, S("query too long: at most 254 characters"), "null", "reply", S(""),
       false},
  };
  std::vector<std::string> args = {"--json", "-t", "1"};
  for (const Row& row : rows) args.push_back(row.query);
  const Outcome outcome = Run(args);
  ::close(refusing);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "") << "each failure is told in its record";

  const std::vector<Record> records = Records(outcome.out);
  ASSERT_EQ(records.size(), std::size(rows)) << outcome.out;
  std::map<std::string, Record> byQuery = ByQuery(records);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query.substr(0, 40));
    const Record& record = byQuery[S(row.query)];
    EXPECT_EQ(Keys(record), (std::vector<std::string>{"query", "host", "port", "address", "ok", "error", "error_code",
                                                      row.replyKey, "truncated", "ms"}));
    EXPECT_EQ(Member(record, "host"), S(row.host));
    EXPECT_EQ(Member(record, "port"), I(row.port));
    EXPECT_EQ(Member(record, "address"), row.address);
    EXPECT_EQ(Member(record, "ok"), row.ok ? "true" : "false");
    EXPECT_EQ(Member(record, "error"), row.error);
    EXPECT_EQ(Member(record, "error_code"), row.errorCode);
    EXPECT_EQ(Member(record, row.replyKey), row.reply);
    EXPECT_EQ(Member(record, "truncated"), row.truncated ? "true" : "false");
  }
  // A one-second time-out is four ticks of 250 ms at least.
  const std::string slowMs = Member(byQuery[S(rows[5].query)], "ms");
  ASSERT_TRUE(slowMs.starts_with("i")) << slowMs;
  EXPECT_GE(std::stoll(slowMs.substr(1)), 750);
  EXPECT_EQ(Member(byQuery[S(tooLong)], "ms"), I(0));
}

// The records come as the queries end, each the moment it is known: one a reader has while
// the run still waits for a slower query, though standard output is a file, not a terminal.
// A record that cannot be written makes the status 1.
TEST_F(JsonTest, FingerRecordsComeInTheOrderTheQueriesEnd) {
  FingerPeer silent({"held\r\n", PeerScript::End::Silent});
  FingerPeer fast({"quick\r\n"});
  const std::string slowQuery = "slow@127.0.0.1:" + std::to_string(silent.Port());
  const std::string fastQuery = "fast@127.0.0.1:" + std::to_string(fast.Port());
  outputPath = files.PathOf("out.jsonl");
  files.WriteFile("out.jsonl", "");
  // Held back to the end, both records would show at once.
  std::string firstSeen;
  duringRun = [&](pid_t) {
    const std::string now = files.ReadFile("out.jsonl").value_or("");
    if (firstSeen.empty() && now.find('\n') != std::string::npos) firstSeen = now;
  };
  Outcome outcome = Run({"--json", "-t", "3", slowQuery, fastQuery});
  duringRun = nullptr;
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_EQ(std::count(firstSeen.begin(), firstSeen.end(), '\n'), 1) << "the first record waited for the run:\n"
                                                                      << firstSeen;
  const std::vector<Record> records = Records(files.ReadFile("out.jsonl").value_or(""));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Member(records[0], "query"), S(fastQuery));
  EXPECT_EQ(Member(records[1], "query"), S(slowQuery));
  EXPECT_EQ(Member(records[1], "reply"), S("held\r\n")) << "what came before the time-out";
  EXPECT_EQ(Member(records[1], "error"), S("timed out"));

  outputPath = "/dev/full";
  outcome = Run({"--json", fastQuery});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("cannot write to standard output: No space left on device"), std::string::npos)
      << outcome.err;
}

// A batch run writes its file as ever and a record for each query as it ends, a line refused
// as too long included; with OUTPUT - standard output has the records alone (any other line
// would fail the parse). Line failures are in the records, the count and the status as ever.
TEST_F(JsonTest, BatchRecordsBesideTheFileOrAlone) {
  FingerPeer silent({"held\r\n", PeerScript::End::Silent});
  FingerPeer fast({"quick\r\n"});
  const std::string slowQuery = "slow@127.0.0.1:" + std::to_string(silent.Port());
  const std::string fastQuery = "fast@127.0.0.1:" + std::to_string(fast.Port());
  const std::string tooLong(300, 'u');
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXSOCKS=4\nSTAGGER=0\nDELAY=0\nTOTALTIMEOUT=2\n");
  files.WriteFile("in.txt", slowQuery + "\n" + tooLong + "\n" + fastQuery + "\n");
  const std::string dashes(50, '-');
  const std::string file = dashes + "\r\n" + fastQuery + "\r\n" + dashes + "\r\nquick\r\n\r\n" + dashes + "\r\n" +
                           slowQuery + "\r\n" + dashes + "\r\nheld\r\n\r\n\r\nProcess Complete\r\n";
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "OUTPUT a file" : "OUTPUT -");
    const Outcome outcome =
        Run({"--json", files.PathOf("in.txt"), toFile ? files.PathOf("out.txt") : "-"}, false, "batch");
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_EQ(outcome.err, "uvovez-cli batch: 2 of 3 queries failed\n") << "no progress lines off a terminal";
    if (toFile) {
      EXPECT_EQ(files.ReadFile("out.txt").value_or(""), file);
    }
    const std::vector<Record> records = Records(outcome.out);
    ASSERT_EQ(records.size(), 3u) << outcome.out;
    EXPECT_EQ(Member(records[0], "query"), S(tooLong.substr(0, 254))) << "what the reader kept of the line";
    EXPECT_EQ(Member(records[0], "error"), S("query too long: at most 254 characters"));
    EXPECT_EQ(Member(records[1], "query"), S(fastQuery));
    EXPECT_EQ(Member(records[1], "ok"), "true");
    EXPECT_EQ(Member(records[1], "reply"), S("quick\r\n"));
    EXPECT_EQ(Member(records[2], "query"), S(slowQuery));
    EXPECT_EQ(Member(records[2], "error"), S("timed out"));
  }
}

// A DNS run has a record for each line of its file, in the range's order however the answers
// came (some held back, several in flight): a name, no name, no PTR record, a refusal. The
// file is the same as without --json; with OUTPUT - no file is made.
TEST_F(JsonTest, DnsRecordsInTheRangesOrder) {
  uvovez::testing::ScriptedPtrServer scripted(loop, {{"127.0.9.1", "one.test"}, {"127.0.9.4", "four.test"}},
                                              {{"127.0.9.1", 400}, {"127.0.9.2", 200}});
  scripted.AnswerWith("127.0.9.3", {});
  scripted.Refuse("127.0.9.5");
  testing::DnsServer dnsmasq("127.0.1.250 alpha.test\n127.0.1.252 gamma.test\n");
  ASSERT_TRUE(dnsmasq.Ready()) << dnsmasq.Problem();
  const auto named = [](const char* address, const char* name) {
    return Record{{"address", S(address)}, {"name", S(name)}, {"error", "null"}, {"error_code", "null"}};
  };
  const auto failed = [](const char* address, const char* error, int code) {
    return Record{{"address", S(address)}, {"name", "null"}, {"error", S(error)}, {"error_code", I(code)}};
  };
  struct Row {
    const char* name;
    std::string server;
    std::vector<std::string> range;
    int status;
    std::vector<Record> records;
    const char* file;
  };
  const Row rows[] = {
      {"held answers, four in flight", scripted.Address(), {"127.0.9.1", "127.0.9.5"}, 3,
       {named("127.0.9.1", "one.test"), failed("127.0.9.2", "Error 11001", 11001),
        failed("127.0.9.3", "No data of record type found", 11004), named("127.0.9.4", "four.test"),
        failed("127.0.9.5", "Error 11002", 11002)},
       "127.0.9.1: one.test\r\n127.0.9.2: Error 11001\r\n127.0.9.3: No data of record type found\r\n"
       "127.0.9.4: four.test\r\n127.0.9.5: Error 11002\r\n"},
      {"dnsmasq", dnsmasq.Address(), {"127.0.1.250", "127.0.1.252"}, 0,
       {named("127.0.1.250", "alpha.test"), failed("127.0.1.251", "Error 11001", 11001),
        named("127.0.1.252", "gamma.test")},
       "127.0.1.250: alpha.test\r\n127.0.1.251: Error 11001\r\n127.0.1.252: gamma.test\r\n"},
  };
  const std::string directory = files.PathOf("run");
  files.WriteFile("run/.keep", "");
  inChild = [directory] {
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
  };
  for (const Row& row : rows) {
    for (const bool toFile : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (toFile ? ", OUTPUT a file" : ", OUTPUT -"));
      std::vector<std::string> args = {"--json", "--server", row.server, "--parallel", "4"};
      args.insert(args.end(), row.range.begin(), row.range.end());
      args.push_back(toFile ? "names.txt" : "-");
      const Outcome outcome = Run(args, false, "dns");
      EXPECT_EQ(outcome.status, row.status) << outcome.err;
      EXPECT_EQ(Records(outcome.out), row.records);
      EXPECT_EQ(files.ReadFile("run/names.txt").value_or("none"), toFile ? row.file : "none");
      EXPECT_FALSE(files.Exists("run/-"));
      ::unlink(files.PathOf("run/names.txt").c_str());
    }
  }
}

}  // namespace
}  // namespace uvovez::cli
