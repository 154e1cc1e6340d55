#include "templates/syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace uvovez::templates {
namespace {

using namespace std::string_literals;

// A span list as kind@start+length words (E escape, D directive, C condition, I inclusion,
// P plain text, ! invalid), so a table row reads as the construct it shows.
std::string Render(const std::vector<SyntaxSpan>& spans) {
  std::string out;
  for (const SyntaxSpan& span : spans) {
    const char* kinds = "EDCIP!";
    out += (out.empty() ? "" : " ") + std::string(1, kinds[static_cast<int>(span.kind)]) + "@" +
           std::to_string(span.start) + "+" + std::to_string(span.length);
  }
  return out;
}

struct Row {
  const char* name;
  std::string text;
  const char* spans;
  const char* why = "";  // a word the first invalid span's reason holds
};

// Each construct where the interpreter reads it, and those it takes otherwise than meant,
// with what becomes of them.
TEST(SyntaxTest, ReadsConstructsAsTheInterpreterDoes) {
  const Row rows[] = {
      {"escape", "a\\tb", "E@1+2"},
      {"number and backslash", "\\065\\\\", "E@0+4 E@4+2"},
      {"a letter after a backslash", "C:\\WINDOWS", "E@2+4 !@2+4", "byte 0"},
      {"a number over 255", "\\300", "E@0+4 !@0+4", "byte 44"},
      {"a backslash at the end", "x\\", "!@1+1", "nothing"},
      {"a line joined", "a\\\nb", "E@1+2"},
      {"a CR LF joined", "a\\\r\nb", "E@1+3"},
      {"inclusion", "\\ihead.fng!x", "I@0+11"},
      {"inclusion cut by the end", "\\uraw", "I@0+5 !@0+5", "no !"},
      {"inclusion name too long", "\\i" + std::string(128, 'a') + "!", "I@0+131 !@0+131", "127"},
      {"inclusion with no name", "\\i!", "I@0+3 !@0+3", "empty"},
      {"percent sign", "100%% sure", "E@3+2"},
      {"directives with flags and widths", "%-8r %+4dm %*e %|11r", "D@0+4 D@5+5 D@11+3 D@15+5"},
      {"a blank taken as a code", "100% x", "D@3+2 !@3+2", "blank"},
      {"flags out of order", "%-*r", "D@0+3 !@0+3", "*"},
      {"a letter that does not fit its code", "%tq", "D@0+3 !@0+3", "dhmsu"},
      {"date of a moment", "%acDl %afy", "D@0+5 D@6+4"},
      {"a moment that is none", "%azDl", "D@0+3 !@0+3", "c, w or f"},
      {"the end inside a width", "%5", "D@0+2 !@0+2", "ends"},
      {"a percent sign before a line end", "a%\nb", "D@1+2 !@1+2", "line end is lost"},
      {"a width held at 255", "%300r", "D@0+5 !@0+5", "255"},
      {"plain mode", "%x100% \\t%X %r", "D@0+2 P@2+7 D@9+2 D@12+2"},
      {"plain mode takes %% as two bytes", "%x%%X%X", "D@0+2 P@2+3 D@5+2"},
      {"condition", "%?VERBOSE:long:short:", "C@0+10 C@14+1 C@20+1"},
      {"quoted condition", "%?VERBOSE:\"at 9%l05\":never\"", "C@0+10 C@10+1 D@15+2 C@19+1 C@26+1"},
      {"unquoted: the first byte is the then-part's", "%?CRLF:::", "C@0+7 !@0+7 C@8+1", "else-part"},
      {"unquoted inside quoted", "%?CRLF:\"%?VERBOSE:x:y:\"z\"", "C@0+7 C@7+1 C@8+10 C@19+1 C@21+1 C@22+1 C@24+1"},
      {"a condition cut by the end", "%?VERBOSE:a", "C@0+10 !@0+10", "then-part"},
      {"a name with no colon", "%?VERBOSE", "C@0+9 !@0+9", "colon"},
      {"a name no condition has", "%?Verbose:a:b:", "C@0+10 !@0+10 C@11+1 C@13+1", "never true"},
      {"RAND with a number", "%?RAND25:a:b:", "C@0+9 C@10+1 C@12+1"},
      {"RAND without one", "%?RAND:a:b:", "C@0+7 !@0+7 C@8+1 C@10+1", "never true"},
      {"a condition inside an unquoted part ends it", "%?CRLF:x%?VERBOSE:y:z:", "C@0+7 C@8+9 !@8+9 C@17+1 C@19+1",
       "colon"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<SyntaxSpan> spans = ReadSyntax(row.text);
    EXPECT_EQ(Render(spans), row.spans);
    if (*row.why == '\0') continue;
    const auto invalid = std::find_if(spans.begin(), spans.end(),
                                      [](const SyntaxSpan& s) { return s.kind == SpanKind::kInvalid; });
    ASSERT_NE(invalid, spans.end());
    EXPECT_NE(invalid->why.find(row.why), std::string::npos) << invalid->why;
  }
}

// A file included with \u is read raw: its percent signs are text, its escapes work.
TEST(SyntaxTest, RawTextHasNoDirectives) {
  EXPECT_EQ(Render(ReadSyntax("100% %r \\t %?VERBOSE:a:b:", ExpansionMode::kRaw)), "E@8+2");
}

}  // namespace
}  // namespace uvovez::templates
