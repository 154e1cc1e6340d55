/*
 * Builds DNS responses byte by byte and checks the outcome and the name that ReadPtrAnswer finds
 * in them. Small helpers encode names, 16-bit numbers and records, and Response puts a header and
 * question in front, so a table row reads as a list of records. Several rows rest on fixed byte
 * offsets, so a change to the header or the question breaks them.
 */
#include "net/ptr_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvovez::net {
namespace {

using namespace std::string_literals;

// A name as DNS carries it: each label behind its length byte, then a zero byte. {"a"} gives 01 61
// 00, and an empty list gives the zero byte alone, which is the root. Labels must stay within 63
// bytes, as a larger length would set the bits that mark other label types.
std::string Wire(const std::vector<std::string>& labels) {
  std::string wire;
  for (const std::string& label : labels) wire += static_cast<char>(label.size()) + label;
  return wire + '\0';
}

// High byte first, so 200 becomes 00 c8. The braces pick the constructor that takes a list of
// characters; parentheses would make the two values a count and a fill character.
std::string Word(std::size_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)}; }

// 24 bytes from offset 12; with type and class behind them the first record starts at offset 40.
const std::string kQuestionName = Wire({"1", "0", "0", "127", "in-addr", "arpa"});
const std::string kAtQuestion = "\xc0\x0c"s;  // a pointer to the question's name
constexpr unsigned kPtr = 12;
constexpr unsigned kCname = 5;

// A response with one question, 1.0.0.127.in-addr.arpa, and these records.
std::string Response(const std::vector<std::string>& records, std::size_t questions = 1) {
  std::string message = "\x12\x34\x84\x80"s + Word(questions) + Word(records.size()) + Word(0) + Word(0);
  if (questions > 0) message += kQuestionName + Word(kPtr) + Word(1);
  for (const std::string& record : records) message += record;
  return message;
}

// The s suffix keeps the four zero bytes of the lifetime. The length written is the data's real
// one, so rows that need a false length spell the record out.
std::string Record(const std::string& owner, unsigned type, const std::string& data) {
  return owner + Word(type) + Word(1) + "\0\0\0\0"s + Word(data.size()) + data;
}

// The first record for the question's name wins; a CNAME leads on to its target's record;
// the bytes of a name come out as dig writes them; and bytes that are no answer are told
// from an answer without a name.
TEST(PtrAnswer, FirstRecordOfTheQuestionsNameInDigsText) {
  // The labels before "arpa" take 2 + 2 + 2 + 4 + 8 bytes from offset 12, which puts it at 30, or
  // 0x1e.
  const std::string arpaAt30 = "\xc0\x1e"s;  // the question's "arpa" label
  const std::string delegated = Wire({"1", "0/26", "0", "0", "127", "in-addr", "arpa"});
  struct Row {
    const char* name;
    std::string message;
    PtrOutcome outcome;
    std::string text;
  };
  // A first record with a two-byte owner has its data at 40 + 2 + 2 + 2 + 4 + 2 = 52, so c0 34
  // there points at itself. Cutting at 40 leaves the header and question without the record they
  // count. Five labels of 63 bytes make 5 * 64 + 1 = 321 bytes.
  const Row rows[] = {
      {"the first of several", Response({Record(kAtQuestion, kPtr, Wire({"first", "test"})),
                                         Record(kAtQuestion, kPtr, Wire({"second", "test"}))}),
       PtrOutcome::kName, "first.test"},
      {"another owner's record is passed over",
       Response({Record(Wire({"other", "arpa"}), kPtr, Wire({"wrong", "test"})),
                 Record(Wire({"1", "0", "0", "127", "IN-ADDR", "Arpa"}), kPtr, Wire({"right", "test"}))}),
       PtrOutcome::kName, "right.test"},
      {"a CNAME and its target's record",
       Response({Record(kAtQuestion, kCname, delegated), Record(delegated, kPtr, Wire({"delegated", "test"}))}),
       PtrOutcome::kName, "delegated.test"},
      {"a compressed name", Response({Record(kAtQuestion, kPtr, "\x04host"s + arpaAt30)}), PtrOutcome::kName,
       "host.arpa"},
      {"the root", Response({Record(kAtQuestion, kPtr, Wire({}))}), PtrOutcome::kName, "."},
      {"bytes dig escapes", Response({Record(kAtQuestion, kPtr, Wire({"a b\x07\x7f\xc3\xa9", "x.y;\"()@$\\", "t"}))}),
       PtrOutcome::kName, "a\\032b\\007\\127\\195\\169.x\\.y\\;\\\"\\(\\)\\@\\$\\\\.t"},
      {"bytes it leaves", Response({Record(kAtQuestion, kPtr, Wire({"a,b:c~!#%^&*_+=-{}[]|<>?/`'", "t"}))}),
       PtrOutcome::kName, "a,b:c~!#%^&*_+=-{}[]|<>?/`'.t"},
      {"no records", Response({}), PtrOutcome::kNoName, ""},
      {"a CNAME alone", Response({Record(kAtQuestion, kCname, delegated)}), PtrOutcome::kNoName, ""},
      {"a short header", "\x12\x34\x84\x80\0"s, PtrOutcome::kMalformed, ""},
      {"no question", Response({}, 0), PtrOutcome::kMalformed, ""},
      {"fewer records than counted", Response({Record(kAtQuestion, kPtr, Wire({"a"}))}).substr(0, 40),
       PtrOutcome::kMalformed, ""},
      {"data beyond the end", Response({kAtQuestion + Word(kPtr) + Word(1) + "\0\0\0\0"s + Word(200) + Wire({"a"})}),
       PtrOutcome::kMalformed, ""},
      {"a name beyond its data", Response({kAtQuestion + Word(kPtr) + Word(1) + "\0\0\0\0"s + Word(2) + Wire({"abc"})}),
       PtrOutcome::kMalformed, ""},
      {"a pointer to itself", Response({Record(kAtQuestion, kPtr, "\xc0\x34"s)}), PtrOutcome::kMalformed, ""},
      {"a pointer beyond the end", Response({Record(kAtQuestion, kPtr, "\xc0\xff"s)}), PtrOutcome::kMalformed, ""},
      {"an unused label type", Response({Record(kAtQuestion, kPtr, "\x41x\0"s)}), PtrOutcome::kMalformed, ""},
      {"a name over 255 bytes",
       Response({Record(kAtQuestion, kPtr, Wire({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                                                 std::string(63, 'd'), std::string(63, 'e')}))}),
       PtrOutcome::kMalformed, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PtrAnswer answer =
        ReadPtrAnswer(reinterpret_cast<const unsigned char*>(row.message.data()), row.message.size());
    EXPECT_EQ(answer.outcome, row.outcome);
    EXPECT_EQ(answer.name, row.text);
  }
}

}  // namespace
}  // namespace uvovez::net
