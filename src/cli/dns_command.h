// uvovez-cli dns: a reverse lookup of every address of a range into a file, without a
// desktop.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const Command kDnsCommand;

}  // namespace uvovez::cli
