#include "dns/dns_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "settings/keys.h"
#include "support/dns_server.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

namespace uvovez::dns {
namespace {

TEST(OctetBoxValue, ReadsAsEveryNumberBox) {
  struct Row {
    const char* text;
    int value;
  };
  // Values are not held to 0..255: "300" stays 300. "123456" gives 12345, its first five
  // characters, and "99999" stops at 32767.
  const Row rows[] = {{"", 0}, {"  12abc", 12}, {"-1", -1}, {"+7", 7}, {"300", 300}, {"123456", 12345}, {"99999", 32767},
                      {"x5", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(OctetBoxValue(row.text), row.value);
  }
}

// Every combination of the four octet ranges, the fourth fastest.
TEST(AddressRange, VisitsEveryCombinationOfTheFourRanges) {
  struct Row {
    const char* name;
    std::array<int, 4> start, end;
    std::vector<std::string> texts;
  };
  const Row rows[] = {
      {"the last octet to 255", {10, 0, 0, 250}, {10, 0, 0, 255},
       {"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254", "10.0.0.255"}},
      {"two octets", {10, 1, 2, 3}, {10, 1, 3, 4}, {"10.1.2.3", "10.1.2.4", "10.1.3.3", "10.1.3.4"}},
      {"a first start above its end", {11, 0, 0, 0}, {10, 0, 0, 9}, {}},
      {"a later start above its end", {10, 0, 0, 9}, {10, 0, 1, 5}, {"10.0.0.9", "10.0.1.9"}},
      {"empty boxes", {0, 0, 0, 0}, {0, 0, 0, 0}, {"0.0.0.0"}},
      {"an octet of 300", {10, 0, 0, 300}, {10, 0, 0, 300}, {"10.0.0.300"}},
      {"a first octet at 32767 still ends", {32767, 0, 0, 0}, {32767, 0, 0, 1}, {"32767.0.0.0", "32767.0.0.1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AddressRange range(row.start, row.end);
    EXPECT_EQ(range.Count(), row.texts.size());
    std::vector<std::string> texts;
    // The bound ends the loop even if Done() never turns true; the comparison below then fails
    // instead of the test hanging.
    for (int bound = 0; !range.Done() && bound < 100; ++bound, range.Advance()) texts.push_back(range.CurrentText());
    EXPECT_EQ(texts, row.texts);
  }
  // 32768 to the fourth power is 2^60, so the count needs 64 bits. The range is only counted here,
  // never walked.
  EXPECT_EQ(AddressRange({0, 0, 0, 0}, {32767, 32767, 32767, 32767}).Count(), 32768ull * 32768 * 32768 * 32768);
}

net::Endpoint Address(const char* text) { return *net::Endpoint::Parse(text); }

// An IPv6 range is one run of consecutive addresses, carried from one /64 into the next,
// and written as an address is usually written.
TEST(Ipv6Range, RunsFromTheFirstAddressToTheLast) {
  struct Row {
    const char* first;
    const char* last;
    std::vector<std::string> texts;
  };
  const Row rows[] = {
      {"2001:db8::fe", "2001:db8::101", {"2001:db8::fe", "2001:db8::ff", "2001:db8::100", "2001:db8::101"}},
      {"2001:DB8:0:0:0:0:0:7", "2001:db8::7", {"2001:db8::7"}},
      {"2001:db8::ffff:ffff:ffff:fffe", "2001:db8:0:1::1",
       {"2001:db8::ffff:ffff:ffff:fffe", "2001:db8::ffff:ffff:ffff:ffff", "2001:db8:0:1::", "2001:db8:0:1::1"}},
      {"fe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ff::", {"fe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ff::"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first);
    Ipv6Range range;
    ASSERT_EQ(range.Set(Address(row.first), Address(row.last)), "");
    EXPECT_EQ(range.Count(), row.texts.size());
    std::vector<std::string> texts;
    for (int bound = 0; !range.Done() && bound < 100; ++bound, range.Advance()) texts.push_back(range.CurrentText());
    EXPECT_EQ(texts, row.texts);
  }
  Ipv6Range largest;
  EXPECT_EQ(largest.Set(Address("2001:db8::"), Address("2001:db8::ff:ffff")), "");
  EXPECT_EQ(largest.Count(), kMostIPv6Addresses);
}

// A run longer than 2^24 addresses would never end; one that takes in IPv4-mapped
// addresses would write lines of IPv4 addresses that were asked about as IPv6.
TEST(Ipv6Range, WhatMakesNoRunSaysWhy) {
  struct Row {
    const char* first;
    const char* last;
    const char* problem;
  };
  const Row rows[] = {
      {"2001:db8::", "2001:db8::100:0",
       "2001:db8:: to 2001:db8::100:0 is more than 16777216 addresses, the most one run looks up (an IPv6 /104)"},
      {"2001:db8::5", "2001:db8:0:1::5", "is more than 16777216 addresses"},
      {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "is more than 16777216 addresses"},
      {"2001:db8::5", "2001:db8::4", "2001:db8::5 to 2001:db8::4: the last address comes before the first"},
      {"2001:db8:0:1::", "2001:db8::ffff", "the last address comes before the first"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.9",
       "::ffff:127.0.0.1 to ::ffff:127.0.0.9 takes in IPv4-mapped addresses (::ffff:0:0/96): give those as IPv4 "
       "addresses"},
      {"::fffe:ffff:ffff", "::ffff:0:0", "takes in IPv4-mapped addresses"},
      {"::ffff:255.255.255.255", "::1:0:0:0", "takes in IPv4-mapped addresses"},
      {"127.0.0.1", "::1", "127.0.0.1 is not an IPv6 address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first);
    Ipv6Range range;
    ASSERT_EQ(range.Set(Address("2001:db8::1"), Address("2001:db8::2")), "");
    const std::string problem = range.Set(Address(row.first), Address(row.last));
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    EXPECT_EQ(range.Count(), 2u) << "the range is left as it was";
  }
}

// Stands in for the main window, the dialog's parent.
class Owner : public platform::Window {};

class DnsDialogTest : public ::testing::Test, public DnsDialogListener {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns.Ready()) << dns.Problem();
    ASSERT_TRUE(settings::WriteText(settings::kDnsServer, dns.Address()));
    ASSERT_EQ(net::WSAStartup(net::kWinsockVersion, nullptr), 0);
    ASSERT_TRUE(owner.Create());
    dialog = std::make_unique<TDNSDialog>(&owner);
    dialog->SetListener(this);
    ASSERT_TRUE(dialog->Create());
  }
  void TearDown() override {
    dialog.reset();
    owner.Destroy();
    net::WSACleanup();
  }
  void BoxChanged(int id) override {
    shown.push_back({id, dialog->Box(id)});
    if (id == kIdAnswer) pairs.push_back(dialog->Box(kIdLookingUp) + ": " + dialog->Box(kIdAnswer) + "\r\n");
  }

  // Types the range and the file name into the boxes.
  void Type(const std::string& start, const std::string& end, const std::string& file = "out.txt") {
    for (const auto& [first, dotted] : {std::pair{kIdFirstStart, start}, {kIdFirstEnd, end}}) {
      std::size_t from = 0;
      for (int octet = 0; octet < 4; ++octet) {
        const std::size_t dot = dotted.find('.', from);
        dialog->SetBox(first + octet, dotted.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        from = dot == std::string::npos ? dotted.size() : dot + 1;
      }
    }
    dialog->SetBox(kIdOutput, file.empty() ? "" : files.PathOf(file));
  }
  bool RunToTheEnd() {
    dialog->Command(kIdGo);
    return loop.RunUntil([&] { return !dialog->Running(); }, 10000);
  }
  bool RunToTheEnd(const std::string& first, const std::string& last, const std::string& file = "out.txt") {
    Ipv6Range range;
    EXPECT_EQ(range.Set(*net::Endpoint::Parse(first), *net::Endpoint::Parse(last)), "");
    dialog->SetBox(kIdOutput, files.PathOf(file));
    dialog->GoIPv6(range);
    return loop.RunUntil([&] { return !dialog->Running(); }, 10000);
  }
  std::string File(const char* name = "out.txt") const { return files.ReadFile(name).value_or("<none>"); }

  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  testing::Sandbox files;
  testing::ScriptedDesktop desktop;
  testing::DnsServer dns{"127.0.1.250 alpha.test\n127.0.1.252 gamma.test\n127.0.1.255 omega.test\n"
                         "127.1.2.3 x.test\n127.1.3.4 y.test\n127.0.2.7 seven.test\n"};
  platform::EventLoop loop;
  Owner owner;
  std::unique_ptr<TDNSDialog> dialog;
  std::vector<std::pair<int, std::string>> shown;
  // Boxes 112 and 113 as a line of the file, whenever box 113 changed.
  std::vector<std::string> pairs;
};

TEST_F(DnsDialogTest, WritesALineAnAddressWithTheNameOrTheError) {
  Type("127.0.1.250", "127.0.1.255");
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(File(),
            "127.0.1.250: alpha.test\r\n127.0.1.251: Error 11001\r\n127.0.1.252: gamma.test\r\n"
            "127.0.1.253: Error 11001\r\n127.0.1.254: Error 11001\r\n127.0.1.255: omega.test\r\n");
  EXPECT_EQ(dialog->Box(kIdLookingUp), "127.0.1.255");
  EXPECT_EQ(dialog->Box(kIdAnswer), "omega.test");
  // Lines with an error count as well: .250 to .255 makes six.
  EXPECT_EQ(dialog->Written(), 6u);
  EXPECT_TRUE(dialog->IsCreated()) << "the end of a run leaves the window open";

  Type("127.1.2.3", "127.1.3.4");
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(File(), "127.1.2.3: x.test\r\n127.1.2.4: Error 11001\r\n127.1.3.3: Error 11001\r\n127.1.3.4: y.test\r\n")
      << "Go again empties the file";
}

TEST_F(DnsDialogTest, RangesThatLookUpLittleOrNothing) {
  struct Row {
    const char* name;
    std::string start, end;
    std::string file;
  };
  // The first row expects an empty file, not a missing one: the file is made even when there is
  // nothing to look up. In the second, octets three and four start above their ends (2 > 1, 7 >
  // 5), so each keeps its start and one address is left.
  const Row rows[] = {
      {"a first start above its end", "128.0.1.250", "127.0.1.255", ""},
      {"a later start above its end", "127.0.2.7", "127.0.1.5", "127.0.2.7: seven.test\r\n"},
      {"an octet of 300", "127.0.1.300", "127.0.1.300", "127.0.1.300: Error 11001\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Type(row.start, row.end);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(File(), row.file);
  }
  // A range without addresses is no error to the user, so the only box this test sees comes from
  // the empty file name below.
  EXPECT_TRUE(desktop.boxes.empty());
  Type("127.0.1.250", "127.0.1.255", "");
  dialog->Command(kIdGo);
  EXPECT_FALSE(dialog->Running());
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Could not open output file!");
}

// Go during a run does nothing; Cancel keeps the lines so far and closes the window, and
// the same object opens again with empty boxes. A lookup still out then can never write
// into a later run.
TEST_F(DnsDialogTest, GoDuringARunAndCancel) {
  testing::StubDnsServer slow(loop, 3, 200);
  settings::WriteText(settings::kDnsServer, slow.Address());
  Type("127.0.1.250", "127.0.1.255");
  dialog->Command(kIdGo);
  // One line of six is written at this point, so both commands below meet a run still under way.
  ASSERT_TRUE(loop.RunUntil([&] { return dialog->Written() == 1; }, 5000));
  // With another file name in the box, a second Go that was obeyed would leave other.txt behind.
  dialog->SetBox(kIdOutput, files.PathOf("other.txt"));
  dialog->Command(kIdGo);
  EXPECT_FALSE(files.Exists("other.txt")) << "Go during a run was ignored";
  dialog->Command(kIdCancel);
  EXPECT_FALSE(dialog->IsCreated());
  EXPECT_FALSE(dialog->Running());
  EXPECT_EQ(File(), "127.0.1.250: Error 11001\r\n");

  settings::WriteText(settings::kDnsServer, dns.Address());
  ASSERT_TRUE(dialog->Create());
  EXPECT_EQ(dialog->Box(kIdFirstStart), "") << "a new window starts empty";
  Type("127.0.1.255", "127.0.1.255", "again.txt");
  ASSERT_TRUE(RunToTheEnd());
  loop.RunFor(400);  // the cancelled run's last answer comes and goes meanwhile
  EXPECT_EQ(File("again.txt"), "127.0.1.255: omega.test\r\n");
}

// Many lookups in flight, the same file as one at a time.
TEST_F(DnsDialogTest, ParallelRunWritesTheSameFile) {
  // Two values of the third octet times 256 of the fourth make 512 addresses.
  Type("127.0.1.0", "127.0.2.255", "one.txt");
  ASSERT_TRUE(RunToTheEnd());
  settings::WriteInt(settings::kDnsParallel, 32);
  Type("127.0.1.0", "127.0.2.255", "many.txt");
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(dialog->Written(), 512u);
  EXPECT_TRUE(File("one.txt") == File("many.txt"));
  // Two missing files would also compare equal, so one known line shows that the runs really wrote
  // their results.
  EXPECT_NE(File("many.txt").find("127.0.2.7: seven.test\r\n"), std::string::npos);
}

// Answers that come in another order than their questions still make the file of the
// one-at-a-time run, byte for byte: an early answer waits for the ones before it. An IPv6
// range asks the ip6.arpa questions and goes the same way.
TEST_F(DnsDialogTest, AnswersOutOfOrderMakeTheSameFile) {
  for (const std::string prefix : {"127.0.5.", "2001:db8::5:"}) {
    const auto at = [&](int last) { return prefix + std::to_string(last); };
    const std::map<std::string, std::string> names = {
        {at(1), "one.test"}, {at(4), "four.test"}, {at(6), "six.test"}};
    // The first answer comes last; two more are late, though not as late.
    const std::map<std::string, int> delays = {{at(1), 300}, {at(2), 150}, {at(5), 100}};
    std::string expected;
    for (int last = 1; last <= 8; ++last) {
      expected += at(last) + ": " + (names.contains(at(last)) ? names.at(at(last)) : "Error 11001") + "\r\n";
    }
    for (const int parallel : {1, 64}) {
      SCOPED_TRACE(at(parallel));
      testing::ScriptedPtrServer server(loop, names, delays);
      settings::WriteText(settings::kDnsServer, server.Address());
      settings::WriteInt(settings::kDnsParallel, parallel);
      if (prefix.find(':') == std::string::npos) {
        Type(at(1), at(8));
        ASSERT_TRUE(RunToTheEnd());
      } else {
        ASSERT_TRUE(RunToTheEnd(at(1), at(8)));
      }
      EXPECT_EQ(File(), expected);
      EXPECT_EQ(server.Asked().size(), 8u);
      if (parallel > 1) {
        EXPECT_NE(server.Answered(), server.Asked()) << "the answers came in order: nothing to reorder";
      }
    }
  }
}

// With several in flight the boxes show a line of the file, in the file's order: box 112
// used to show the address asked last beside box 113's answer for another one.
TEST_F(DnsDialogTest, BoxesShowTheLinesAsTheFileHasThem) {
  testing::ScriptedPtrServer server(loop, {{"127.0.5.1", "one.test"}, {"127.0.5.4", "four.test"}},
                                    {{"127.0.5.1", 300}, {"127.0.5.2", 150}, {"127.0.5.5", 100}});
  settings::WriteText(settings::kDnsServer, server.Address());
  settings::WriteInt(settings::kDnsParallel, 8);
  Type("127.0.5.1", "127.0.5.6");
  ASSERT_TRUE(RunToTheEnd());
  const std::string file = File();
  ASSERT_FALSE(pairs.empty());
  std::size_t at = 0;
  for (const std::string& pair : pairs) {
    at = file.find(pair, at);
    ASSERT_NE(at, std::string::npos) << pair << " is no line of the file, or out of its order:\n" << file;
  }
  EXPECT_TRUE(file.ends_with(pairs.back()));
}

// The line has the name the server gave: the first of several records, and any bytes,
// written as dig writes them. c-ares' own reading kept the last record and turned every
// name outside its host-name characters into 11003.
TEST_F(DnsDialogTest, NamesAsTheServerGaveThem) {
  testing::ScriptedPtrServer server(loop, {}, {});
  const std::vector<std::pair<std::vector<std::vector<std::string>>, std::string>> answers = {
      {{{"first", "test"}, {"second", "test"}, {"third", "test"}}, "first.test"},
      {{{"a b", "test"}}, "a\\032b.test"},
      {{{"caf\xc3\xa9", "test"}}, "caf\\195\\169.test"},
      {{{"a\x07" "b", "test"}}, "a\\007b.test"},
      {{{"a;b,c:d", "test"}}, "a\\;b,c:d.test"},
      {{{"a.b", "test"}}, "a\\.b.test"},
      {{{"q\"()@$\\x", "test"}}, "q\\\"\\(\\)\\@\\$\\\\x.test"},
  };
  std::string expected;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string address = "127.0.8." + std::to_string(i + 1);
    server.AnswerWith(address, answers[i].first);
    expected += address + ": " + answers[i].second + "\r\n";
  }
  settings::WriteText(settings::kDnsServer, server.Address());
  Type("127.0.8.1", "127.0.8." + std::to_string(answers.size()));
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(File(), expected);
}

// An address that is not answered holds back the answers after it, but no more than
// kMostAhead addresses are asked beyond it: the run waits rather than asks further. They
// used to pile up without bound. Cancel then writes every answer that came, in order, and
// none for the address that has none.
TEST_F(DnsDialogTest, AnUnansweredAddressHoldsBackABoundedWindow) {
  testing::ScriptedPtrServer server(loop, {}, {{"127.0.10.0", 3600000}});
  settings::WriteText(settings::kDnsServer, server.Address());
  settings::WriteInt(settings::kDnsTimeout, 600);
  settings::WriteInt(settings::kDnsParallel, 64);
  Type("127.0.10.0", "127.0.40.255");
  dialog->Command(kIdGo);
  ASSERT_TRUE(loop.RunUntil([&] { return dialog->Held() >= kMostAhead - 1; }, 20000));
  EXPECT_EQ(server.Asked().size(), kMostAhead);
  loop.RunFor(100);
  EXPECT_EQ(server.Asked().size(), kMostAhead) << "nothing more is asked while the first waits";
  EXPECT_EQ(dialog->Written(), 0u);

  dialog->Command(kIdCancel);
  const std::string file = File();
  EXPECT_EQ(dialog->Written(), kMostAhead - 1);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(kMostAhead - 1));
  EXPECT_TRUE(file.starts_with("127.0.10.1: Error 11001\r\n127.0.10.2: Error 11001\r\n")) << file.substr(0, 80);
  EXPECT_TRUE(file.ends_with("127.0.25.254: Error 11001\r\n127.0.25.255: Error 11001\r\n"));
}

TEST_F(DnsDialogTest, PositionIsKeptInItsSection) {
  dialog->MoveWindow(120, 80, 200, 300);
  dialog->Command(kIdCancel);
  EXPECT_EQ(settings::ReadText(settings::kDnsWindowRect), "120 80");
  // Moves the closed window away first, so the position after Create() must come from the setting.
  // Only left and top are stored; 320 and 380 are 120 + 200 and 80 + 300.
  dialog->MoveWindow(0, 0, 200, 300);
  ASSERT_TRUE(dialog->Create());
  EXPECT_EQ(dialog->GetWindowRect(), (platform::Rect{120, 80, 320, 380}));
}

}  // namespace
}  // namespace uvovez::dns
