// Writes the parts of the manual pages that the program declares itself, so that a page
// cannot part from what the program does: uvovez-cli(1)'s COMMANDS from the commands'
// declarations (each command's usage forms, entry, options and exit status), and the
// SETTINGS of uvovez(1) and uvovez-cli(1) from the table of keys.
//
// usage: manual_sections DIR   (writes DIR/commands.roff and DIR/settings.roff)

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "cli/commands.h"
#include "settings/keys.h"

namespace {

using uvovez::cli::Command;
using uvovez::cli::Option;

// Plain text as roff: the escape character escaped, a word that is an option (-p,
// [--auto-finger]) with minus signs rather than hyphens, quotes as typographic quotes, and
// no line that roff would take for a request.
std::string Roff(std::string_view text) {
  std::string out;
  bool optionWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char before = i == 0 ? ' ' : text[i - 1];
    if (before == ' ' || before == '\n' || before == '[' || before == '(') optionWord = c == '-';
    if (before == '\n' || i == 0) {
      if (c == '.' || c == '\'') out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '"') {
      out += before == ' ' || before == '(' || i == 0 ? "\\(lq" : "\\(rq";
    } else if (c == '-' && optionWord) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// A help line as a sentence of the manual.
std::string Sentence(std::string_view help) {
  std::string text(help);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  return Roff(text);
}

// The item tag of an option: .B -v, .BI -p " PORT", .BR -v ", " --verbose.
std::string Tag(const Option& option) {
  std::string names = option.names;
  std::string joined;
  std::size_t count = 0;
  for (std::size_t start = 0; start <= names.size(); ++count) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    joined += (count > 0 ? ", " : "") + Roff(names.substr(start, comma - start));
    start = comma + 1;
  }
  if (option.value != nullptr) {
    return count == 1 ? ".BI " + joined + " \" " + option.value + "\"" : ".BI \"" + joined + " \" " + option.value;
  }
  if (count == 1) return ".B " + joined;
  std::string alternated = ".BR";
  for (std::size_t start = 0; start < joined.size();) {
    const std::size_t comma = std::min(joined.find(", ", start), joined.size());
    alternated += (start > 0 ? " \", \" " : " ") + joined.substr(start, comma - start);
    start = comma + 2;
  }
  return alternated;
}

std::string CommandSection(const Command& command) {
  std::string out;
  for (const std::string& usage : uvovez::cli::Usages(command)) out += ".SS \"" + Roff(usage) + "\"\n";
  out += std::string(command.manual) + "\n";
  for (const Option* option : command.options) {
    out += ".TP\n" + Tag(*option) + "\n" +
           (option->manual != nullptr ? std::string(option->manual) : Sentence(option->help)) + "\n";
  }
  return out + ".PP\nExit status: " + Roff(command.exitStatus) + "\n";
}

// What a key holds and what it is when the file does not say.
struct KeyFacts {
  std::string name;
  std::string description;
  std::string value;
  const char* file;
  const char* section;
};

std::string RangeText(const uvovez::settings::Range& range) {
  if (range.least == INT_MIN && range.most == INT_MAX) return "";
  if (range.most == INT_MAX) return ", at least " + std::to_string(range.least);
  return " from " + std::to_string(range.least) + " to " + std::to_string(range.most);
}

std::string Quoted(const char* text) {
  return *text == '\0' ? std::string("empty") : "\\(lq" + Roff(text) + "\\(rq";
}

KeyFacts Facts(const uvovez::settings::AnyKey& key) {
  struct Visitor {
    KeyFacts operator()(const uvovez::settings::IntKey* k) const {
      return {k->name, k->description, "A number" + RangeText(k->range) + "; " + std::to_string(k->defaultValue) +
              " by default.", k->file, k->section};
    }
    KeyFacts operator()(const uvovez::settings::SwitchKey* k) const {
      return {k->name, k->description, "On (1) or off (0); off by default.", k->file, k->section};
    }
    KeyFacts operator()(const uvovez::settings::TextKey* k) const {
      return {k->name, k->description,
              "Text of " + std::to_string(k->bufferSize - 1) + " bytes at most; " + Quoted(k->defaultValue) +
                  " by default.",
              k->file, k->section};
    }
  };
  return std::visit(Visitor{}, key);
}

// The keys under one heading a file and section, in the table's order.
std::string Settings() {
  std::string out =
      "A key is read from its file when it is used, so a change counts from its next use (but for those read at\n"
      "start); a key the file does not hold has its default.\n"
      "Section and key names are matched without regard to case.\n";
  std::string heading;
  for (const uvovez::settings::AnyKey& key : uvovez::settings::kAllKeys) {
    const KeyFacts facts = Facts(key);
    const std::string here = std::string(facts.file) + ", section [" + facts.section + "]" +
                             (std::string_view(facts.file) == uvovez::settings::kSystemFile ? ", read only" : "");
    if (here != heading) out += ".SS \"" + Roff(here) + "\"\n";
    heading = here;
    out += ".TP\n.B \"" + Roff(facts.name) + "\"\n" + Sentence(facts.description) + "\n" + facts.value + "\n";
  }
  return out;
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (file) return true;
  std::fprintf(stderr, "manual_sections: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: manual_sections DIR\n");
    return 2;
  }
  std::string commands;
  for (const Command* command : uvovez::cli::Commands()) commands += CommandSection(*command);
  const std::string dir = argv[1];
  return Write(dir + "/commands.roff", commands) && Write(dir + "/settings.roff", Settings()) ? 0 : 1;
}
