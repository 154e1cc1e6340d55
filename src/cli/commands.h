// The commands of uvovez-cli, and what is made from their declarations as a whole: the
// dispatch, the overview (uvovez-cli --help) and help COMMAND.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace uvovez::cli {

// In the order the overview and the manual list them.
std::span<const Command* const> Commands();
// nullptr when there is none of that name.
const Command* FindCommand(std::string_view name);

std::string Overview();
// uvovez-cli help [COMMAND]: argv[0] is "help". Returns the exit status.
int RunHelp(int argc, char** argv);

}  // namespace uvovez::cli
