// The constructs of a response file where they stand in its bytes, read as the interpreter
// reads them, for an editor that colours them. What the interpreter takes other than the
// writer most likely meant (a backslash before an ordinary letter, a directive code that
// means nothing, a condition or an inclusion the end of the file cuts off) is a span of its
// own that says what becomes of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "templates/context.h"

namespace uvovez::templates {

enum class SpanKind {
  kEscape,     // \t, \\, \065, a line joined, %%
  kDirective,  // %-8r, %x, %X
  kCondition,  // %?NAME: and the bytes that end its parts
  kInclusion,  // \iNAME! and \uNAME!
  kPlain,      // text after %x, copied as it stands
  kInvalid,    // over the bytes of one of the others, with why
};

struct SyntaxSpan {
  std::size_t start = 0;
  std::size_t length = 0;
  SpanKind kind = SpanKind::kEscape;
  std::string why;  // for kInvalid: what the interpreter does with these bytes

  bool operator==(const SyntaxSpan&) const = default;
};

// Spans in the order of their starts; an invalid span comes after the span it covers. The
// text is read from its start in the mode given (a file the daemon answers with, or one
// included with \i, starts active; one included with \u raw).
std::vector<SyntaxSpan> ReadSyntax(std::string_view text, ExpansionMode mode = ExpansionMode::kActive);

}  // namespace uvovez::templates
