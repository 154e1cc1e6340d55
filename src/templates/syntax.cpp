/*
 * Walks a response text once from front to back and records the spans of its escapes, directives,
 * conditions, inclusions and plain stretches, plus an extra span where the interpreter would do
 * something unexpected. Reader dispatches on a byte by the current mode, and the handlers take
 * what follows through Next. Add and Invalid measure from a construct's start to the present
 * position, so a handler has to consume its bytes before it records them. Condition runs a nested
 * Reader over each part, and they append to one shared vector. ReadSyntax sorts that vector at the
 * end, because a cut-off condition is reported after the spans inside it.
 */
#include "templates/syntax.h"

#include <algorithm>
#include <cstdio>

#include "templates/expand.h"
#include "templates/values.h"

namespace uvovez::templates {

namespace {

// Outside 0 to 255, so neither a NUL nor a 0xFF byte in the text is taken for the end.
constexpr int kEnd = -1;

// A byte as a message shows it.
std::string Shown(int byte) {
  if (byte > ' ' && byte < 0x7F) return std::string(1, static_cast<char>(byte));
  if (byte == ' ') return "a blank";
  if (byte == '\n') return "the line end";
  if (byte == '\r') return "a CR";
  char hex[8];
  // Control bytes and those from 0x7F up come here: 7 becomes \x07 and 233 becomes \xE9. Callers
  // rule out kEnd first.
  std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
  return hex;
}

bool IsDigit(int byte) { return byte >= '0' && byte <= '9'; }

// The letters a directive code takes after it, "" for none; null for a code that means nothing.
const char* LettersOf(int code) {
  // Has to agree with the letters that SpanPart, SystemValue and DateField accept, or the spans
  // drift from what is expanded. The code 'a' has no row because Code handles it before asking
  // here.
  switch (code) {
    case 'e': case 'r': case 'i': case 'h': case 'l': case 'v': case 'k': case 's': case 'm': case 'y':
      return "";
    case 't': case 'f':
      return "dhmsu";
    case 'w':
      return "itv";
    case 'D': case 'M':
      return "sl";
    case 'c':
      return "smhd";
    case 'd':
      return "mwy";
    default:
      return nullptr;
  }
}

// The names TestCondition compares whole; RAND is matched by its prefix, in NameProblem.
bool KnownCondition(const std::string& name) {
  static const char* const kNames[] = {"VERBOSE", "CRLF", "FORWARD", "WINDAYS", "FINGHOURS", "FINGDAYS",
                                       "SCREENSAVERACTIVE"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Reads one stretch of text (a file, or a part of a condition, which the interpreter
// expands as a text of its own) as ExpandStream does.
class Reader {
 public:
  // The bounds are offsets into the whole text, so a nested Reader's spans need no shifting. The
  // text and the vector are only referred to and must outlive the Reader.
  Reader(std::string_view text, std::size_t begin, std::size_t end, std::vector<SyntaxSpan>& spans)
      : text(text), at(begin), end(end), spans(spans) {}

  // The mode is a copy that the handlers change by reference, so a %x inside a condition's part
  // ends with that part. Ordinary bytes outside plain mode get no span.
  void Read(ExpansionMode mode) {
    while (at < end) {
      const std::size_t start = at;
      const int byte = Next();
      if (mode == ExpansionMode::kPlain) {
        Plain(start, byte, mode);
      } else if (byte == '\\') {
        Escape(start);
      } else if (byte == '%') {
        Percent(start, mode);
      }
    }
  }

 private:
  int Next() { return at < end ? static_cast<unsigned char>(text[at++]) : kEnd; }
  int Peek() const { return at < end ? static_cast<unsigned char>(text[at]) : kEnd; }
  void Add(std::size_t start, SpanKind kind) { spans.push_back({start, at - start, kind, {}}); }
  void Invalid(std::size_t start, std::string why) {
    spans.push_back({start, at - start, SpanKind::kInvalid, std::move(why)});
  }

  void Plain(std::size_t start, int byte, ExpansionMode& mode) {
    if (byte == '%' && Peek() == 'X') {
      Next();
      Add(start, SpanKind::kDirective);
      mode = ExpansionMode::kActive;
      return;
    }
    if (byte == '%' && Peek() == kEnd) {
      Invalid(start, "a percent sign at the end gives nothing");
      return;
    }
    // Percent signs pair with the byte after them: in %%X the pair is %% and the X is plain text,
    // so plain mode goes on.
    if (byte == '%') Next();  // copied with it, even a backslash or a percent sign
    while (at < end && !(text[at] == '%' && (at + 1 == end || text[at + 1] == 'X'))) at += text[at] == '%' ? 2 : 1;
    at = std::min(at, end);
    if (!spans.empty() && spans.back().kind == SpanKind::kPlain && spans.back().start + spans.back().length == start) {
      spans.back().length = at - spans.back().start;
      return;
    }
    Add(start, SpanKind::kPlain);
  }

  void Escape(std::size_t start) {
    const int byte = Next();
    switch (byte) {
      case kEnd:
        Invalid(start, "a backslash at the end gives nothing");
        return;
      case '\r': {
        // The interpreter takes the byte after the CR as the LF of a CR LF pair.
        const int after = Next();
        Add(start, SpanKind::kEscape);
        if (after != '\n' && after != kEnd) Invalid(start, "after a backslash and a CR, " + Shown(after) +
                                                               " is taken as the line end and dropped");
        return;
      }
      case '\n': case '\\': case 'a': case 'e': case 'f': case 'n': case 'r': case 't':
        Add(start, SpanKind::kEscape);
        return;
      case 'i': case 'u':
        Inclusion(start);
        return;
      default:
        Number(start, byte);
        return;
    }
  }

  void Inclusion(std::size_t start) {
    const std::size_t nameStart = at;
    while (at < end && text[at] != '!') ++at;
    const std::size_t nameLength = at - nameStart;
    // Taken before Add, so that the span includes the exclamation mark; the name's length was
    // measured without it.
    const bool closed = Next() == '!';
    Add(start, SpanKind::kInclusion);
    if (!closed) {
      Invalid(start, "no ! ends the name: the rest is taken as the name, and nothing is included");
    } else if (nameLength > kMaxIncludeName) {
      Invalid(start, "a name longer than " + std::to_string(kMaxIncludeName) + " bytes includes nothing");
    } else if (nameLength == 0) {
      Invalid(start, "an empty name includes nothing");
    }
  }

  // Any other byte after a backslash starts a decimal number of three bytes.
  void Number(std::size_t start, int first) {
    std::string digits(1, static_cast<char>(first));
    for (int k = 0; k < 2 && at < end; ++k) digits += static_cast<char>(Next());
    Add(start, SpanKind::kEscape);
    // Blanks and a sign count here as they do for the interpreter: \-65 reads as -65, whose low
    // eight bits are 191, \300 gives 44, and \q12 gives 0.
    const long value = LeadingNumber(digits);
    const std::string byte = std::to_string(value & 0xFF);
    if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), IsDigit)) {
      if (value > 255) Invalid(start, "\\" + digits + " is over 255: it gives byte " + byte);
      return;
    }
    Invalid(start, "\\" + Shown(first) + " is no escape: the backslash and the three bytes from there are read "
                   "as a number, which gives byte " + byte + " (a backslash is written \\\\)");
  }

  void Percent(std::size_t start, ExpansionMode& mode) {
    const int byte = Next();
    if (byte == kEnd) {
      Invalid(start, "a percent sign at the end gives nothing");
      return;
    }
    // Both bytes are gone already, so a backslash after a percent sign starts no escape.
    if (mode == ExpansionMode::kRaw) return;  // copied with the byte after it
    if (byte == '%') {
      Add(start, SpanKind::kEscape);
    } else if (byte == 'x' || byte == 'X') {
      Add(start, SpanKind::kDirective);
      if (byte == 'x') mode = ExpansionMode::kPlain;
    } else if (byte == '?') {
      Condition(start, mode);
    } else {
      Directive(start, byte);
    }
  }

  void Directive(std::size_t start, int current) {
    // The flags are tried once, in this order. In %-*8r the minus is taken, but the star comes too
    // late and is read as the code.
    for (const char flag : {'*', '&', '-', '+', '|'}) {
      if (current == flag) current = Next();
    }
    std::size_t width = 0;
    while (IsDigit(current)) {
      // Held one above the limit, so a long run of digits cannot overflow and the check below
      // still sees that it was too wide.
      width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(current - '0'), kMaxField + 1);
      current = Next();
    }
    if (current == kEnd) {
      Add(start, SpanKind::kDirective);
      Invalid(start, "the file ends inside the directive: it gives nothing");
      return;
    }
    // Code takes the further letters, so it runs before Add measures the span.
    const std::string problem = Code(current);
    Add(start, SpanKind::kDirective);
    if (!problem.empty()) {
      Invalid(start, problem);
    } else if (width > kMaxField) {
      Invalid(start, "a width is held at " + std::to_string(kMaxField));
    }
  }

