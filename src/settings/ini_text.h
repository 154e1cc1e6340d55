// The settings file format as bytes in, bytes out. Nothing here touches a file, so every
// rule of the format can be tested by feeding text.
//
// Lines end with LF or CR LF. After trimming blanks and tabs, a line is:
//   - a section header when it starts with '[' and has a ']' (the name is what lies between,
//     trimmed; anything after the ']' is ignored);
//   - a comment when it starts with ';';
//   - an entry when it has an '=' with a non-empty key before it (key and value trimmed);
//   - otherwise nothing, and skipped.
// Section and key names are compared without regard to ASCII case. Only the first section of
// a name counts, and within it the first entry of a key. Entries before the first header
// belong to no section. A UTF-8 byte order mark at the start is skipped. Any byte sequence
// is valid input: malformed lines are skipped, never an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvovez::settings {

// The value of key in section, or nullopt when the section or key is missing. An entry
// with nothing after the '=' gives an empty value, which is not the same as missing. The
// view points into text.
std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section,
                                             std::string_view key);

// Whether two section or key names are the same: ASCII letters match in either case, as
// in the file.
bool SameName(std::string_view a, std::string_view b);

// Text with key in section set to value. Every line other than the one changed or added
// stays byte for byte:
//   - an existing entry's line becomes "key=value", keeping its own line end;
//   - a missing key goes on a new line after the last entry of its section (or right after
//     the header when the section has no entries);
//   - a missing section is appended at the end as "[section]" and "key=value".
// New lines take the line end of the text's first line (LF when it has none). Gives
// nullopt, and changes nothing, for names or values the format cannot hold: an empty
// or blank-padded section or key, a CR or LF anywhere, ']' in the section, '=' in the key,
// or a key starting with ';' or '['.
std::optional<std::string> SetIniValue(std::string_view text, std::string_view section,
                                       std::string_view key, std::string_view value);

}  // namespace uvovez::settings
