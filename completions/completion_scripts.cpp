// Writes uvovez-cli's completion scripts for bash, zsh and fish from the commands' own
// declarations, at build time, so that a command or an option cannot be missing from them:
// the commands, each command's options, the values that are files, directories or users,
// and the words of the commands that take files.
//
// usage: completion_scripts DIR   (writes DIR/uvovez-cli, DIR/_uvovez-cli and DIR/uvovez-cli.fish)

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace {

using uvovez::cli::Command;
using uvovez::cli::Commands;
using uvovez::cli::Option;
using uvovez::cli::ValueKind;

constexpr const char* kHeading = "written at build time from uvovez-cli's declarations of its commands";

// An option as the scripts see it; every command also takes -h and --help.
struct Flag {
  std::vector<std::string> names;  // "-p", "--verbose"
  bool takesValue = false;
  ValueKind kind = ValueKind::kNone;
  std::string help;
};

std::vector<Flag> Flags(const Command& command) {
  std::vector<Flag> flags;
  for (const Option* option : command.options) {
    Flag flag{{}, option->value != nullptr, option->kind, option->help};
    const std::string names = option->names;
    for (std::size_t start = 0; start <= names.size();) {
      const std::size_t comma = std::min(names.find(',', start), names.size());
      flag.names.push_back(names.substr(start, comma - start));
      start = comma + 1;
    }
    flags.push_back(flag);
  }
  flags.push_back({{"-h", "--help"}, false, ValueKind::kNone, "show this help"});
  return flags;
}

bool TakesWords(const Command& command) { return !command.argumentHelp.empty(); }

// What a command's words are completed with: files when any of them is a file (batch's,
// dns's output, expand's), else nothing, since a query or an address is the user's to type.
ValueKind WordKind(const Command& command) {
  for (const auto& argument : command.argumentHelp) {
    if (argument.kind == ValueKind::kFile) return ValueKind::kFile;
  }
  return ValueKind::kText;
}

// The help's first clause, short enough for a menu of completions: "connect to PORT unless a
// query names its own (default: ...)" gives "connect to PORT unless a query names its own".
std::string Brief(std::string_view help) {
  std::size_t end = help.size();
  for (std::string_view mark : {" (", ": ", "; ", ". ", ", which"}) end = std::min(end, help.find(mark));
  std::string brief(help.substr(0, end));
  if (!brief.empty() && brief.back() == '.') brief.pop_back();
  return brief;
}

// Text inside single quotes of bash or zsh.
std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string CommandNames() {
  std::string names;
  for (const Command* command : Commands()) names += std::string(command->name) + " ";
  return names + "help";
}

// bash: a word is completed from the command before it, the option before it (its value, also
// as --name=value, where bash makes the = a word of its own), and whether a -- came before.
std::string BashValue(ValueKind kind) {
  switch (kind) {
    case ValueKind::kFile:
      return "_uvovez_cli_files";
    case ValueKind::kDirectory:
      return "_uvovez_cli_files -d";
    case ValueKind::kUser:
      return "COMPREPLY=($(compgen -u -- \"$cur\"))";
    case ValueKind::kNone:
    case ValueKind::kText:
    case ValueKind::kNumber:
      break;
  }
  return ":";
}

std::string Bash() {
  // The options whose value is completed alike, as one pattern each: "'daemon -d'|'daemon --dir'".
  std::vector<std::pair<std::string, std::string>> values;  // action, patterns
  std::string options;
  std::string words;
  for (const Command* command : Commands()) {
    std::string all;
    for (const Flag& flag : Flags(*command)) {
      for (const std::string& name : flag.names) all += (all.empty() ? "" : " ") + name;
      if (!flag.takesValue) continue;
      const std::string action = BashValue(flag.kind);
      auto same = std::find_if(values.begin(), values.end(), [&](const auto& value) { return value.first == action; });
      if (same == values.end()) same = values.insert(values.end(), {action, ""});
      for (const std::string& name : flag.names) {
        same->second += (same->second.empty() ? "" : "|") + ShellQuoted(std::string(command->name) + " " + name);
      }
    }
    if (TakesWords(*command)) all += " --";
    options += "      " + std::string(command->name) + ") COMPREPLY=($(compgen -W " + ShellQuoted(all) +
               " -- \"$cur\")) ;;\n";
    if (TakesWords(*command)) {
      words += "    " + std::string(command->name) + ") " + BashValue(WordKind(*command)) + " ;;\n";
    }
  }
  std::string cases;
  for (const auto& [action, patterns] : values) {
    cases += "      " + patterns + ")\n        " + action + "\n        return 0 ;;\n";
  }
  return "# bash completion for uvovez-cli, " + std::string(kHeading) +
         ".\n"
         "\n"
         "# Files, or directories with -d, through bash-completion where it is loaded.\n"
         "_uvovez_cli_files() {\n"
         "  if declare -F _filedir >/dev/null; then\n"
         "    _filedir \"$@\"\n"
         "    return\n"
         "  fi\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  COMPREPLY=($(compgen \"${1:--f}\" -- \"$cur\"))\n"
         "}\n"
         "\n"
         "_uvovez_cli() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} option=${COMP_WORDS[COMP_CWORD-1]} ended=0 i\n"
         "  COMPREPLY=()\n"
         "  if ((COMP_CWORD == 1)); then\n"
         "    COMPREPLY=($(compgen -W " +
         ShellQuoted(CommandNames() + " --help --version") +
         " -- \"$cur\"))\n"
         "    return 0\n"
         "  fi\n"
         "  local command=${COMP_WORDS[1]}\n"
         "  if [[ $command == help ]]; then\n"
         "    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W " +
         ShellQuoted(CommandNames().substr(0, CommandNames().rfind(' '))) +
         " -- \"$cur\"))\n"
         "    return 0\n"
         "  fi\n"
         "  if [[ $cur == = ]]; then\n"
         "    cur=\n"
         "  elif [[ $option == = ]] && ((COMP_CWORD > 2)); then\n"
         "    option=${COMP_WORDS[COMP_CWORD-2]}\n"
         "  fi\n"
         "  for ((i = 2; i < COMP_CWORD; i++)); do\n"
         "    [[ ${COMP_WORDS[i]} == -- ]] && ended=1\n"
         "  done\n"
         "  if ((!ended)); then\n"
         "    case \"$command $option\" in\n" +
         cases +
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "      case $command in\n" +
         options +
         "      esac\n"
         "      return 0\n"
         "    fi\n"
         "  fi\n"
         "  case $command in\n" +
         words +
         "  esac\n"
         "  return 0\n"
         "}\n"
         "complete -F _uvovez_cli uvovez-cli\n";
}

// zsh: one _arguments line a command; the text in brackets is the menu's description, and a
// colon there or in a value's name (HOST:PORT) would end its part of the argument.
std::string ZshEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ZshDescription(std::string_view text) { return ZshEscaped(Brief(text)); }

std::string ZshAction(ValueKind kind) {
  switch (kind) {
    case ValueKind::kFile:
      return "_files";
    case ValueKind::kDirectory:
      return "_files -/";
    case ValueKind::kUser:
      return "_users";
    case ValueKind::kNone:
    case ValueKind::kText:
    case ValueKind::kNumber:
      break;
  }
  return " ";  // a message only: the value is the user's to type
}

std::string ZshArgument(const Flag& flag, const std::string& valueName) {
  std::string exclusions;
  std::string names;
  for (const std::string& name : flag.names) {
    exclusions += (exclusions.empty() ? "" : " ") + name;
    // A long option's value may follow it as its next word or after an =.
    names += (names.empty() ? "" : ",") + name + (flag.takesValue && name.starts_with("--") ? "=" : "");
  }
  const bool help = flag.names.back() == "--help";
  std::string argument = ShellQuoted("(" + (help ? std::string("- *") : exclusions) + ")");
  argument += flag.names.size() > 1 ? "{" + names + "}" : names;
  std::string rest = "[" + ZshDescription(flag.help) + "]";
  if (flag.takesValue) rest += ":" + ZshEscaped(valueName) + ":" + ZshAction(flag.kind);
  return argument + ShellQuoted(rest);
}

std::string Zsh() {
  std::string commands;
  std::string cases;
  for (const Command* command : Commands()) {
    commands += "    " + ShellQuoted(std::string(command->name) + ":" + ZshDescription(command->summary)) + "\n";
    cases += "        " + std::string(command->name) + ")\n          _arguments -s -S";
    std::vector<const Option*> declared(command->options.begin(), command->options.end());
    const std::vector<Flag> flags = Flags(*command);
    for (std::size_t i = 0; i < flags.size(); ++i) {
      const char* valueName = i < declared.size() && declared[i]->value != nullptr ? declared[i]->value : "VALUE";
      cases += " \\\n            " + ZshArgument(flags[i], valueName);
    }
    if (TakesWords(*command)) {
      const std::string label = std::string(command->argumentHelp.front().label);
      cases += " \\\n            " + ShellQuoted("*:" + ZshEscaped(label) + ":" + ZshAction(WordKind(*command)));
    }
    cases += " ;;\n";
  }
  const std::string names = CommandNames();
  return "#compdef uvovez-cli\n"
         "# zsh completion for uvovez-cli, " +
         std::string(kHeading) +
         ".\n"
         "\n"
         "_uvovez-cli() {\n"
         "  local curcontext=$curcontext state line\n"
         "  local -a commands\n"
         "  commands=(\n" +
         commands +
         "    'help:show the commands, or a command'\\''s options'\n"
         "  )\n"
         "  _arguments -C \\\n"
         "    '(- *)'{-h,--help}'[show the commands]' \\\n"
         "    '(- *)--version[show the version]' \\\n"
         "    '1:command:->command' \\\n"
         "    '*::argument:->argument'\n"
         "  case $state in\n"
         "    command)\n"
         "      _describe -t commands 'uvovez-cli command' commands ;;\n"
         "    argument)\n"
         "      curcontext=${curcontext%:*:*}:uvovez-cli-$words[1]:\n"
         "      case $words[1] in\n" +
         cases +
         "        help)\n"
         "          _arguments '1:command:(" +
         names.substr(0, names.rfind(' ')) +
         ")' ;;\n"
         "      esac ;;\n"
         "  esac\n"
         "}\n"
         "\n"
         "if [[ $funcstack[1] == _uvovez-cli ]]; then\n"
         "  _uvovez-cli \"$@\"\n"
         "else\n"
         "  compdef _uvovez-cli uvovez-cli\n"
         "fi\n";
}

// fish: each line holds while its condition does; the command is the first word after the
// program's name.
std::string FishQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string FishValue(ValueKind kind) {
  switch (kind) {
    case ValueKind::kFile:
      return " -r -F";
    case ValueKind::kDirectory:
      return " -x -a '(__fish_complete_directories (commandline -ct))'";
    case ValueKind::kUser:
      return " -x -a '(__fish_complete_users)'";
    case ValueKind::kNone:
    case ValueKind::kText:
    case ValueKind::kNumber:
      break;
  }
  return " -x";
}

std::string Fish() {
  std::string out = "# fish completion for uvovez-cli, " + std::string(kHeading) +
                    ".\n"
                    "\n"
                    "function __uvovez_cli_command_is\n"
                    "    set -l words (commandline -opc)\n"
                    "    set -q words[2]; and test $words[2] = $argv[1]\n"
                    "end\n"
                    "\n"
                    "complete -c uvovez-cli -f\n"
                    "set -l top __fish_use_subcommand\n"
                    "complete -c uvovez-cli -n $top -s h -l help -d 'show the commands'\n"
                    "complete -c uvovez-cli -n $top -l version -d 'show the version'\n"
                    "complete -c uvovez-cli -n $top -a help -d 'show the commands, or a command\\'s options'\n";
  std::string names = CommandNames();
  names = names.substr(0, names.rfind(' '));
  out += "complete -c uvovez-cli -n '__uvovez_cli_command_is help' -a " + FishQuoted(names) + "\n";
  for (const Command* command : Commands()) {
    const std::string name = command->name;
    const std::string when = " -n " + FishQuoted("__uvovez_cli_command_is " + name);
    out += "\ncomplete -c uvovez-cli -n $top -a " + name + " -d " + FishQuoted(Brief(command->summary)) + "\n";
    for (const Flag& flag : Flags(*command)) {
      out += "complete -c uvovez-cli" + when;
      for (const std::string& option : flag.names) {
        out += option.starts_with("--") ? " -l " + option.substr(2) : " -s " + option.substr(1);
      }
      if (flag.takesValue) out += FishValue(flag.kind);
      out += " -d " + FishQuoted(Brief(flag.help)) + "\n";
    }
    if (TakesWords(*command) && WordKind(*command) == ValueKind::kFile) {
      out += "complete -c uvovez-cli" + when + " -F\n";
    }
  }
  return out;
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (file) return true;
  std::fprintf(stderr, "completion_scripts: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: completion_scripts DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool written = Write(dir + "/uvovez-cli", Bash()) && Write(dir + "/_uvovez-cli", Zsh()) &&
                       Write(dir + "/uvovez-cli.fish", Fish());
  return written ? 0 : 1;
}
