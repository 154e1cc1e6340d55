// What the benchmark's own programs share: loopback endpoints (nothing else is accepted,
// so a mistyped address cannot send load off the machine), the clock, descriptor limits
// and a listening socket with the largest backlog the kernel gives.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uvovez::bench {

// "127.x.y.z:PORT"; false (with a message on standard error) for anything else.
bool ParseLoopbackEndpoint(const std::string& text, sockaddr_in& out);
bool ParseLoopbackAddress(const std::string& text, in_addr& out);

// Nanoseconds on the monotonic clock, which every process on the machine shares.
std::int64_t NowNanoseconds();

// Raises the soft descriptor limit to the hard one; returns the limit now in force.
long RaiseDescriptorLimit();

// A non-blocking listening socket on the endpoint, or -1 with a message.
int ListenOn(const sockaddr_in& endpoint);

// The whole file, or false.
bool ReadWholeFile(const std::string& path, std::string& out);

// Reads "\r", "\n", "\t" and "\\" in a command-line argument, so a request line can be
// given with its line end.
std::string UnescapeArgument(const std::string& text);

// Leading decimal of an argument, or fallback when there is none.
long ArgumentNumber(const char* text, long fallback);

}  // namespace uvovez::bench
