#include "net/error_texts.h"

#include "net/errors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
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

TEST(SystemErrorText, CodesAreWordedAsTheSystemWordsThem) {
  struct Row {
    int code;
    const char* text;
  };
  const std::vector<Row> rows = {
      {10061, "connection refused"},
      {10048, "address already in use"},
      {10013, "permission denied"},
      {10054, "connection reset by peer"},
      {10038, "socket operation on non-socket"},  // not EBADF's words, which map to the same code
      {10024, "too many open files"},
      {10060, "connection timed out"},
      {11001, "unknown host"},
      {11002, "no answer from the name server, try again"},
      {11003, "the name lookup failed"},
      {11004, "the name has no address"},
      {10091, "the network is not ready"},
      {12345, "error 12345"},
      {0, "error 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(SystemErrorText(row.code), row.text);
  }
}

// A code the errno table can make and this one cannot word would reach a terminal as a
// bare number again.
TEST(SystemErrorText, EveryCodeAnErrnoBecomesHasTheWordsOfOneSuchErrno) {
  for (int value = 1; value < 134; ++value) {
    SCOPED_TRACE(value);
    const int code = ErrnoToWinsock(value);
    if (code == WSAEINVAL && value != EINVAL) continue;  // no counterpart
    bool fromSuch = false;
    for (int other = 1; other < 134; ++other) {
      std::string words = std::strerror(other);
      words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
      fromSuch = fromSuch || (ErrnoToWinsock(other) == code && SystemErrorText(code) == words);
    }
    EXPECT_TRUE(fromSuch) << code << ": " << SystemErrorText(code);
  }
}

}  // namespace
}  // namespace uvovez::net
