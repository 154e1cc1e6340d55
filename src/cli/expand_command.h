// uvovez-cli expand: a response file's expansion for one request, without a network.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const CommandText kExpandCommand;

// argv[0] is "expand". Returns the process's exit status.
int RunExpand(int argc, char** argv);

}  // namespace uvovez::cli