  // Reads the letters after a code; what is wrong with them, or nothing.
  std::string Code(int code) {
    if (code == 'a') {
      const int which = Next();
      if (which != 'c' && which != 'w' && which != 'f') {
        return which == kEnd ? "the file ends inside the directive: it gives nothing"
                             : "%a takes c, w or f next, not " + Shown(which) + ": it gives nothing";
      }
      const int date = Next();
      if (date == kEnd) return "the file ends inside the directive: it gives nothing";
      const char* letters = LettersOf(date);
      // LettersOf also knows codes that are no dates, such as h, so the date codes are checked
      // separately. No letter is read after a wrong one, as in DateField.
      if (letters == nullptr || std::string_view("DMcdmy").find(static_cast<char>(date)) == std::string_view::npos) {
        return Shown(date) + " is no date code: it gives nothing";
      }
      return Letters(date, letters);
    }
    const char* letters = LettersOf(code);
    if (letters == nullptr) {
      if (code == '\n') return "the percent sign takes the line end as its code: the line end is lost";
      if (code == '\r') return "the percent sign takes the CR as its code: it gives nothing, and the LF stays";
      return Shown(code) + " is taken as a directive's code, which means nothing: it gives nothing "
                           "(a percent sign is written %%)";
    }
    return Letters(code, letters);
  }

