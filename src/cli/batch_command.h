// uvovez-cli batch: a batch file run into an output file, without a desktop.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const Command kBatchCommand;

}  // namespace uvovez::cli
