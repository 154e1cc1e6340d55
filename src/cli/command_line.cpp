#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/output.h"
#include "net/endpoint.h"
#include "net/server_addresses.h"

namespace uvovez::cli {

namespace {

// A line of the help: the option or argument as written, and what it does.
struct Row {
  std::string label;
  std::string help;
};

// "-v,--verbose" as the help writes it: "-v, --verbose".
std::string Label(const char* names, const char* valueName) {
  std::string label = names;
  for (std::size_t at = 0; (at = label.find(',', at)) != std::string::npos; at += 2) label.replace(at, 1, ", ");
  if (valueName != nullptr) label += std::string(" ") + valueName;
  return label;
}

// In the usage line an option is shown by its first name.
std::string Synopsis(const char* names, const char* valueName) {
  std::string first = names;
  first = first.substr(0, first.find(','));
  return "[" + first + (valueName != nullptr ? std::string(" ") + valueName : "") + "]";
}

// "-p: 1 required PORT missing", as the parser puts a missing value, becomes "-p: no PORT given".
std::string MissingValue(const std::string& text) {
  const std::size_t colon = text.find(": ");
  const std::size_t required = text.find(" required ");
  const std::size_t missing = text.rfind(" missing");
  if (colon == std::string::npos || required == std::string::npos || missing == std::string::npos ||
      missing < required) {
    return text;
  }
  const std::size_t type = required + std::strlen(" required ");
  return text.substr(0, colon) + ": no " + text.substr(type, missing - type) + " given";
}

// A number checked as text, before any conversion, so every bad value is told the same way;
// and written back as plain decimal, which the parser's own conversion would otherwise read
// as octal when it starts with 0.
CLI::Validator InRange(const NumberRange& range) {
  return CLI::Validator(
      [range](std::string& text) -> std::string {
        const std::optional<int> number = ParseNumber(text.c_str(), range.most);
        if (number && *number >= range.least) {
          text = std::to_string(*number);
          return {};
        }
        return (text.empty() ? std::string("an empty value") : text) + " is not " + range.what + " from " +
               std::to_string(range.least) + " to " + std::to_string(range.most);
      },
      "");
}

}  // namespace

struct CommandLine::Parser {
  // What the line gave for one option: the parser writes it here.
  struct Given {
    bool on = false;
    int number = 0;
    std::string text;
    const CLI::Option* parsed = nullptr;
  };

  CLI::App app;
  const Command& command;
  std::vector<Given> given;  // one an option of the command, in its order
  std::vector<std::string> words;

  explicit Parser(const Command& declared)
      : app("", std::string("uvovez-cli ") + declared.name), command(declared), given(declared.options.size()) {
    // The help flag is our own: help comes before any other problem in the line.
    app.set_help_flag();
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (TakesArguments()) app.add_option("words", words);
    for (std::size_t i = 0; i < given.size(); ++i) given[i].parsed = Add(*command.options[i], given[i]);
  }
  std::string Name() const { return std::string("uvovez-cli ") + command.name; }
  bool TakesArguments() const { return !command.argumentHelp.empty(); }

  CLI::Option* Add(const Option& option, Given& into) {
    switch (option.kind) {
      case ValueKind::kNone:
        return app.add_flag(option.names, into.on);
      case ValueKind::kNumber:
        return app.add_option(option.names, into.number)->type_name(option.value)->transform(InRange(option.range));
      case ValueKind::kText:
      case ValueKind::kFile:
      case ValueKind::kDirectory:
      case ValueKind::kUser:
        break;
    }
    CLI::Option* added = app.add_option(option.names, into.text)->type_name(option.value);
    if (const ValueCheck check = option.check) {
      added->check(CLI::Validator([check](std::string& text) { return check(text); }, ""));
    }
    return added;
  }

  const Given& Of(const Option& option) const {
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (command.options[i] == &option) return given[i];
    }
    // Asking for an option the command does not declare is the program's own mistake.
    std::fprintf(stderr, "%s: no option %s is declared\n", Name().c_str(), option.names);
    std::abort();
  }
};

std::vector<std::string> Usages(const Command& command) {
  std::string synopsis;
  for (const Option* option : command.options) synopsis += " " + Synopsis(option->names, option->value);
  std::vector<std::string> usages;
  const std::string arguments = command.arguments;
  std::size_t start = 0;
  for (bool first = true; first || start < arguments.size(); first = false) {
    const std::size_t end = std::min(arguments.find('\n', start), arguments.size());
    std::string usage = command.name + synopsis;
    if (!command.argumentHelp.empty()) usage += " [--] " + arguments.substr(start, end - start);
    usages.push_back(usage);
    start = end + 1;
  }
  return usages;
}

CommandLine::CommandLine(const Command& command) : parser(std::make_unique<Parser>(command)) {}

CommandLine::~CommandLine() = default;

bool CommandLine::Flag(const Option& option) const { return parser->Of(option).on; }

std::optional<int> CommandLine::Number(const Option& option) const {
  const Parser::Given& given = parser->Of(option);
  return given.parsed->count() > 0 ? std::optional<int>(given.number) : std::nullopt;
}

std::optional<std::string> CommandLine::Text(const Option& option) const {
  const Parser::Given& given = parser->Of(option);
  return given.parsed->count() > 0 ? std::optional<std::string>(given.text) : std::nullopt;
}

