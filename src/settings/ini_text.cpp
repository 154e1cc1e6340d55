/*
 * Reads and edits settings text held in memory by scanning it line by line. Lookup and change
 * share one search, which notes where the key's line is or, failing that, the line a new entry
 * should follow. Lines are kept as offsets, so an edit is spliced into a copy and the remaining
 * bytes are carried over untouched. Names and values found are views into the caller's text and
 * last only as long as it does.
 */
#include "settings/ini_text.h"

#include <cstddef>

namespace uvovez::settings {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\r";

// One line of the text as offsets, so that the writer can splice around it.
struct Line {
  std::size_t begin = 0;
  std::size_t contentEnd = 0;  // before the CR LF or LF
  std::size_t end = 0;         // after the line end; equals contentEnd on an unended last line
};

enum class LineKind { kNothing, kSection, kEntry };

struct ParsedLine {
  LineKind kind = LineKind::kNothing;
  std::string_view name;  // section name or key
  std::string_view value;
};

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  // A blank line ends here; substr would throw if it were given npos as its start.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Left in place, the mark would stand before a '[' on the first line and that header would not be
// recognised.
std::size_t FirstLineStart(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// The line that starts at offset begin, which must be inside the text.
Line LineAt(std::string_view text, std::size_t begin) {
  const std::size_t newline = text.find('\n', begin);
  if (newline == std::string_view::npos) return {begin, text.size(), text.size()};
  // For "a=1\r\n" read from 0 the newline is at 4, so contentEnd is 3 and end is 5. The test
  // against begin keeps an empty line from looking at the byte before it, which may not exist.
  const bool crlf = newline > begin && text[newline - 1] == '\r';
  return {begin, crlf ? newline - 1 : newline, newline + 1};
}

ParsedLine ParseLine(std::string_view content) {
  const std::string_view line = Trim(content);
  if (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    // Without a ']' the line falls through and may still be an entry: "[a=1" gives the key "[a".
    if (close != std::string_view::npos) return {LineKind::kSection, Trim(line.substr(1, close - 1)), {}};
  }
  if (line.starts_with(';')) return {};
  // The first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c".
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view key = Trim(line.substr(0, equals));
  if (key.empty()) return {};
  return {LineKind::kEntry, key, Trim(line.substr(equals + 1))};
}

ParsedLine ParseLine(std::string_view text, const Line& line) {
  return ParseLine(text.substr(line.begin, line.contentEnd - line.begin));
}

// Where a key's entry is, or where it would go, in the first section of the name.
struct EntrySpot {
  bool sectionFound = false;
  bool keyFound = false;
  Line keyLine;          // when keyFound
  Line lastLine;         // the section's last entry, or its header when it has none
  std::string_view value;
};

EntrySpot LocateEntry(std::string_view text, std::string_view section, std::string_view key) {
  EntrySpot spot;
  for (std::size_t at = FirstLineStart(text); at < text.size();) {
    const Line line = LineAt(text, at);
    // Moved on before the line is judged, so that the continue below cannot loop on the same line.
    at = line.end;
    const ParsedLine parsed = ParseLine(text, line);
    if (parsed.kind == LineKind::kSection) {
      // The next header ends the search even if it repeats the name, which is why a second section
      // of that name has no effect.
      if (spot.sectionFound) break;
      if (!SameName(parsed.name, section)) continue;
      spot.sectionFound = true;
      spot.lastLine = line;
    } else if (parsed.kind == LineKind::kEntry && spot.sectionFound) {
      if (SameName(parsed.name, key)) return {true, true, line, spot.lastLine, parsed.value};
      // Comments and blank lines do not move this, so a new key lands right after the last entry,
      // ahead of any blank lines before the next section.
      spot.lastLine = line;
    }
  }
  return spot;
}

std::string_view LineEndOf(std::string_view text) {
  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r') return "\r\n";
  return "\n";
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Names are trimmed when read, so a padded one could be written but not found again.
bool IsBareName(std::string_view name) { return !name.empty() && Trim(name).size() == name.size(); }

// Refuses names and values that would read back as something else: a key "a=b" would return as the
// key "a", and a line break in a value would start a new line.
bool CanHold(std::string_view section, std::string_view key, std::string_view value) {
  if (!IsBareName(section) || !IsBareName(key)) return false;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  if (key.find('=') != std::string_view::npos) return false;
  return !key.starts_with(';') && !key.starts_with('[');
}

std::string EntryText(std::string_view key, std::string_view value) {
  std::string entry(key);
  entry += '=';
  entry += value;
  return entry;
}

std::string InsertAfter(std::string_view text, const Line& anchor, std::string_view newLines,
                        std::string_view lineEnd) {
  // Adding b=2 to "[s]\na=1" anchors on the unended "a=1", puts in the missing line end and gives
  // "[s]\na=1\nb=2\n".
  std::string result(text.substr(0, anchor.end));
  // An unended last line needs its end before anything can follow it.
  if (anchor.end == anchor.contentEnd) result += lineEnd;
  result += newLines;
  result += text.substr(anchor.end);
  return result;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // Needed before the loop, which indexes b by a's length.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section,
                                             std::string_view key) {
  const EntrySpot spot = LocateEntry(text, section, key);
  if (!spot.keyFound) return std::nullopt;
  return spot.value;
}

std::optional<std::string> SetIniValue(std::string_view text, std::string_view section,
                                       std::string_view key, std::string_view value) {
  if (!CanHold(section, key, value)) return std::nullopt;
  const std::string_view lineEnd = LineEndOf(text);
  const std::string entry = EntryText(key, value);
  const EntrySpot spot = LocateEntry(text, section, key);
  if (spot.keyFound) {
    std::string result(text.substr(0, spot.keyLine.begin));
    result += entry;
    // Starts at contentEnd, not end, so the line keeps its own LF or CR LF. Indentation before the
    // old key is dropped, since the cut is made at the line's begin.
    result += text.substr(spot.keyLine.contentEnd);
    return result;
  }
  if (spot.sectionFound) return InsertAfter(text, spot.lastLine, entry + std::string(lineEnd), lineEnd);

  std::string result(text);
  // Keeps the new header from being joined to an unended last line; empty text needs nothing
  // before it.
  if (!result.empty() && !result.ends_with('\n')) result += lineEnd;
  result += '[';
  result += section;
  result += ']';
  result += lineEnd;
  result += entry;
  result += lineEnd;
  return result;
}

}  // namespace uvovez::settings
