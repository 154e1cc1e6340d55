// Words for socket error codes. Codes travel as numbers through the program and become
// text only here, where they are shown.
#pragma once

#include <cstdint>

namespace uvovez::net {

// The fixed text of a known code; for any other code "Error <code>" in one buffer shared
// by all calls, valid until the next call with an unknown code overwrites it. Callers show
// or copy the text at once. One thread only.
const char* SocketErrorText(std::int16_t code);

}  // namespace uvovez::net
