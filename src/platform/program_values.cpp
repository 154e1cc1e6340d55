/*
 * Holds the program-wide values; StartTicks is sampled once, during static initialisation.
 */
#include "platform/program_values.h"

#include "platform/desktop.h"

namespace uvovez::platform {

std::uint32_t TimerTicks = 0;
char LocalHostName[50] = {};
std::uint32_t StartTicks = SystemTickCount();

}  // namespace uvovez::platform
