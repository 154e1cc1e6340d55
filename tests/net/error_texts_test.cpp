#include "net/error_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uvovez::net {
namespace {

TEST(SocketErrorText, KnownCodesHaveTheirOwnWords) {
  struct Row {
    std::int16_t code;
    const char* text;
  };
  const std::vector<Row> rows = {
      {10004, "Interrupted"},
      {10014, "Invalid internal parameter"},
      {10022, "Invalid Version, Already Bound, etc."},
      {10024, "No more file descriptors available"},
      {10035, "Marked as non-blocking and connection can not be completed immediately"},
      {10036, "Blocking operation in progress"},
      {10038, "Not a socket"},
      {10041, "Wrong protocol type"},
      {10043, "Protocol not supported"},
      {10044, "Socket type not supported"},
      {10047, "The specified address family is not supported"},
      {10050, "Network down"},
      {10054, "Connect reset by remote"},
      {10055, "No buffer space available"},
      {10056, "Already connected"},
      {10057, "Not connected"},
      {10060, "Timed out"},
      {10061, "Connection refused"},
      {10091, "Network not ready for connections"},
      {10092, "Version not supported"},
      {10093, "Interface not initialized"},
      {11004, "No data of record type found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(SocketErrorText(row.code), row.text);
  }
}

TEST(SocketErrorText, OtherCodesAreNumbered) {
  // Host lookup codes next to the one that has words, neighbours of table rows, and the
  // ends of the code's range.
  const std::vector<std::int16_t> codes = {11001, 11002, 11003, 0, 10053, 10005, 10062,
                                           -1, INT16_MIN, INT16_MAX};
  for (const std::int16_t code : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(std::string(SocketErrorText(code)), "Error " + std::to_string(code));
  }
}

TEST(SocketErrorText, NumberedTextsShareOneBuffer) {
  const char* first = SocketErrorText(11001);
  const char* second = SocketErrorText(-7);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "Error -7");
  // A known code leaves the shared text alone.
  EXPECT_STREQ(SocketErrorText(10061), "Connection refused");
  EXPECT_STREQ(second, "Error -7");
}

}  // namespace
}  // namespace uvovez::net
