#include "net/error_texts.h"

#include <cstdio>

#include "net/errors.h"

namespace uvovez::net {
namespace {

struct ErrorText {
  int code;
  const char* text;
};

// The wordings are the program's own and users know them; they stay as they are, even
// where they differ from the usual names of the errors.
constexpr ErrorText kErrorTexts[] = {
    {WSAEINTR, "Interrupted"},
    {WSAEFAULT, "Invalid internal parameter"},
    {WSAEINVAL, "Invalid Version, Already Bound, etc."},
    {WSAEMFILE, "No more file descriptors available"},
    {WSAEWOULDBLOCK, "Marked as non-blocking and connection can not be completed immediately"},
    {WSAEINPROGRESS, "Blocking operation in progress"},
    {WSAENOTSOCK, "Not a socket"},
    {WSAEPROTOTYPE, "Wrong protocol type"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEAFNOSUPPORT, "The specified address family is not supported"},
    {WSAENETDOWN, "Network down"},
    {WSAECONNRESET, "Connect reset by remote"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "Already connected"},
    {WSAENOTCONN, "Not connected"},
    {WSAETIMEDOUT, "Timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSASYSNOTREADY, "Network not ready for connections"},
    {WSAVERNOTSUPPORTED, "Version not supported"},
    {WSANOTINITIALISED, "Interface not initialized"},
    {WSANO_DATA, "No data of record type found"},
};

}  // namespace

const char* SocketErrorText(std::int16_t code) {
  for (const ErrorText& row : kErrorTexts) {
    if (row.code == code) return row.text;
  }
  // Room for "Error -32768" and its NUL.
  static char unknown[16];
  std::snprintf(unknown, sizeof unknown, "Error %d", static_cast<int>(code));
  return unknown;
}

}  // namespace uvovez::net
