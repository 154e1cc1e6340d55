// How every command of uvovez-cli answers --help and a usage error.
#pragma once

namespace uvovez::cli {

// With no problem: the usage on standard output, status 0. Else the problem and the usage
// on standard error, status 2.
int Usage(const char* command, const char* usage, const char* problem);

}  // namespace uvovez::cli
