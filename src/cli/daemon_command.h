// uvovez-cli daemon: the finger daemon in the foreground, without a desktop. It runs until
// SIGINT or SIGTERM.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const Command kDaemonCommand;

}  // namespace uvovez::cli
