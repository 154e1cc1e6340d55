// Moving result text between the result view and files: Save to File's conversion, View
// Results' size rule, and the command line External starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvovez::batch {

// A reply's block in the output file: the block the result view shows, and CR LF.
std::string OutputBlock(const std::string& resultBlock);

// View Results shows a file of at most this many bytes.
constexpr long kMaxViewBytes = 32767;

// What Save to File writes for the view's text: every CR a blank, every LF as CR LF.
std::string SavedText(std::string_view viewText);
// Creates or truncates the file and writes the text as SavedText; false when it cannot.
bool SaveText(const std::string& path, std::string_view viewText);

// The file's bytes when it can be read and holds 1 to kMaxViewBytes of them; else nullopt.
// Like the result view, they end at the first NUL: what follows it is never shown.
std::optional<std::string> LoadForViewing(const std::string& path);

// Whether the two names lead to one file (the same name, a symbolic or a hard link).
bool SameFile(const std::string& first, const std::string& second);

// The program and arguments External starts: the VIEWER value split into words (a word in
// double quotes may hold blanks), then the file name as one argument of its own, so that
// no blank or quote in it is ever read by a shell. "write" names the old platform's text
// viewer, which Linux does not have (its write is something else): it becomes the
// desktop's opener. An empty VIEWER starts nothing: the result is empty. Without a file
// name (no run yet) the viewer starts with no argument for it.
std::vector<std::string> ViewerCommand(std::string_view viewer, const std::string& fileName);

}  // namespace uvovez::batch
