// How a command of uvovez-cli is declared, reads its arguments, answers --help and says
// what was wrong. A command's file declares it whole, as a Command: its name, arguments,
// options, help, exit status and manual entry. What is parsed, the usage text, the overview
// and uvovez-cli(1)'s command sections are all made from that one declaration, so none of
// them can part from the others.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace uvovez::cli {

// The exit status of every usage error, in every command.
constexpr int kUsageError = 2;
// A batch or dns run that went through to its end, where some queries or lookups failed.
constexpr int kSomeFailed = 3;

// A whole number from least to most, and how a problem with it is put: "-p: 70000 is not
// a port from 1 to 65535".
struct NumberRange {
  int least;
  int most;
  const char* what;  // "a port"
};

inline constexpr NumberRange kPortRange{1, 65535, "a port"};

// A check of a text value: empty when the value will do, else what is wrong with it, as
// "1.2.3.999 is not an IPv4 address such as 127.0.0.1".
using ValueCheck = std::string (*)(const std::string& value);
// An address in the form net::Endpoint::Parse reads, the one check of every address option.
std::string CheckIPv4Address(const std::string& value);
// Either family, in its usual written form.
std::string CheckAddress(const std::string& value);
// One or more DNS servers, comma-separated: an IPv4 address with an optional :PORT, or an
// IPv6 address, in brackets when a port follows.
std::string CheckServerAddresses(const std::string& value);

// What an option's value or an argument is, as a shell would complete it.
enum class ValueKind { kNone, kText, kNumber, kFile, kDirectory, kUser };

// An option given twice takes its last value.
struct Option {
  const char* names;               // "-v" or "-v,--verbose"
  const char* value = nullptr;     // its name in the help ("PORT"); none for a flag
  ValueKind kind = ValueKind::kNone;
  NumberRange range = {};          // of a kNumber
  ValueCheck check = nullptr;      // of a text value, where it has one
  const char* help = "";           // its line of the help
  const char* manual = nullptr;    // its paragraph of uvovez-cli(1), in roff; none: the help, as a sentence
};

// -p of every command that fingers (finger, batch, watch).
inline constexpr Option kQueryPortOption{
    .names = "-p",
    .value = "PORT",
    .kind = ValueKind::kNumber,
    .range = kPortRange,
    .help = "connect to PORT unless a query names its own (default: PORT setting, 79)",
    .manual = "Connect to\n.I PORT\nunless a query names its own (default: the\n.B PORT\nsetting, 79).",
};

// A kind of word after the options, as the help names it ("QUERY", "START END").
struct Argument {
  const char* label;
  const char* help;
  ValueKind kind = ValueKind::kText;
};

struct Command {
  const char* name;
  // The words after the options, one form a line ("START END OUTPUT\nADDRESS/BITS OUTPUT");
  // empty for a command that takes none.
  const char* arguments;
  const char* summary;
  // What the help says of each kind of word; how many there must be is the command's to
  // check (with Fail). None for a command that takes no words.
  std::span<const Argument> argumentHelp;
  std::span<const Option* const> options;  // in the order usage and help show them
  const char* details;                     // paragraphs after the options: how the command runs
  const char* exitStatus;
  const char* manual;                      // its entry in uvovez-cli(1), in roff, before its options
  // argv[0] is the command's name. Returns the process's exit status.
  int (*run)(int argc, char** argv);
};

// The command's usage forms without the program's name: "finger [-p PORT] [--] QUERY...".
std::vector<std::string> Usages(const Command& command);

class CommandLine {
 public:
  explicit CommandLine(const Command& command);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // nullopt when the command goes on; else the exit status (0 after --help, kUsageError
  // after a problem said on standard error).
  std::optional<int> Parse(int argc, char** argv);
  // A problem the command found in its arguments, said like the parser's own; kUsageError.
  int Fail(const std::string& problem) const;
  std::string Help() const;

  // After Parse, what the line gave: each must be an option of the command.
  bool Flag(const Option& option) const;
  std::optional<int> Number(const Option& option) const;
  std::optional<std::string> Text(const Option& option) const;
  // Every word that is not an option, in order.
  const std::vector<std::string>& Words() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser;
};

// Wraps text at width columns, every line after the first indented by indent blanks; a
// newline in text starts a new line.
std::string Wrap(const std::string& text, std::size_t indent, std::size_t width = 79);

}  // namespace uvovez::cli
