// uvovez-cli: the engine without a desktop, for terminals, servers and scripts.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/batch_command.h"
#include "cli/daemon_command.h"
#include "cli/dns_command.h"
#include "cli/expand_command.h"
#include "cli/finger_command.h"
#include "cli/output.h"
#include "platform/descriptors.h"

namespace {

constexpr const char* kUsage =
    "usage: uvovez-cli COMMAND [ARGS...]\n"
    "\n"
    "The finger suite without a desktop. Commands:\n"
    "  finger QUERY...      finger users and hosts (uvovez-cli finger --help)\n"
    "  batch INPUT OUTPUT   run a file of queries into an output file (uvovez-cli batch --help)\n"
    "  dns START END OUTPUT look up the names of a range of addresses (uvovez-cli dns --help)\n"
    "  demo                 finger a small server of its own on loopback\n"
    "  daemon               answer finger requests (uvovez-cli daemon --help)\n"
    "  expand FILE          preview a response file's answer (uvovez-cli expand --help)\n"
    "  help                 show this text\n"
    "\n"
    "Settings are read from DIZOVODA.INI in $UVOVEZ_CONFIG_DIR, else\n"
    "$XDG_CONFIG_HOME/uvovez, else ~/.config/uvovez.\n";

}  // namespace

int main(int argc, char** argv) {
  uvovez::cli::NoteStandardOutput(uvovez::platform::GuardStandardDescriptors());
  uvovez::platform::RaiseDescriptorLimit();
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
      std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "finger") == 0) return uvovez::cli::RunFinger(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "batch") == 0) return uvovez::cli::RunBatch(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "dns") == 0) return uvovez::cli::RunDns(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "demo") == 0) return uvovez::cli::RunDemo();
  if (std::strcmp(argv[1], "daemon") == 0) return uvovez::cli::RunDaemon(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "expand") == 0) return uvovez::cli::RunExpand(argc - 1, argv + 1);
  std::fprintf(stderr, "uvovez-cli: unknown command '%s'\n%s", argv[1], kUsage);
  return 2;
}
