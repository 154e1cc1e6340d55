// uvovez-cli finger: queries through the main window's slots, results to standard output;
// and uvovez-cli demo, which fingers a small server of its own on loopback the same way.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const Command kFingerCommand;
extern const Command kDemoCommand;

}  // namespace uvovez::cli
