/*
 * Feeds raw received bytes to ParseRequest and compares five parts of the result with a table:
 * request text, line end, user name, verbose mark and response file name. The input is traced, so
 * a failing row can be told from the rest.
 */
#include "daemon/request_context.h"

#include <gtest/gtest.h>

namespace uvovez::daemon {
namespace {

using namespace std::string_literals;

TEST(ParseRequest, NameVerboseLineEndAndFile) {
  struct Row {
    // Holds its own length, which keeps the bytes after the NUL in the "jo\0e\r\n" row.
    std::string received;
    const char* request;
    const char* lineEnd;
    const char* user;
    bool verbose;
    const char* file;
  };
  // The byte that ends the request also picks the line end: "joe\rmore\n" stops at the CR and
  // gives CR LF, while "jo\0e\r\n" stops at the NUL and gives a plain LF.
  const Row rows[] = {
      {"joe\r\n", "joe", "\r\n", "joe", false, "joe.fng"},
      {"joe\n", "joe", "\n", "joe", false, "joe.fng"},
      {"joe", "joe", "\n", "joe", false, "joe.fng"},
      {"\r\n", "", "\r\n", "", false, "default.fng"},
      {"   \r\n", "   ", "\r\n", "", false, "default.fng"},
      {"/W joe\r\n", "/W joe", "\r\n", "joe", true, "joe.fng"},
      {"/Wjoe\r\n", "/Wjoe", "\r\n", "joe", true, "joe.fng"},
      {"/W\r\n", "/W", "\r\n", "", true, "default.fng"},
      {"/w joe\r\n", "/w joe", "\r\n", "w joe", false, "w joe.fng"},
      {"|joe\n", "|joe", "\n", "joe", false, "joe.fng"},
      {"joe\rmore\n", "joe", "\r\n", "joe", false, "joe.fng"},
      {"jo\0e\r\n"s, "jo", "\n", "jo", false, "jo.fng"},
      // A name that could be a path names no file at all.
      {"../etc/passwd\r\n", "../etc/passwd", "\r\n", "../etc/passwd", false, ""},
      {"a\\b\r\n", "a\\b", "\r\n", "a\\b", false, ""},
      {"c:x\r\n", "c:x", "\r\n", "c:x", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.received);
    const ParsedRequest parsed = ParseRequest(row.received);
    EXPECT_EQ(parsed.request, row.request);
    EXPECT_EQ(parsed.lineEnd, row.lineEnd);
    EXPECT_EQ(parsed.userName, row.user);
    EXPECT_EQ(parsed.verbose, row.verbose);
    EXPECT_EQ(parsed.fileName, row.file);
  }
}

}  // namespace
}  // namespace uvovez::daemon
