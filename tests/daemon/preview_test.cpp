#include "daemon/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/sandbox.h"

namespace uvovez::daemon {
namespace {

class PreviewTest : public ::testing::Test {
 protected:
  uvovez::testing::Sandbox files;
  uvovez::testing::ScopedConfigDir config{files};
};

// The preview is the daemon's answer: the request parsed as a connection parses it, the
// peer given, the line ends the request asked for, and this host's name.
TEST_F(PreviewTest, AnswersAsTheDaemonWould) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  // A name that does not fit the program's 50 bytes is none.
  const std::string host = std::string(name).size() < 50 ? name : "";
  files.WriteFile("joe.fng", "Hi %r from %i on %h%?VERBOSE: (long):: [%e]%?CRLF:, crlf::\nbye");
  EXPECT_EQ(PreviewReply(files.PathOf("joe.fng"), {"/W joe", true, "192.0.2.7"}),
            "Hi joe from 192.0.2.7 on " + host + " (long) [/W joe], crlf\r\nbye");
  EXPECT_EQ(PreviewReply(files.PathOf("joe.fng"), {}), "Hi  from 127.0.0.1 on " + host + " []\nbye");
  EXPECT_EQ(PreviewReply(files.PathOf("nobody.fng"), {}), std::nullopt);
}

// The daemon takes one receive of 255 bytes: a longer request is cut there, and its CR
// with it when the CR comes after byte 255.
TEST_F(PreviewTest, ARequestIsCutWhereOneReceiveEnds) {
  files.WriteFile("echo.fng", "%e|%?CRLF:crlf:lf:");
  struct Row {
    std::size_t length;
    bool crlf;
    std::size_t kept;
    const char* end;
  };
  const Row rows[] = {{254, true, 254, "crlf"}, {255, true, 255, "lf"}, {300, false, 255, "lf"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(PreviewReply(files.PathOf("echo.fng"), {std::string(row.length, 'a'), row.crlf}),
              std::string(row.kept, 'a') + "|" + row.end);
  }
}

}  // namespace
}  // namespace uvovez::daemon