  std::string Letters(int code, const char* letters) {
    if (*letters == '\0') return {};
    // A wrong letter is consumed too, as the interpreter does: in %tq the q is lost with the
    // directive.
    const int letter = Next();
    if (letter == kEnd) return "the file ends inside the directive: it gives nothing";
    if (std::string_view(letters).find(static_cast<char>(letter)) != std::string_view::npos) return {};
    return "%" + Shown(code) + " takes one of " + letters + " next, not " + Shown(letter) + ": it gives nothing";
  }

  // Reads up to the terminator (taken) or the end; false at the end.
  bool Part(int terminator, std::size_t& partEnd) {
    while (at < end && static_cast<unsigned char>(text[at]) != terminator) ++at;
    // The first matching byte ends the part, even after a backslash; partEnd leaves the terminator
    // out.
    partEnd = at;
    return Next() == terminator;
  }

  void Condition(std::size_t start, ExpansionMode mode) {
    const std::size_t nameStart = at;
    std::size_t nameEnd;
    const bool named = Part(':', nameEnd);
    const std::string name(text.substr(nameStart, nameEnd - nameStart));
    Add(start, SpanKind::kCondition);
    if (!named) {
      Invalid(start, "no colon ends the condition's name: the rest is taken as the name, and it gives nothing");
      return;
    }
    NameProblem(start, name);
    const int first = Peek();
    if (first == kEnd) {
      Invalid(start, "the file ends after the condition's name: it gives nothing");
      return;
    }
    const bool quoted = first == '"';
    const int terminator = quoted ? '"' : ':';
    if (quoted) {
      const std::size_t quote = at++;
      spans.push_back({quote, 1, SpanKind::kCondition, {}});
    } else {
      // Stepping over it before the search means a colon here does not end the part: in %?CRLF::b:
      // the then-part is ":b". An empty then-part needs the quoted form.
      ++at;  // the first byte belongs to the then-part, whatever it is
    }
    const std::size_t thenStart = quoted ? at : at - 1;
    for (const char* part : {"then", "else"}) {
      const std::size_t partStart = part[0] == 't' ? thenStart : at;
      std::size_t partEnd;
      const bool ended = Part(terminator, partEnd);
      // The part is cut out before it is read, so a construct that crosses its end counts as cut
      // off. A nested condition that uses colons therefore needs quotes around the outer part, as
      // in %?CRLF:"%?VERBOSE:a:b:"c".
      Reader(text, partStart, partEnd, spans).Read(mode);
      if (!ended) {
        // Covers just the head, %?NAME:, though it is recorded after the spans of the part.
        spans.push_back({start, nameEnd + 1 - start, SpanKind::kInvalid,
                         std::string("no ") + static_cast<char>(terminator) + " ends the " + part +
                             "-part: it runs to the end"});
        return;
      }
      spans.push_back({partEnd, 1, SpanKind::kCondition, {}});
    }
  }

  void NameProblem(std::size_t start, const std::string& name) {
    if (KnownCondition(name)) return;
    const std::size_t headLength = at - start;
    if (name.compare(0, 4, "RAND") == 0) {
      // TestCondition compares with LeadingNumber of what follows RAND, which is 0 when no digit
      // is there.
      if (name.find_first_of("0123456789") == std::string::npos) {
        spans.push_back({start, headLength, SpanKind::kInvalid, "RAND with no number is never true"});
      }
      return;
    }
    spans.push_back({start, headLength, SpanKind::kInvalid,
                     "\"" + name + "\" is no condition: it is never true (names are matched exactly, case too)"});
  }

  std::string_view text;
  std::size_t at;
  std::size_t end;
  std::vector<SyntaxSpan>& spans;
};

}  // namespace

std::vector<SyntaxSpan> ReadSyntax(std::string_view text, ExpansionMode mode) {
  std::vector<SyntaxSpan> spans;
  Reader(text, 0, text.size(), spans).Read(mode);
  // Stable, so spans with the same start keep their order and an invalid span stays behind the one
  // it covers.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SyntaxSpan& a, const SyntaxSpan& b) { return a.start < b.start; });
  return spans;
}

}  // namespace uvovez::templates
