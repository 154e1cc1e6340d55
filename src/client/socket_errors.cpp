#include "client/socket_errors.h"

#include <cstdio>

namespace uvovez::client {
namespace {

struct ErrorText {
  int code;
  const char* text;
};

// The wordings are the program's own and users know them; they stay as they are, even
// where they differ from the usual names of the errors.
constexpr ErrorText kErrorTexts[] = {
    {10004, "Interrupted"},                                    // WSAEINTR
    {10014, "Invalid internal parameter"},                     // WSAEFAULT
    {10022, "Invalid Version, Already Bound, etc."},           // WSAEINVAL
    {10024, "No more file descriptors available"},             // WSAEMFILE
    {10035, "Marked as non-blocking and connection can not be completed immediately"},
                                                               // WSAEWOULDBLOCK
    {10036, "Blocking operation in progress"},                 // WSAEINPROGRESS
    {10038, "Not a socket"},                                   // WSAENOTSOCK
    {10041, "Wrong protocol type"},                            // WSAEPROTOTYPE
    {10043, "Protocol not supported"},                         // WSAEPROTONOSUPPORT
    {10044, "Socket type not supported"},                      // WSAESOCKTNOSUPPORT
    {10047, "The specified address family is not supported"},  // WSAEAFNOSUPPORT
    {10050, "Network down"},                                   // WSAENETDOWN
    {10054, "Connect reset by remote"},                        // WSAECONNRESET
    {10055, "No buffer space available"},                      // WSAENOBUFS
    {10056, "Already connected"},                              // WSAEISCONN
    {10057, "Not connected"},                                  // WSAENOTCONN
    {10060, "Timed out"},                                      // WSAETIMEDOUT
    {10061, "Connection refused"},                             // WSAECONNREFUSED
    {10091, "Network not ready for connections"},              // WSASYSNOTREADY
    {10092, "Version not supported"},                          // WSAVERNOTSUPPORTED
    {10093, "Interface not initialized"},                      // WSANOTINITIALISED
    {11004, "No data of record type found"},                   // WSANO_DATA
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
