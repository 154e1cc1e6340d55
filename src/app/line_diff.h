// A unified diff of two texts line by line, as `diff -u` writes it: the hunks with three
// lines of context, their "@@ -a,b +c,d @@" ranges counted as diff counts them. Replies run
// to MAXREPLY bytes, so the search for the fewest changes has a bound on its work and its
// memory; a change too tangled to finish within it shows the tangled middle as removed
// and added whole, which is still a diff that turns the old text into the new.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace uvovez::app {

struct DiffLine {
  enum class Kind { kOldHeader, kNewHeader, kHunk, kContext, kRemoved, kAdded, kNoNewline };
  Kind kind;
  // The whole line as the diff writes it ("-text", "@@ -1,2 +1,2 @@"), without its LF.
  std::string text;
};

// Empty when the texts are equal. A text's lines end at LF; a last line without one is
// followed by "\ No newline at end of file". The headers are "--- oldLabel" and
// "+++ newLabel".
std::vector<DiffLine> UnifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                                  std::string_view newLabel, int context = 3);
// The lines with an LF after each.
std::string DiffText(const std::vector<DiffLine>& lines);

}  // namespace uvovez::app
