// uvovez-cli finger: queries through the main window's slots, results to standard output.
#pragma once

namespace uvovez::cli {

// argv[0] is "finger". Returns the process's exit status.
int RunFinger(int argc, char** argv);
// uvovez-cli demo: fingers a small server of its own on loopback and prints the replies.
int RunDemo();

}  // namespace uvovez::cli
