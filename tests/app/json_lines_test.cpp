/*
 * Checks the writer of one-line JSON records, first against fixed strings and then through
 * Python's parser. Bytes that form valid UTF-8 go out as an escaped string; others go out as
 * base64 under a changed member name, so no byte is lost. Plain text members instead replace stray
 * bytes, which keeps the line parseable but not reversible.
 */
#include "app/json_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace uvovez::app {
namespace {

TEST(JsonLinesTest, Utf8IsCheckedStrictly) {
  const struct {
    std::string bytes;
    bool valid;
  } rows[] = {
      {"", true},
      {"plain ascii\r\n\x01\x7f", true},
      {std::string("nul\0inside", 10), true},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},  // é € 😀 U+10FFFF
      {"\xc0\xaf", false},            // overlong '/'
      {"\xe0\x80\xaf", false},        // overlong, three bytes
      {"\xed\xa0\x80", false},        // a surrogate
      {"\xf4\x90\x80\x80", false},    // past U+10FFFF
      {"\xc3", false},                // cut short
      {"\x80", false},                // a lone continuation
      {"\xff", false},
  };
  for (const auto& row : rows) {
    // The failing row is printed through JsonString, which turns control and stray bytes into
    // readable ASCII.
    EXPECT_EQ(IsValidUtf8(row.bytes), row.valid) << JsonString(row.bytes);
  }
}

TEST(JsonLinesTest, Base64AndEscapesAreTheStandardOnes) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  // Both bytes are 0xff 0xfe, giving the six-bit groups 63, 63 and 56: this pins the alphabet with
  // a slash, and a single padding sign.
  EXPECT_EQ(Base64("\xff\xfe"), "//4=");
  EXPECT_EQ(JsonString("a\"b\\c\r\n\t\x01\x7f"), R"("a\"b\\c\r\n\t\u0001\u007f")");
  // U+1F600 lies above the 16-bit range, so it takes two escapes: less 0x10000 it is 0xF600, whose
  // upper ten bits give d83d and lower ten de00.
  EXPECT_EQ(JsonString("\xc3\xa9\xf0\x9f\x98\x80"), R"("\u00e9\ud83d\ude00")");
  EXPECT_EQ(JsonString("bad\xff!"), R"("bad\ufffd!")");
  EXPECT_EQ(JsonLine().Text("query", "joe@host").Number("port", 79).Bool("ok", true).Null("error").Line(),
            "{\"query\":\"joe@host\",\"port\":79,\"ok\":true,\"error\":null}\n");
  EXPECT_EQ(JsonLine().Bytes("reply", "\xff").Line(), "{\"reply_base64\":\"/w==\"}\n");
}

// Every byte string comes back whole through a real JSON parser: as "reply" when it is
// UTF-8, else from "reply_base64"; text with stray bytes still parses.
TEST(JsonLinesTest, APythonReaderGetsEveryByteBack) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3 for its json module";
  std::vector<std::string> cases = {"", std::string("\0", 1), "\r\n", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\xed\xa0\x80"};
  for (int byte = 0; byte < 256; ++byte) cases.push_back(std::string(1, static_cast<char>(byte)));
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(random() % 40, '\0');
    // About one byte in four is arbitrary and the others lie in 0x20 to 0x7f, so both valid and
    // broken strings turn up. The fixed seed repeats the same cases each run.
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 0x20 + random() % 0x60);
    cases.push_back(bytes);
  }
  // A writable array, because mkstemp puts the chosen name in place of the X's.
  char input[] = "/tmp/uvovez-json-XXXXXX";
  const int fd = ::mkstemp(input);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // Leaving this block closes and flushes the file before Python opens it.
    std::ofstream out(input, std::ios::binary);
    for (const std::string& bytes : cases) out << JsonLine().Bytes("reply", bytes).Text("text", bytes).Line();
  }
  // Each line's bytes again, in hex, and whether its text member parsed.
  const std::string command = std::string("python3 -c '\n"
                                          "import base64, json, sys\n"
                                          "for line in open(sys.argv[1], \"rb\"):\n"
                                          "    o = json.loads(line)\n"
                                          "    b = o[\"reply\"].encode(\"utf-8\") if \"reply\" in o else base64.b64decode(o[\"reply_base64\"])\n"
                                          "    assert isinstance(o[\"text\"], str)\n"
                                          "    print(b.hex())\n"
                                          "' ") + input;
  FILE* reader = ::popen(command.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::string got;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) got.append(buffer, n);
  // Python exits with a nonzero status when a line fails to parse or the text member is no string.
  EXPECT_EQ(::pclose(reader), 0);
  ::unlink(input);
  std::string expected;
  for (const std::string& bytes : cases) {
    // Unsigned matters here: a negative char would be widened and print as ffffffff instead of ff.
    for (unsigned char c : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      expected += hex;
    }
    expected += '\n';
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace uvovez::app
