/*
 * Translates errno values into WinSock codes and keeps a last-error code for each thread.
 * Translating does not record anything: a caller has to pass the result to WSASetLastError, and
 * WSAGetLastError reads it without clearing it.
 */
#include "net/errors.h"

#include <cerrno>

namespace uvovez::net {

namespace {

struct ErrnoRow {
  int errnoValue;
  int winsock;
};

// Several errno values share one code, as EMFILE and ENFILE do, so a code cannot be turned back
// into its errno.
constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {ENOTSOCK, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    // A non-blocking connect under way is WSAEWOULDBLOCK to WinSock callers.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // Writing to a connection the peer has reset.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// Starts at 0 in every thread; a failure recorded in one thread is not seen in another.
thread_local int lastError = 0;

}  // namespace

// Searches the table from the top, so EPIPE gives WSAECONNRESET. A value without a row gives
// WSAEINVAL, and so does 0: call it only after a failure, since it has no result for success.
int ErrnoToWinsock(int errnoValue) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.errnoValue == errnoValue) return row.winsock;
  }
  return WSAEINVAL;
}

int WSAGetLastError() { return lastError; }

void WSASetLastError(int code) { lastError = code; }

}  // namespace uvovez::net
