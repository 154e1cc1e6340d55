#include "net/error_texts.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>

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

struct ErrnoOfCode {
  int code;
  int errnoValue;
};

// Where several errno values share a code, the one the code is named after.
constexpr ErrnoOfCode kErrnoOfCode[] = {
    {WSAEINTR, EINTR},
    {WSAEBADF, EBADF},
    {WSAEACCES, EACCES},
    {WSAEFAULT, EFAULT},
    {WSAEINVAL, EINVAL},
    {WSAEMFILE, EMFILE},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEINPROGRESS, EINPROGRESS},
    {WSAEALREADY, EALREADY},
    {WSAENOTSOCK, ENOTSOCK},
    {WSAEDESTADDRREQ, EDESTADDRREQ},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAEPROTOTYPE, EPROTOTYPE},
    {WSAENOPROTOOPT, ENOPROTOOPT},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
    {WSAESOCKTNOSUPPORT, ESOCKTNOSUPPORT},
    {WSAEOPNOTSUPP, EOPNOTSUPP},
    {WSAEPFNOSUPPORT, EPFNOSUPPORT},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAENETRESET, ENETRESET},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},
    {WSAENOBUFS, ENOBUFS},
    {WSAEISCONN, EISCONN},
    {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, ESHUTDOWN},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAELOOP, ELOOP},
    {WSAENAMETOOLONG, ENAMETOOLONG},
    {WSAEHOSTDOWN, EHOSTDOWN},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
};

constexpr ErrorText kPhrases[] = {
    {WSASYSNOTREADY, "the network is not ready"},
    {WSAVERNOTSUPPORTED, "socket services version not supported"},
    {WSANOTINITIALISED, "the socket services are not started"},
    {WSAHOST_NOT_FOUND, "unknown host"},
    {WSATRY_AGAIN, "no answer from the name server, try again"},
    {WSANO_RECOVERY, "the name lookup failed"},
    {WSANO_DATA, "the name has no address"},
};

}  // namespace

std::string SystemErrorText(int code) {
  for (const ErrnoOfCode& row : kErrnoOfCode) {
    if (row.code != code) continue;
    std::string text = std::strerror(row.errnoValue);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
  }
  for (const ErrorText& row : kPhrases) {
    if (row.code == code) return row.text;
  }
  return "error " + std::to_string(code);
}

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
