/*
 * Converts result text on its way to and from files and turns the viewer setting into a program
 * with its arguments. The functions share no state; SaveText writes what SavedText makes of the
 * text, and the rest stand alone.
 */
#include "batch/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_read.h"
#include "platform/output_file.h"
#include "platform/unique_fd.h"

namespace uvovez::batch {

std::string OutputBlock(const std::string& resultBlock) { return resultBlock + "\r\n"; }

std::string SavedText(std::string_view viewText) {
  std::string saved;
  saved.reserve(viewText.size() + viewText.size() / 16);
  for (const char c : viewText) {
    // Each character is converted by itself, so a CR LF pair in the view comes out as a blank and
    // then CR LF.
    if (c == '\r') {
      saved += ' ';
    } else if (c == '\n') {
      saved += "\r\n";
    } else {
      saved += c;
    }
  }
  return saved;
}

bool SaveText(const std::string& path, std::string_view viewText) {
  platform::OutputFile file;
  if (!file.Create(path)) return false;
  return file.Write(SavedText(viewText));
}

std::optional<std::string> LoadForViewing(const std::string& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMaxViewBytes) {
    std::string read(static_cast<std::size_t>(info.st_size), '\0');
    read.resize(platform::ReadFully(fd.Get(), read.data(), read.size()));
    // Without a NUL find gives npos and min keeps the full size. A NUL as the first byte leaves
    // nothing, which counts as no text.
    read.resize(std::min(read.size(), read.find('\0')));
    if (!read.empty()) bytes = std::move(read);
  }
  return bytes;
}

std::vector<std::string> ViewerCommand(std::string_view viewer, const std::string& fileName) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char c : viewer) {
    if (c == '"') {
      quoted = !quoted;
      // A quote begins a word even if nothing follows, so "" gives an empty argument. The quotes
      // themselves are dropped: "my viewer" -x gives two words, my viewer and -x.
      inWord = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    word += c;
    inWord = true;
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return words;
  if (words.size() == 1 && words[0] == "write") words[0] = "xdg-open";
  if (!fileName.empty()) words.push_back(fileName);
  return words;
}

bool SameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  // stat follows symbolic links, and device and inode together identify a file. A name that does
  // not exist yet makes the answer false.
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace uvovez::batch
