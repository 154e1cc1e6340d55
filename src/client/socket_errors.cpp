#include "client/socket_errors.h"

#include <cstdio>

#include "net/errors.h"

namespace uvovez::client {
namespace {

struct ErrorText {
  int code;
  const char* text;
};

// The wordings are the program's own and users know them; they stay as they are, even
// where they differ from the usual names of the errors.
constexpr ErrorText kErrorTexts[] = {
    {net::WSAEINTR, "Interrupted"},
    {net::WSAEFAULT, "Invalid internal parameter"},
    {net::WSAEINVAL, "Invalid Version, Already Bound, etc."},
    {net::WSAEMFILE, "No more file descriptors available"},
    {net::WSAEWOULDBLOCK, "Marked as non-blocking and connection can not be completed immediately"},
    {net::WSAEINPROGRESS, "Blocking operation in progress"},
    {net::WSAENOTSOCK, "Not a socket"},
    {net::WSAEPROTOTYPE, "Wrong protocol type"},
    {net::WSAEPROTONOSUPPORT, "Protocol not supported"},
    {net::WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {net::WSAEAFNOSUPPORT, "The specified address family is not supported"},
    {net::WSAENETDOWN, "Network down"},
    {net::WSAECONNRESET, "Connect reset by remote"},
    {net::WSAENOBUFS, "No buffer space available"},
    {net::WSAEISCONN, "Already connected"},
    {net::WSAENOTCONN, "Not connected"},
    {net::WSAETIMEDOUT, "Timed out"},
    {net::WSAECONNREFUSED, "Connection refused"},
    {net::WSASYSNOTREADY, "Network not ready for connections"},
    {net::WSAVERNOTSUPPORTED, "Version not supported"},
    {net::WSANOTINITIALISED, "Interface not initialized"},
    {net::WSANO_DATA, "No data of record type found"},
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

}  // namespace uvovez::client