const std::vector<std::string>& CommandLine::Words() const { return parser->words; }

namespace {

std::string Quoted(const std::string& value) { return value.empty() ? std::string("an empty value") : value; }

}  // namespace

std::string CheckIPv4Address(const std::string& value) {
  const std::optional<net::Endpoint> address = net::Endpoint::Parse(value);
  return address && !address->IsIPv6() ? std::string() : Quoted(value) + " is not an IPv4 address such as 127.0.0.1";
}

std::string CheckAddress(const std::string& value) {
  return net::Endpoint::Parse(value) ? std::string()
                                     : Quoted(value) + " is not an IP address such as 127.0.0.1 or ::1";
}

std::string CheckServerAddresses(const std::string& value) { return net::ServerAddressesProblem(value); }

std::optional<int> CommandLine::Parse(int argc, char** argv) {
  // Help comes before any other problem; the parser would take "-v=1" as -v and then an
  // option named '-', so a flag given a value is told here, once help is ruled out.
  std::string flagWithValue;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help") {
      std::fputs(Help().c_str(), stdout);
      return 0;
    }
    // The word after an option that wants a value is that value, even "-h".
    if (const CLI::Option* option = parser->app.get_option_no_throw(word);
        option != nullptr && option->get_items_expected_min() > 0) {
      ++i;
      continue;
    }
    if (!flagWithValue.empty() || word.size() < 3 || word[0] != '-' || word[1] == '-' || word[2] != '=') continue;
    const CLI::Option* option = parser->app.get_option_no_throw(word.substr(0, 2));
    if (option != nullptr && option->get_items_expected_min() == 0) flagWithValue = word.substr(0, 2);
  }
  if (!flagWithValue.empty()) return Fail(flagWithValue + " takes no value");
  try {
    parser->app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch& error) {
    return Fail(MissingValue(error.what()));
  } catch (const CLI::ParseError& error) {
    return Fail(error.what());
  }
  // What the parser could not place: an option it does not know, or a word after the
  // arguments of a command that takes none.
  std::vector<std::string> left = parser->app.remaining();
  // The parser keeps the first "--" among them, to mark where the options ended.
  if (const auto mark = std::find(left.begin(), left.end(), "--"); mark != left.end()) left.erase(mark);
  if (left.empty()) return std::nullopt;
  const std::string& first = left.front();
  if (first.size() > 1 && first[0] == '-') return Fail("unknown option " + first.substr(0, first.find('=')));
  return Fail("unexpected argument '" + first + "'");
}

int CommandLine::Fail(const std::string& problem) const {
  std::fprintf(stderr, "%s: %s; see '%s --help'\n", parser->Name().c_str(), problem.c_str(), parser->Name().c_str());
  return kUsageError;
}

std::string CommandLine::Help() const {
  const Command& command = parser->command;
  std::vector<Row> rows;
  for (const Argument& argument : command.argumentHelp) rows.push_back({argument.label, argument.help});
  for (const Option* option : command.options) rows.push_back({Label(option->names, option->value), option->help});
  rows.push_back({"-h, --help", "show this help"});
  if (parser->TakesArguments()) rows.push_back({"--", "what follows is an argument, even when it starts with '-'"});

  std::string text;
  const std::vector<std::string> usages = Usages(command);
  for (std::size_t i = 0; i < usages.size(); ++i) {
    text += Wrap((i == 0 ? "usage: uvovez-cli " : "       uvovez-cli ") + usages[i], 8 + parser->Name().size()) + "\n";
  }
  text += "\n" + Wrap(command.summary, 0) + "\n\n";
  std::size_t column = 0;
  for (const Row& row : rows) column = std::max(column, row.label.size());
  column = std::min<std::size_t>(column + 4, 24);
  for (const Row& row : rows) {
    std::string line = "  " + row.label;
    line += row.label.size() + 2 < column ? std::string(column - line.size(), ' ') : "\n" + std::string(column, ' ');
    text += Wrap(line + row.help, column) + "\n";
  }
  if (*command.details != '\0') text += "\n" + Wrap(command.details, 0) + "\n";
  if (*command.exitStatus != '\0') text += "\n" + Wrap(std::string("Exit status: ") + command.exitStatus, 0) + "\n";
  return text;
}

std::string Wrap(const std::string& text, std::size_t indent, std::size_t width) {
  std::string wrapped;
  std::size_t lineStart = 0;  // in wrapped
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      wrapped += '\n';
      lineStart = wrapped.size();
      ++at;
      continue;
    }
    // The next word, with the blanks before it.
    std::size_t wordEnd = at;
    while (wordEnd < text.size() && text[wordEnd] == ' ') ++wordEnd;
    while (wordEnd < text.size() && text[wordEnd] != ' ' && text[wordEnd] != '\n') ++wordEnd;
    const std::size_t lineLength = wrapped.size() - lineStart;
    const bool blankFirst = text[at] == ' ';
    if (blankFirst && lineLength > indent && lineLength + (wordEnd - at) > width) {
      wrapped += "\n" + std::string(indent, ' ');
      lineStart = wrapped.size() - indent;
      while (at < wordEnd && text[at] == ' ') ++at;
    }
    wrapped.append(text, at, wordEnd - at);
    at = wordEnd;
  }
  return wrapped;
}

}  // namespace uvovez::cli
