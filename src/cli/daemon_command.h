// uvovez-cli daemon: the finger daemon in the foreground, without a desktop.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const CommandText kDaemonCommand;

// argv[0] is "daemon". Runs until SIGINT or SIGTERM; returns the exit status.
int RunDaemon(int argc, char** argv);

}  // namespace uvovez::cli
