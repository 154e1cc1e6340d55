/*
 * Drives single finger requests through a real event loop against loopback servers, and checks the
 * bytes sent, the reply kept and the code each request ends with. A test starts a request, runs
 * the loop until the owner window has received a completion notice, and then reads the request,
 * which stays alive until the test deletes it. DNS servers, refusing or hanging ports and injected
 * socket faults bring about the failures. Time-outs are reached by calling Tick by hand, so they
 * need no real waiting.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/finger_w.h"
#include "net/seams.h"
#include "net/winsock.h"
#include "settings/keys.h"
#include "support/dns_server.h"
#include "support/finger_peer.h"
#include "support/sandbox.h"

namespace uvovez::client {
namespace {

using platform::EventLoop;
using testing::FingerPeer;
using testing::PeerScript;

// Stands in for the main window: takes the completion notices.
class Owner : public platform::Window {
 public:
  // The ending code travels in wParam and the slot in lParam. Notices are collected rather than
  // overwritten, so that a second one for the same request can be seen.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRequestDoneMessage) notices.push_back({static_cast<int>(wParam), static_cast<int>(lParam)});
    return 0;
  }
  struct Notice {
    int code;
    int slot;
  };
  std::vector<Notice> notices;
};

// One request at a time, held by the fixture so that its state and reply can still be read after
// it has finished.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MaxSocks = 6;
    ASSERT_TRUE(AllocSlotTables());
    ASSERT_EQ(net::WSAStartup(net::kWinsockVersion, nullptr), 0);
    ASSERT_TRUE(owner.Create());
  }
  // The order matters. The request holds a pointer to the owner and gives back its slot when
  // deleted, so it goes before the owner and the slot tables. The socket count is taken after
  // that, and a socket left open by a test fails here.
  void TearDown() override {
    request.reset();
    owner.Destroy();
    net::WSACleanup();
    EXPECT_EQ(net::OpenSocketCount(), 0);
    FreeSlotTables();
  }

  // The new request is built before the assignment deletes an old one. Loops therefore reset the
  // pointer at the end of a pass, so that two requests do not hold slot 0 together.
  TDoRequest& Start(const std::string& query, int port, bool verbose = false, int slot = 0) {
    request = std::make_unique<TDoRequest>(&owner, query, slot, port, verbose);
    request->Create();
    return *request;
  }
  // Gives false when no notice comes in time. A notice left from an earlier request would end the
  // wait at once, so owner.notices has to be cleared before the next Start.
  bool RunUntilDone() {
    return loop.RunUntil([&] { return !owner.notices.empty(); }, 5000);
  }
  // Every state change repaints; the statuses seen, in order.
  std::vector<std::string> StatusesUntilDone() {
    // Starts with the status right after Create, so at(1) is the first one the request changes to.
    // Repeats in a row are dropped. A wait that runs out is not reported here; the caller sees it
    // by the missing notice.
    std::vector<std::string> seen{request->Status()};
    loop.RunUntil([&] {
      if (seen.back() != request->Status()) seen.push_back(request->Status());
      return !owner.notices.empty();
    }, 5000);
    return seen;
  }

  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  EventLoop loop;
  Owner owner;
  std::unique_ptr<TDoRequest> request;
};

TEST_F(RequestTest, SendsTheRequestLineByteForByte) {
  struct Row {
    const char* query;
    bool verbose;
    const char* sent;
  };
  // A query without '@' is all host, so the line sent is empty but for its CR LF. The long form
  // with no user is "/W" with no blank after it.
  const Row rows[] = {
      {"user@127.0.0.1", false, "user\r\n"},
      {"@127.0.0.1", false, "\r\n"},
      {"127.0.0.1", false, "\r\n"},
      {"user@relay@127.0.0.1", false, "user@relay\r\n"},
      {"user@127.0.0.1", true, "/W user\r\n"},
      {"@127.0.0.1", true, "/W\r\n"},
  };
  FingerPeer peer({"hello\r\n"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    owner.notices.clear();
    Start(row.query, peer.Port(), row.verbose);
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(owner.notices[0].code, kReplyComplete);
    // One peer serves all the rows, so the line of this row is the last it has received.
    EXPECT_EQ(peer.Requests().back(), row.sent);
    EXPECT_EQ(request->Reply(), "hello\r\n");
    request.reset();
  }
}

// Every form a query can name an address in reaches the server at that address, with no
// lookup, and sends the same line as it would over IPv4.
TEST_F(RequestTest, EachFormOfAnAddressReachesItsServer) {
  FingerPeer ipv4({"four\r\n"});
  const std::string noIPv6 = testing::IPv6LoopbackProblem();
  std::unique_ptr<FingerPeer> ipv6;
  // Made only where the IPv6 loopback works. Otherwise the pointer stays null and the port text
  // below is a filler for rows that are not run.
  if (noIPv6.empty()) ipv6 = std::make_unique<FingerPeer>(PeerScript{"six\r\n"}, 16, AF_INET6);
  const std::string four = std::to_string(ipv4.Port());
  const std::string six = ipv6 ? std::to_string(ipv6->Port()) : "0";
  struct Row {
    std::string query;
    bool overIPv6;
    bool portInQuery;  // else the caller's port is the server's
    const char* sent;
  };
  // IPv4 first: where ::1 is down they run before the test is skipped.
  const Row rows[] = {
      {"user@127.0.0.1", false, false, "user\r\n"},
      {"user@127.0.0.1:" + four, false, true, "user\r\n"},
      {"finger://127.0.0.1:" + four + "/user", false, true, "user\r\n"},
      {"user@[::ffff:127.0.0.1]:" + four, false, true, "user\r\n"},
      {"user@::1", true, false, "user\r\n"},
      {"user@[::1]", true, false, "user\r\n"},
      {"user@[::1]:" + six, true, true, "user\r\n"},
      {"finger://[::1]:" + six + "/user", true, true, "user\r\n"},
      {"finger://user@[::1]", true, false, "user\r\n"},
      {"@[::1]:" + six, true, true, "\r\n"},
      {"[::1]", true, false, "\r\n"},
      {"user@relay@[0:0::1]:" + six, true, true, "user@relay\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    if (row.overIPv6 && !ipv6) GTEST_SKIP() << noIPv6;
    FingerPeer& peer = row.overIPv6 ? *ipv6 : ipv4;
    owner.notices.clear();
    const int before = peer.Accepted();
    // When the query names the port, the caller passes 79 instead of the server's. A request that
    // ignored the query's port would then miss the peer.
    Start(row.query, row.portInQuery ? 79 : peer.Port());
    const auto seen = StatusesUntilDone();
    // A lookup would show "Resolving hostname" in this place, as it does in
    // NamesAreResolvedThenConnected.
    EXPECT_EQ(seen.at(1), "Connecting") << "an address is never looked up";
    ASSERT_EQ(owner.notices[0].code, kReplyComplete);
    ASSERT_EQ(peer.Accepted(), before + 1);
    EXPECT_EQ(peer.Requests().back(), row.sent);
    EXPECT_EQ(request->Reply(), row.overIPv6 ? "six\r\n" : "four\r\n");
    request.reset();
  }
}

// A dotted address makes no lookup: straight from "Initializing" to "Connecting".
TEST_F(RequestTest, DottedAddressGoesStraightToConnecting) {
  // The connect hangs, so the request is still in the connecting state when the checks below read
  // it.
  testing::BlackHole hole;
  Start("joe@127.0.0.1", hole.Port());
  EXPECT_EQ(request->Status(), "Initializing");
  ASSERT_TRUE(loop.RunUntil([&] { return request->Status() != "Initializing"; }, 5000));
  EXPECT_EQ(request->Status(), "Connecting");
  EXPECT_EQ(request->CurrentState(), TDoRequest::kConnecting);
}

TEST_F(RequestTest, CompletionLeavesTheObjectAndSlotToTheOwner) {
  FingerPeer peer({"x"});
  // Slot 4 rather than the default 0, so that a notice with a slot left at zero would be noticed.
  Start("joe@127.0.0.1", peer.Port(), false, 4);
  const auto seen = StatusesUntilDone();
  // The full course for an address: no status for a lookup, and the closing one is set by the time
  // the notice has arrived.
  EXPECT_EQ(seen, (std::vector<std::string>{"Initializing", "Connecting", "Receiving information", "Closed: Ready"}));
  ASSERT_EQ(owner.notices.size(), 1u);
  EXPECT_EQ(owner.notices[0].slot, 4);
  EXPECT_FALSE(request->IsCreated()) << "a finished request destroys its window";
  EXPECT_TRUE(SlotBusy(4)) << "the slot stays busy until the owner deletes the request";
  EXPECT_EQ(SlotHost(4), "127.0.0.1");
  request.reset();
  EXPECT_FALSE(SlotBusy(4));
}

// 5000 bytes waiting at once are read within one notification, and CR, LF and NUL stay.
TEST_F(RequestTest, LongReplyIsDrainedAtOnceAndKeptUnchanged) {
  std::string reply(5000, 'a');
  // The literal's index 4 is the NUL written in it, so the five characters a, b, CR, LF and NUL
  // repeat 1000 times. Code that treated the reply as a C string would stop after four bytes.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = "ab\r\n\0"[i % 5];
  FingerPeer peer({reply});
  Start("joe@127.0.0.1", peer.Port());
  // The wait ends as soon as something has been read, so the size checked next tells how much the
  // first read took.
  ASSERT_TRUE(loop.RunUntil([&] { return !request->Reply().empty(); }, 5000));
  EXPECT_EQ(request->Reply().size(), 5000u) << "the first read notification must drain the socket";
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(request->Reply(), reply);
}

TEST_F(RequestTest, PeerThatClosesWithoutDataCompletesEmpty) {
  // An orderly close without data is a complete, empty reply; the next test shows that a reset in
  // its place is a failure.
  FingerPeer peer({""});
  Start("joe@127.0.0.1", peer.Port());
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(owner.notices[0].code, kReplyComplete);
  EXPECT_TRUE(request->Reply().empty());
}

// A reset ends the reply as if the server had closed, in whatever order the data, the FIN
// and the reset are seen; only a reset before any byte came is a failure.
TEST_F(RequestTest, AResetEndsTheReplyAsIfClosed) {
  struct Row {
    const char* name;
    PeerScript script;
    bool resetByHand;   // the test resets once the data has been read
    bool readFailsToo;  // the read after the reset fails with a reset as well
    // The order in which data, close and reset reach the client can differ from run to run, so the
    // rows that depend on it are repeated, up to 200 times.
    int runs;
    int code;
  };
  const Row rows[] = {
      {"reset after the data was read", {"partial", PeerScript::End::Silent}, true, false, 1, kReplyComplete},
      {"the read after the reset fails with it too", {"partial", PeerScript::End::Silent}, true, true, 1, kReplyComplete},
      {"reply and reset at once", {"whole reply", PeerScript::End::Reset}, false, false, 20, kReplyComplete},
      // The server's kernel resets when our line reaches a socket closed unread.
      {"answered and closed before our line came", {"whole reply", PeerScript::End::Close, true}, false, false, 50,
       kReplyComplete},
      {"answered and closed with our line unread", {"whole reply", PeerScript::End::Close, false, true}, false, false,
       200, kReplyComplete},
      {"reset before any byte", {"", PeerScript::End::Reset, true}, false, false, 10, net::WSAECONNRESET},
      {"reset after reading our line, before any byte", {"", PeerScript::End::Reset}, false, false, 10,
       net::WSAECONNRESET},
      // A reset after the FIN: the server had closed in order, with nothing to say.
      {"an orderly close, then a reset at once", {"", PeerScript::End::CloseThenReset}, false, false, 10, kReplyComplete},
      {"an orderly close, then a reset later", {"", PeerScript::End::CloseThenReset, false, false, 30}, false, false, 5,
       kReplyComplete},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FingerPeer peer(row.script);
    for (int run = 0; run < row.runs; ++run) {
      owner.notices.clear();
      Start("joe@127.0.0.1", peer.Port());
      if (row.resetByHand) {
        // Waits until the data has been read, since a reset sent too early could overtake it and
        // turn this row into another one.
        ASSERT_TRUE(loop.RunUntil([&] { return request->Reply() == row.script.reply; }, 5000));
        // Set after the data has been read, so that the fault meets the read that follows the
        // reset and not the one that fetched the reply.
        if (row.readFailsToo) net::InjectFault(net::FaultPoint::Recv, net::WSAECONNRESET);
        peer.Reset(peer.LastConnection());
      }
      ASSERT_TRUE(RunUntilDone());
      EXPECT_EQ(owner.notices[0].code, row.code) << "run " << run;
      // One wrong run is enough; going on could repeat the same message for the remaining runs.
      if (owner.notices[0].code != row.code) break;
      // Whatever came before the reset is kept. For the rows that fail before a byte came, this
      // checks that the reply is empty.
      EXPECT_EQ(request->Reply(), row.script.reply);
      request.reset();
    }
  }
}

TEST_F(RequestTest, NamesAreResolvedThenConnected) {
  // Each line of the text gives an address and a name. A name that is not in it does not exist for
  // the request, as the second half of the test uses.
  testing::DnsServer dns("127.0.0.1 alpha.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  // The setting sends the lookup to the test's server, so it is written before the request starts.
  settings::WriteText(settings::kDnsServer, dns.Address());
  FingerPeer peer({"found"});
  Start("joe@alpha.test", peer.Port());
  const auto seen = StatusesUntilDone();
  EXPECT_EQ(seen.at(1), "Resolving hostname");
  EXPECT_EQ(owner.notices[0].code, kReplyComplete);
  EXPECT_EQ(request->Reply(), "found");

  owner.notices.clear();
  Start("joe@nowhere.test", peer.Port());
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(owner.notices[0].code, net::WSAHOST_NOT_FOUND);
}

// A name's addresses are tried in turn until one connects; the request fails with the
// failure of the last one tried. The peers listen on one port, which the other addresses
// hold without listening (refused), so no other test's server can answer there.
TEST_F(RequestTest, EachAddressOfANameIsTriedUntilOneConnects) {
  const std::string noIPv6 = testing::IPv6LoopbackProblem();
  testing::DnsServer dns("::1 both.test\n127.0.0.1 both.test\n127.0.0.2 two.test\n127.0.0.1 two.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  settings::WriteText(settings::kDnsServer, dns.Address());
  std::unique_ptr<FingerPeer> peer;
  std::unique_ptr<testing::RefusingPort> refusing4, closed4, closedToo, refusing6, closed6;
  int closed = 0;
  // The ports have to be arranged together: the number the peer gets must also be free on the
  // other addresses. The function gives false when one of them could not be held.
  ASSERT_TRUE(testing::MadeOnFreePorts([&] {
    peer = std::make_unique<FingerPeer>(PeerScript{"four"});
    refusing4 = std::make_unique<testing::RefusingPort>("127.0.0.2", peer->Port());
    // The temporary peer is gone at the end of this statement, which frees its number for the two
    // refusing ports that follow.
    closed = FingerPeer().Port();
    closed4 = std::make_unique<testing::RefusingPort>("127.0.0.2", closed);
    closedToo = std::make_unique<testing::RefusingPort>("127.0.0.1", closed);
    bool held = refusing4->Held() && closed4->Held() && closedToo->Held();
    if (noIPv6.empty()) {
      refusing6 = std::make_unique<testing::RefusingPort>("::1", peer->Port());
      closed6 = std::make_unique<testing::RefusingPort>("::1", closed);
      held = held && refusing6->Held() && closed6->Held();
    }
    return held;
  }));
  FingerPeer& ipv4 = *peer;
  struct Row {
    const char* name;
    const char* query;
    int port;
    int code;
    bool needsIPv6;
    int faultCode = 0;  // the first address's socket or connect made to fail with this
    net::FaultPoint fault = net::FaultPoint::Connect;
  };
  // In the second row both addresses fail, but the first is made to fail with WSAENETUNREACH.
  // Ending with WSAECONNREFUSED thus proves that the last failure is the one reported. The fourth
  // row fails the creation of the first socket instead of the connect, as a machine without IPv6
  // would.
  const Row rows[] = {
      {"two IPv4 addresses, the first refused", "joe@two.test", ipv4.Port(), kReplyComplete, false},
      {"the last address's failure, not the first's", "joe@two.test", closed, net::WSAECONNREFUSED, false,
       net::WSAENETUNREACH},
      {"::1 refused, then 127.0.0.1", "joe@both.test", ipv4.Port(), kReplyComplete, true},
      {"no IPv6 sockets here: on to IPv4", "joe@both.test", ipv4.Port(), kReplyComplete, true,
       net::WSAEAFNOSUPPORT, net::FaultPoint::Socket},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsIPv6 && !noIPv6.empty()) GTEST_SKIP() << noIPv6;
    owner.notices.clear();
    const int before = ipv4.Accepted();
    if (row.faultCode != 0) net::InjectFault(row.fault, row.faultCode);
    Start(row.query, row.port);
    ASSERT_TRUE(RunUntilDone());
    // A fault that was not used up must not reach the request of the next row.
    net::ClearFaults();
    EXPECT_EQ(owner.notices[0].code, row.code);
    // One new connection when the request completes and none when it is refused, so an address
    // that answered was not tried twice.
    EXPECT_EQ(ipv4.Accepted(), before + (row.code == kReplyComplete ? 1 : 0));
    if (row.code == kReplyComplete) {
      EXPECT_EQ(ipv4.Requests().back(), "joe\r\n");
      EXPECT_EQ(request->Reply(), "four");
    }
    request.reset();
  }
}

// An address that neither connects nor fails gives way to the next once it has had its share
// of TIMEOUT (half of it, of two addresses), so an unreachable first address does not use
// up the connect time; the last address has what is left, and then the request times out.
TEST_F(RequestTest, AnAddressThatNeverAnswersGivesWayToTheNext) {
  const std::string noIPv6 = testing::IPv6LoopbackProblem();
  testing::DnsServer dns("127.0.0.2 slow.test\n127.0.0.1 slow.test\n::1 slow6.test\n127.0.0.1 slow6.test\n"
                         "127.0.0.2 lost.test\n127.0.0.3 lost.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  settings::WriteText(settings::kDnsServer, dns.Address());
  // The connect time of 8 ticks is shared by two addresses, so the first gets 4. The fifth tick
  // moves on to the second address, and the ninth ends the request if that one hangs too.
  settings::WriteInt(settings::kTimeout, 2);  // 8 ticks
  std::unique_ptr<FingerPeer> peer;
  std::unique_ptr<testing::BlackHole> hole2, hole3, hole6;
  ASSERT_TRUE(testing::MadeOnFreePorts([&] {
    peer = std::make_unique<FingerPeer>(PeerScript{"four"});
    hole2 = std::make_unique<testing::BlackHole>("127.0.0.2", peer->Port());
    hole3 = std::make_unique<testing::BlackHole>("127.0.0.3", peer->Port());
    // Without IPv6 the pointer stays null, and the result below then counts that port as held.
    if (noIPv6.empty()) hole6 = std::make_unique<testing::BlackHole>("::1", peer->Port());
    return hole2->Held() && hole3->Held() && (!hole6 || hole6->Held());
  }));
  FingerPeer& ipv4 = *peer;
  const struct {
    const char* query;
    bool needsIPv6;
    int ticks;  // given once the first connect is under way
    int code;
  } rows[] = {
      {"joe@slow.test", false, 5, kReplyComplete},
      {"joe@slow6.test", true, 5, kReplyComplete},
      {"joe@lost.test", false, 9, kTimedOut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    if (row.needsIPv6 && !noIPv6.empty()) {
      std::printf("row skipped: %s\n", noIPv6.c_str());
      // Goes on with the next row instead of skipping the test, because the row after this one
      // needs no IPv6.
      continue;
    }
    owner.notices.clear();
    Start(row.query, ipv4.Port());
    ASSERT_TRUE(loop.RunUntil([&] { return request->CurrentState() == TDoRequest::kConnecting; }, 5000));
    // Gives one tick fewer than the row needs: 4 of 5, or 8 of 9. The short run of the loop then
    // lets a premature notice arrive, so the check after it means something.
    for (int tick = 0; tick < row.ticks - 1; ++tick) request->Tick();
    loop.RunFor(20);
    EXPECT_TRUE(owner.notices.empty()) << "ended before its time";
    request->Tick();
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(owner.notices[0].code, row.code);
    if (row.code == kReplyComplete) {
      EXPECT_EQ(request->Reply(), "four");
    }
    request.reset();
  }
}

// -4 and -6: only the addresses of one family are tried, a name's or an address's.
TEST_F(RequestTest, AFamilyRestrictsTheAddressesTried) {
  if (const std::string problem = testing::IPv6LoopbackProblem(); !problem.empty()) GTEST_SKIP() << problem;
  testing::DnsServer dns("::1 both.test\n127.0.0.1 both.test\n::1 six.test\n");
  ASSERT_TRUE(dns.Ready()) << dns.Problem();
  settings::WriteText(settings::kDnsServer, dns.Address());
  std::unique_ptr<FingerPeer> peer4, peer6;
  std::unique_ptr<testing::RefusingPort> refusing6, refusing4;
  ASSERT_TRUE(testing::MadeOnFreePorts([&] {
    peer4 = std::make_unique<FingerPeer>(PeerScript{"four"});
    refusing6 = std::make_unique<testing::RefusingPort>("::1", peer4->Port());
    peer6 = std::make_unique<FingerPeer>(PeerScript{"six"}, 16, AF_INET6);
    refusing4 = std::make_unique<testing::RefusingPort>("127.0.0.1", peer6->Port());
    return refusing6->Held() && refusing4->Held();
  }));
  FingerPeer& ipv4 = *peer4;
  FingerPeer& ipv6 = *peer6;
  struct Row {
    const char* query;
    int port;
    int family;
    int code;
    const char* reply;
  };
  // With AF_INET6 on the IPv4 peer's port the request is refused, although the name's other
  // address would have answered. A name without an address of the family ends with WSANO_DATA,
  // while an address written in the query that is of the other family ends with WSAEAFNOSUPPORT.
  const Row rows[] = {
      {"joe@both.test", ipv4.Port(), AF_INET, kReplyComplete, "four"},
      {"joe@both.test", ipv4.Port(), AF_INET6, net::WSAECONNREFUSED, ""},
      {"joe@both.test", ipv6.Port(), AF_INET6, kReplyComplete, "six"},
      {"joe@both.test", ipv6.Port(), AF_UNSPEC, kReplyComplete, "six"},
      {"joe@six.test", ipv6.Port(), AF_INET, net::WSANO_DATA, ""},
      {"joe@[::1]", ipv6.Port(), AF_INET, net::WSAEAFNOSUPPORT, ""},
      {"joe@127.0.0.1", ipv4.Port(), AF_INET6, net::WSAEAFNOSUPPORT, ""},
      {"joe@[::1]", ipv6.Port(), AF_INET6, kReplyComplete, "six"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.query) + " family " + std::to_string(row.family));
    owner.notices.clear();
    // Built here and not by Start, which has no parameter for the family.
    request = std::make_unique<TDoRequest>(&owner, row.query, 0, row.port, false, row.family);
    request->Create();
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(owner.notices[0].code, row.code);
    EXPECT_EQ(request->Reply(), row.reply);
    request.reset();
  }
}

TEST_F(RequestTest, RefusedConnectEndsWithItsCode) {
  const int port = FingerPeer().Port();  // closed again: nothing listens there
  Start("joe@127.0.0.1", port);
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(owner.notices[0].code, net::WSAECONNREFUSED);
}

TEST_F(RequestTest, BadDottedAddressFailsWithoutConnecting) {
  // Neither is an address that can be connected to: the first is all zeros, and the second has a
  // part above 255.
  for (const char* query : {"joe@0.0.0.0", "joe@1.2.3.999"}) {
    SCOPED_TRACE(query);
    owner.notices.clear();
    Start(query, 79);
    ASSERT_TRUE(RunUntilDone());
    // The same code as for a name that does not exist, so the owner needs no case of its own for a
    // bad address.
    EXPECT_EQ(owner.notices[0].code, net::WSAHOST_NOT_FOUND);
    EXPECT_NE(request->CurrentState(), TDoRequest::kConnecting);
    request.reset();
  }
}

TEST_F(RequestTest, ClickCancelsInEveryWaitingState) {
  testing::BlackHole hole;
  FingerPeer silent({"so far", PeerScript::End::Silent});
  // A DNS server that never answers keeps the lookup waiting.
  testing::SilentUdpPort dns;
  settings::WriteText(settings::kDnsServer, dns.Address());

  struct Row {
    const char* query;
    int port;
    int state;
  };
  const Row rows[] = {
      {"joe@silent.test", 79, TDoRequest::kResolving},
      {"joe@127.0.0.1", hole.Port(), TDoRequest::kConnecting},
      {"joe@127.0.0.1", silent.Port(), TDoRequest::kReceiving},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    owner.notices.clear();
    Start(row.query, row.port);
    ASSERT_TRUE(loop.RunUntil([&] { return request->CurrentState() == row.state; }, 5000));
    // The receiving state begins before data has come. The extra wait makes sure "so far" has been
    // read, since the reply is compared after the cancel.
    if (row.state == TDoRequest::kReceiving) loop.RunUntil([&] { return !request->Reply().empty(); }, 5000);
    // The click is handed straight to the window, so the socket count on the next line is taken
    // before the event loop runs again.
    request->HandleMessage(platform::WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(net::OpenSocketCount(), 0) << "the socket closes at once";
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(owner.notices[0].code, kCancelled);
    if (row.state == TDoRequest::kReceiving) {
      EXPECT_EQ(request->Reply(), "so far");
    }
    // Gives a second notice time to show itself before the count is checked.
    loop.RunFor(20);
    EXPECT_EQ(owner.notices.size(), 1u);
    request.reset();
  }
}

TEST_F(RequestTest, ConnectTimeOutStrikesAtThe81stTick) {
  testing::BlackHole hole;
  Start("joe@127.0.0.1", hole.Port());
  ASSERT_TRUE(loop.RunUntil([&] { return request->CurrentState() == TDoRequest::kConnecting; }, 5000));
  // The default TIMEOUT allows 80 ticks, which is 20 at four ticks to the unit. Reaching the limit
  // is not yet a time-out; passing it is.
  for (int tick = 1; tick <= 80; ++tick) request->Tick();
  // Delivers what is already queued, since a notice still waiting in the queue would not be seen
  // by the check below.
  loop.ProcessPending();
  EXPECT_TRUE(owner.notices.empty());
  request->Tick();
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(owner.notices[0].code, kTimedOut);
  // Ticks that reach a finished request before its owner deletes it give no second notice.
  request->Tick();
  loop.RunFor(10);
  EXPECT_EQ(owner.notices.size(), 1u);
}

TEST_F(RequestTest, TotalTimeOutStrikesAtThe361stTickWhileReceiving) {
  FingerPeer peer({"partial", PeerScript::End::Silent});
  Start("joe@127.0.0.1", peer.Port());
  // With the first bytes read, the request is past connecting, so the 81st tick of the loop below
  // must do nothing.
  ASSERT_TRUE(loop.RunUntil([&] { return request->Reply() == "partial"; }, 5000));
  // The default total allows 360 ticks, 90 at four to the unit, and again the tick after the limit
  // strikes.
  for (int tick = 1; tick <= 360; ++tick) request->Tick();
  loop.ProcessPending();
  EXPECT_TRUE(owner.notices.empty()) << "the connect time-out strikes only while connecting";
  request->Tick();
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(owner.notices[0].code, kTimedOut);
  // A time-out keeps what had been received.
  EXPECT_EQ(request->Reply(), "partial");
}

// Time-outs far beyond the old 16-bit counters must not wrap into an instant time-out.
TEST_F(RequestTest, HugeTimeOutsDoNotWrap) {
  // At four ticks to the unit this is 400000 ticks. Cut to 16 bits it would be 6784, so a counter
  // that wraps would end the request well within the 40000 ticks given below.
  settings::WriteInt(settings::kTimeout, 100000);
  settings::WriteInt(settings::kTotalTimeout, 100000);
  testing::BlackHole hole;
  Start("joe@127.0.0.1", hole.Port());
  for (int tick = 1; tick <= 40000; ++tick) request->Tick();
  loop.ProcessPending();
  EXPECT_TRUE(owner.notices.empty());
}

TEST_F(RequestTest, ReplyOfExactlyMaxReplyIsWhole) {
  settings::WriteInt(settings::kMaxReply, 3000);
  FingerPeer peer({std::string(3000, 'z')});
  Start("joe@127.0.0.1", peer.Port());
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(owner.notices[0].code, kReplyComplete);
  // Reaching the bound is not enough to count as cut; ReplyStopsAtMaxReply has the case where more
  // bytes follow.
  EXPECT_FALSE(request->Truncated());
  EXPECT_EQ(request->Reply().size(), 3000u);
}

// The connect time-out counts from the start but strikes only while connecting: a slow
// lookup is ended by the total time-out alone.
TEST_F(RequestTest, ConnectTimeOutDoesNotStrikeWhileResolving) {
  testing::SilentUdpPort dns;
  settings::WriteText(settings::kDnsServer, dns.Address());
  // This allows 4 ticks for connecting, so the 100 ticks below are far beyond it while the lookup
  // is still waiting.
  settings::WriteInt(settings::kTimeout, 1);
  Start("joe@slow.test", 79);
  ASSERT_TRUE(loop.RunUntil([&] { return request->CurrentState() == TDoRequest::kResolving; }, 5000));
  for (int tick = 0; tick < 100; ++tick) request->Tick();
  loop.ProcessPending();
  EXPECT_TRUE(owner.notices.empty());
  // 100 and 261 make 361, one more than the default total of 360.
  for (int tick = 0; tick < 261; ++tick) request->Tick();
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(owner.notices[0].code, kTimedOut);
}

TEST_F(RequestTest, ReplyStopsAtMaxReply) {
  settings::WriteInt(settings::kMaxReply, 3000);
  // The peer sends more than the bound and does not close, so the request has to end by itself
  // once it has read enough.
  FingerPeer peer({std::string(10000, 'z'), PeerScript::End::Silent});
  Start("joe@127.0.0.1", peer.Port());
  ASSERT_TRUE(RunUntilDone());
  // A cut reply still counts as complete; Truncated() is what tells the two apart.
  EXPECT_EQ(owner.notices[0].code, kReplyComplete);
  EXPECT_TRUE(request->Truncated());
  EXPECT_EQ(request->Reply(), std::string(3000, 'z'));
}

// A socket call that fails is the request's failure, with its code. The peer answers as
// soon as it accepts, so a request that went on after a failed send would end complete.
TEST_F(RequestTest, FailedSocketOrSendEndsTheRequestWithItsCode) {
  struct Row {
    const char* name;
    net::FaultPoint point;
    int code;
  };
  const Row rows[] = {
      {"creating the socket", net::FaultPoint::Socket, net::WSAENOBUFS},
      {"sending the request line", net::FaultPoint::Send, net::WSAECONNABORTED},
  };
  FingerPeer peer({"unasked", PeerScript::End::Close, true});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    owner.notices.clear();
    // Set before Start so that it is in place when the request makes its first socket call.
    net::InjectFault(row.point, row.code);
    Start("joe@127.0.0.1", peer.Port());
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(owner.notices[0].code, row.code);
    request.reset();
  }
}

}  // namespace
}  // namespace uvovez::client
