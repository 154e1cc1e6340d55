// Words for socket error codes. Codes travel as numbers through the program and become
// text only here, where they are shown.
#pragma once

#include <cstdint>
#include <string>

namespace uvovez::net {

// The fixed text of a known code; for any other code "Error <code>" in one buffer shared
// by all calls, valid until the next call with an unknown code overwrites it. Callers show
// or copy the text at once. One thread only.
const char* SocketErrorText(std::int16_t code);

// The same code as the system's own tools word it, for a terminal or a log: the text of
// the errno it came from, starting in lower case ("connection refused"), or a phrase of its
// own for the lookup and start-up codes, which come from no errno; "error <code>" for any
// other.
std::string SystemErrorText(int code);

}  // namespace uvovez::net
