/*
 * One table of command declarations drives the lookup by name, the overview text and the help for
 * a single command, so its order is the order users see. Help for one command goes through that
 * command's own run function instead of being put together here.
 */
#include "cli/commands.h"

#include <cstdio>
#include <cstring>

#include "cli/batch_command.h"
#include "cli/daemon_command.h"
#include "cli/dns_command.h"
#include "cli/expand_command.h"
#include "cli/finger_command.h"
#include "cli/watch_command.h"

namespace uvovez::cli {

namespace {

// A new command is its file and its line here.
const Command* const kCommands[] = {
    &kFingerCommand,
    &kBatchCommand,
    &kDnsCommand,
    &kWatchCommand,
    &kDemoCommand,
    &kDaemonCommand,
    &kExpandCommand,
};

}  // namespace

std::span<const Command* const> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command* command : kCommands) {
    // Compares the characters, not the pointers; the match is exact, case included.
    if (command->name == name) return command;
  }
  return nullptr;
}

std::string Overview() {
  std::string text =
      "usage: uvovez-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
      "       uvovez-cli help [COMMAND]\n"
      "       uvovez-cli --version\n"
      "\n"
      "The finger suite without a desktop. Commands:\n";
  for (const Command* command : kCommands) {
    std::string arguments = command->arguments;
    // Only the first form is shown: "START END OUTPUT\nADDRESS/BITS OUTPUT" gives "START END
    // OUTPUT". Without a newline the whole text stays.
    arguments = arguments.substr(0, arguments.find('\n'));
    std::string head = "  " + std::string(command->name) + (arguments.empty() ? "" : " " + arguments);
    // Summaries start at column 24: "  daemon" is 8 long and gets 16 blanks. A longer head still
    // gets one, so the two never run together.
    head += std::string(head.size() < 24 ? 24 - head.size() : 1, ' ');
    text += Wrap(head + command->summary, 24) + "\n";
  }
  text +=
      "\n"
      "Each command's options and arguments: uvovez-cli help COMMAND, or uvovez-cli COMMAND --help.\n"
      "\n"
      "Settings are read from DIZOVODA.INI in $UVOVEZ_CONFIG_DIR, else $XDG_CONFIG_HOME/uvovez, else "
      "~/.config/uvovez.\n"
      "\n"
      "Exit status: 0 when the command did its work (for batch and dns: every query or lookup was answered), 3 "
      "when a batch or dns run went to its end but some queries or lookups failed (their count on standard "
      "error), 1 when the command could not do its work (a file could not be opened or written, a run could not "
      "start), 130 when batch or dns was interrupted, 2 for a usage error; each command's help says exactly.\n";
  // Breaks the long closing paragraphs; command lines already wrapped above fit the width and keep
  // their indent.
  return Wrap(text, 0);
}

int RunHelp(int argc, char** argv) {
  // The count is tested first, as argv[1] is null when no word follows.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    std::fputs(Overview().c_str(), stdout);
    return 0;
  }
  const Command* command = FindCommand(argv[1]);
  if (argc > 2 || command == nullptr) {
    std::fprintf(stderr, "uvovez-cli help: %s '%s'; see 'uvovez-cli help' for the commands\n",
                 argc > 2 ? "one COMMAND only, not" : "no command named", argv[argc > 2 ? 2 : 1]);
    return kUsageError;
  }
  // A writable array, because run takes char** and a literal would not convert.
  char help[] = "--help";
  char* helpArgv[] = {argv[1], help, nullptr};
  return command->run(2, helpArgv);
}

}  // namespace uvovez::cli
