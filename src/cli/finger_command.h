// uvovez-cli finger: queries through the main window's slots, results to standard output.
#pragma once

#include "cli/command_line.h"

namespace uvovez::cli {

extern const CommandText kFingerCommand;
extern const CommandText kDemoCommand;

// argv[0] is "finger". Returns the process's exit status.
int RunFinger(int argc, char** argv);
// uvovez-cli demo: fingers a small server of its own on loopback and prints the replies.
int RunDemo(int argc, char** argv);

}  // namespace uvovez::cli
