// uvovez-cli expand: a response file's expansion for one request, without a network.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const Command kExpandCommand;

}  // namespace uvovez::cli
