// Values that belong to the whole program and that the response templates read.
#pragma once

#include <cstdint>

namespace uvovez::platform {

// Ticks of the main window's 250 ms timer since start; wraps at 32 bits.
extern std::uint32_t TimerTicks;
// The local host's name once the socket services are up; empty before.
extern char LocalHostName[50];
// The system's tick count (milliseconds since the system started) when the program began.
extern std::uint32_t StartTicks;

}  // namespace uvovez::platform
