// uvovez-cli watch: fingers queries again and again and says what changed in their
// replies, with what was heard before kept between runs.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const Command kWatchCommand;

}  // namespace uvovez::cli
