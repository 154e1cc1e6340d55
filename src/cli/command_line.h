// How every command of uvovez-cli reads its arguments, answers --help and says what was
// wrong. A command declares its options and arguments here once; its usage line and help
// text are made from those declarations, so what is parsed and what is shown cannot part.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace uvovez::cli {

// The exit status of every usage error, in every command.
constexpr int kUsageError = 2;
// A batch or dns run that went through to its end, where some queries or lookups failed.
constexpr int kSomeFailed = 3;

// What the overview says of a command.
struct CommandText {
  const char* name;
  // The words after the options, one form a line ("START END OUTPUT\nADDRESS/BITS OUTPUT");
  // empty for a command that takes none.
  const char* arguments;
  const char* summary;
};

// A whole number from least to most, and how a problem with it is put: "-p: 70000 is not
// a port from 1 to 65535".
struct NumberRange {
  int least;
  int most;
  const char* valueName;  // "PORT"
  const char* what;       // "a port"
};

inline constexpr NumberRange kPortRange{1, 65535, "PORT", "a port"};

// A check of a text value: empty when the value will do, else what is wrong with it, as
// "1.2.3.999 is not an IPv4 address such as 127.0.0.1".
using ValueCheck = std::string (*)(const std::string& value);
// An address in the form net::Endpoint::Parse reads, the one check of every address option.
std::string CheckIPv4Address(const std::string& value);
// One or more DNS servers, comma-separated: an IPv4 address with an optional :PORT, or an
// IPv6 address, in brackets when a port follows.
std::string CheckServerAddresses(const std::string& value);

class CommandLine {
 public:
  explicit CommandLine(const CommandText& command);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // names as "-v" or "-v,--verbose". An option given twice takes its last value.
  void Flag(const char* names, bool& on, const char* help);
  void Text(const char* names, std::string& value, const char* valueName, const char* help,
            ValueCheck check = nullptr);
  void Number(const char* names, int& value, const NumberRange& range, const char* help);
  // Every word that is not an option, in order; help names each kind of word and says
  // what it holds. How many there must be is the command's to check (with Fail).
  void Arguments(std::vector<std::string>& words, std::vector<std::pair<std::string, std::string>> help);
  // Paragraphs after the options: how the command runs, then its exit status.
  void Details(const char* text);
  void ExitStatus(const char* text);

  // argv[0] is the command's name. nullopt when the command goes on; else the exit status
  // (0 after --help, kUsageError after a problem said on standard error).
  std::optional<int> Parse(int argc, char** argv);
  // A problem the command found in its arguments, said like the parser's own; kUsageError.
  int Fail(const std::string& problem) const;
  std::string Help() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser;
};

// Wraps text at width columns, every line after the first indented by indent blanks; a
// newline in text starts a new line.
std::string Wrap(const std::string& text, std::size_t indent, std::size_t width = 79);

}  // namespace uvovez::cli
