// What tests see of the socket layer beyond the WinSock operations: failures to inject
// and counts to check. The engine itself calls none of them.
#pragma once

namespace uvovez::net {

// Tests make the next call at one of these points fail with a chosen WinSock code.
enum class FaultPoint { Startup, Socket, Connect, Send, Recv, Accept, Lookup };
void InjectFault(FaultPoint point, int code);
void ClearFaults();

// Sockets open now, and resolver channels (a retired one lives until its lookups end); for
// tests and leak checks.
int OpenSocketCount();
int ResolverChannelCount();
// The most bytes one send() was asked to take since WSAStartup; for tests of piece sizes.
int LongestSend();

}  // namespace uvovez::net
