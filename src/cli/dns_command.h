// uvovez-cli dns: a reverse lookup of every address of a range into a file, without a
// desktop.
#pragma once

namespace uvovez::cli {

int RunDns(int argc, char** argv);

}  // namespace uvovez::cli
