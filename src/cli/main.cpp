// uvovez-cli: the engine without a desktop, for terminals, servers and scripts.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/output.h"
#include "platform/descriptors.h"

// The standard descriptors are dealt with before anything else, and the result is kept so that a
// closed standard output counts as a write failure later.
int main(int argc, char** argv) {
  uvovez::cli::NoteStandardOutput(uvovez::platform::GuardStandardDescriptors());
  uvovez::platform::RaiseDescriptorLimit();
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
      std::strcmp(argv[1], "-h") == 0) {
    // The shift makes the command's own name argv[0] for the callee. With no arguments at all it
    // passes a count of 0.
    return uvovez::cli::RunHelp(argc - 1, argv + 1);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::puts("uvovez-cli " UVOVEZ_VERSION);
    return 0;
  }
  if (const uvovez::cli::Command* command = uvovez::cli::FindCommand(argv[1])) {
    // A request for a command's help skips the descriptor check, so the help can be read even
    // under a low limit.
    const bool helpOnly = argc > 2 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0);
    uvovez::cli::NoteCommand(command->name);
    if (!helpOnly && !uvovez::cli::EnoughDescriptors("uvovez-cli")) return 1;
    return command->run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "uvovez-cli: %s '%s'; see 'uvovez-cli help' for the commands\n",
               argv[1][0] == '-' ? "unknown option" : "no command named", argv[1]);
  return uvovez::cli::kUsageError;
}
