// uvovez-cli: the engine without a desktop, for terminals, servers and scripts.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/batch_command.h"
#include "cli/command_line.h"
#include "cli/daemon_command.h"
#include "cli/dns_command.h"
#include "cli/expand_command.h"
#include "cli/finger_command.h"
#include "cli/output.h"
#include "platform/descriptors.h"

namespace {

using uvovez::cli::CommandText;

struct Command {
  const CommandText& text;
  int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {uvovez::cli::kFingerCommand, uvovez::cli::RunFinger}, {uvovez::cli::kBatchCommand, uvovez::cli::RunBatch},
    {uvovez::cli::kDnsCommand, uvovez::cli::RunDns},       {uvovez::cli::kDemoCommand, uvovez::cli::RunDemo},
    {uvovez::cli::kDaemonCommand, uvovez::cli::RunDaemon}, {uvovez::cli::kExpandCommand, uvovez::cli::RunExpand},
};

const Command* FindCommand(const char* name) {
  for (const Command& command : kCommands) {
    if (std::strcmp(command.text.name, name) == 0) return &command;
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
  for (const Command& command : kCommands) {
    std::string arguments = command.text.arguments;
    arguments = arguments.substr(0, arguments.find('\n'));
    std::string head = "  " + std::string(command.text.name) + (arguments.empty() ? "" : " " + arguments);
    head += std::string(head.size() < 24 ? 24 - head.size() : 1, ' ');
    text += uvovez::cli::Wrap(head + command.text.summary, 24) + "\n";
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
  return uvovez::cli::Wrap(text, 0);
}

int Help(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    std::fputs(Overview().c_str(), stdout);
    return 0;
  }
  const Command* command = FindCommand(argv[1]);
  if (argc > 2 || command == nullptr) {
    std::fprintf(stderr, "uvovez-cli help: %s '%s'; see 'uvovez-cli help' for the commands\n",
                 argc > 2 ? "one COMMAND only, not" : "no command named", argv[argc > 2 ? 2 : 1]);
    return uvovez::cli::kUsageError;
  }
  char help[] = "--help";
  char* helpArgv[] = {argv[1], help, nullptr};
  return command->run(2, helpArgv);
}

}  // namespace

int main(int argc, char** argv) {
  uvovez::cli::NoteStandardOutput(uvovez::platform::GuardStandardDescriptors());
  uvovez::platform::RaiseDescriptorLimit();
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
      std::strcmp(argv[1], "-h") == 0) {
    return Help(argc - 1, argv + 1);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::puts("uvovez-cli " UVOVEZ_VERSION);
    return 0;
  }
  if (const Command* command = FindCommand(argv[1])) {
    const bool helpOnly = argc > 2 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0);
    if (!helpOnly && !uvovez::cli::EnoughDescriptors("uvovez-cli")) return 1;
    return command->run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "uvovez-cli: %s '%s'; see 'uvovez-cli help' for the commands\n",
               argv[1][0] == '-' ? "unknown option" : "no command named", argv[1]);
  return uvovez::cli::kUsageError;
}
