// What the socket layer's two halves (sockets, lookups) share. Not for callers.
#pragma once

#include "net/seams.h"
#include "net/winsock.h"
#include "platform/event_loop.h"

namespace uvovez::net::detail {

// The loop the services were started on, or nullptr before WSAStartup.
platform::EventLoop* StartedLoop();
// True, with the code, when a fault was injected for this point; it is used up.
bool TakeFault(FaultPoint point, int& code);
// Sets the last error and returns SOCKET_ERROR, the usual way out of a failed call.
int Fail(int code);

bool StartResolver(platform::EventLoop& loop);
void StopResolver();

}  // namespace uvovez::net::detail
