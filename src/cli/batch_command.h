// uvovez-cli batch: a batch file run into an output file, without a desktop.
#pragma once

namespace uvovez::cli {

int RunBatch(int argc, char** argv);

}  // namespace uvovez::cli
