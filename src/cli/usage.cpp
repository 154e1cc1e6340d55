/*
 * Prints a command's usage text, after the problem if there is one, and returns the matching exit
 * status.
 */
#include "cli/usage.h"

#include <cstdio>

namespace uvovez::cli {

int Usage(const char* command, const char* usage, const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "uvovez-cli %s: %s\n", command, problem);
  std::fputs(usage, problem != nullptr ? stderr : stdout);
  return problem != nullptr ? 2 : 0;
}

}  // namespace uvovez::cli
