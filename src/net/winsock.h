// Asynchronous TCP sockets (IPv4 and IPv6) and host lookups in the shape the engine was written
// against: every outcome arrives as a message to a window (event in the low word, error in
// the high word), nothing blocks, failures are WinSock codes. Built on non-blocking POSIX
// sockets and c-ares, all served by the one event loop.
//
// Order of notifications, as WinSock gives it: FD_CONNECT once with the outcome of a
// connect; FD_READ while unread data waits, again after each recv() that leaves some;
// FD_WRITE once the socket is writable after registration and again whenever it can take
// more after a send(); FD_CLOSE once, after the peer closed and the data before it was
// read; FD_ACCEPT while connections wait, again after each accept().
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "net/errors.h"
#include "platform/types.h"

namespace uvovez::net {

using platform::HWND;
using platform::LPARAM;
using platform::UINT;

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
// A lookup handle; 0 means the lookup was refused.
using HANDLE = std::uint32_t;

constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

// The message the engine registers for every socket and lookup notification.
constexpr UINT kSocketMessage = platform::WM_USER + 50;

constexpr LPARAM WSAMAKESELECTREPLY(long event, int error) {
  return platform::MAKELPARAM(static_cast<std::uint16_t>(event), static_cast<std::uint16_t>(error));
}
constexpr LPARAM WSAMAKEASYNCREPLY(int length, int error) {
  return platform::MAKELPARAM(static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(error));
}
constexpr int WSAGETSELECTEVENT(LPARAM l) { return platform::LOWORD(l); }
constexpr int WSAGETSELECTERROR(LPARAM l) { return platform::HIWORD(l); }
constexpr int WSAGETASYNCBUFLEN(LPARAM l) { return platform::LOWORD(l); }
constexpr int WSAGETASYNCERROR(LPARAM l) { return platform::HIWORD(l); }

// The version the engine asks for and the services give: WinSock 1.1.
constexpr std::uint16_t kWinsockVersion = 0x0101;

struct WSADATA {
  std::uint16_t wVersion = 0;
  std::uint16_t wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
};

// Binds the services to the current event loop. 0 when ready, else the error code.
// Calls nest: each successful WSAStartup wants one WSACleanup.
int WSAStartup(std::uint16_t versionRequested, WSADATA* data);
// The last WSACleanup closes every socket still open and ends every lookup.
int WSACleanup();

int gethostname(char* name, int length);
SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
// message 0 or mask 0 stops all notifications for the socket.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);
int connect(SOCKET s, const sockaddr* address, int length);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int closesocket(SOCKET s);
// The same calls with the address as an Endpoint: accept gives the peer's address.
int bind(SOCKET s, const Endpoint& address);
int connect(SOCKET s, const Endpoint& address);
SOCKET accept(SOCKET s, Endpoint& peer);
// Takes over a socket that is bound and listening already, handed down by a parent process
// or a service manager, and perhaps open in other processes too: a connection wakes one of
// them only. INVALID_SOCKET (WSAEINVAL) when fd is no listening socket.
SOCKET AdoptListeningSocket(int fd);
// Takes over a connection another process accepted (inetd, a service manager with
// Accept=yes), as accept() would have given it: made non-blocking and close-on-exec.
// INVALID_SOCKET (WSAEINVAL) when fd is no connected stream socket.
SOCKET AdoptConnectedSocket(int fd);
// How a socket whose reply is handed to the kernel is closed (CloseGracefully).
struct Lingering {
  // After the kernel has delivered every byte, how long the peer may take to close.
  int lingerMilliseconds = 2000;
  // How long the peer may take nothing before the socket is reset; 0 waits for ever.
  int stallMilliseconds = 0;
  // Whose the socket is (the peer's address), for LingeringCount(group).
  std::string group;
  // The peer has sent all it will (its request ended where its bytes did): with nothing
  // left to read and every byte acknowledged, a plain close is as safe and far cheaper.
  bool peerDone = false;
};

// Closes a socket whose last bytes are handed to the kernel without risking them: the
// sending side is shut (the peer reads to its end), whatever the peer still sends is read
// and dropped, and the socket is closed once the kernel has delivered every byte and the
// peer has closed (or lingerMilliseconds after that). A plain close would make the kernel
// answer a late byte from the peer with a reset, which throws away the part of the reply
// not yet delivered, or leave the kernel an orphan holding bytes that a peer which never
// reads keeps there: a peer that takes nothing for stallMilliseconds is reset instead.
// With bounds.peerDone, a socket with nothing unread and nothing unacknowledged is closed
// at once. The socket is no longer the caller's.
int CloseGracefully(SOCKET s, const Lingering& bounds);
// Sockets closing gracefully now, of everyone or of one group: they still hold
// descriptors and the peers' connections.
int LingeringCount();
int LingeringCount(const std::string& group);
// Closes the oldest lingering socket whose bytes are all delivered (with close false, only
// says whether there is one); false when there is none.
bool CloseOldestDelivered(bool close = true);
// Resets the lingering socket whose peer has taken nothing for the longest, if that is at
// least stalledMilliseconds; false when there is none. StalledLingering: whether there is
// one, as the last look at them found.
bool ResetLongestStalled(int stalledMilliseconds);
bool StalledLingering(int stalledMilliseconds);
// Bytes the kernel still holds to deliver on the socket (sent, not yet acknowledged).
int UnsentBytes(SOCKET s);
// Closes with a reset: whatever the kernel still holds to send is dropped.
int ResetSocket(SOCKET s);

// The longest DNSTIMEOUT a lookup waits, in seconds; a longer value counts as this.
constexpr int kLongestDnsTimeout = 600;

// Whom a lookup asks and how long it waits for a server that does not answer: DNSSERVER
// and DNSTIMEOUT as the caller read them when it started the lookup, so a change of either
// is seen by the next lookup. A lookup in flight keeps the server it asked.
struct LookupServer {
  std::string servers;     // as DNSSERVER holds them; empty: the system's
  int timeoutSeconds = 0;  // the whole wait, held to 1 to kLongestDnsTimeout
};

// The reply lays a host entry (struct hostent, official name and address list, every
// pointer into the buffer) into buffer, which must stay valid and aligned for a pointer
// while the window exists. The reply is dropped, and the buffer left alone, when the
// window is gone by then.
HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int length,
                             const LookupServer& server);
HANDLE WSAAsyncGetHostByAddr(HWND window, UINT message, const char* address, int addressLength, int type,
                             char* buffer, int length, const LookupServer& server);

// The most addresses a host lookup gives: each may cost a whole connect time-out to try.
constexpr int kMostHostAddresses = 32;

// Every address of a host name, of both families (AF_UNSPEC) or of one (AF_INET, AF_INET6),
// in the order they are best tried: the hosts file's, else DNS's sorted as getaddrinfo
// sorts them (::1 before 127.0.0.1). Each has port 0. The reply's low word is how many
// there are, its high word the error (11001 no such host, 11004 none of that family, 11002
// no answer). addresses is filled just before the reply is posted, and left alone when
// the window is gone by then, so it must stay valid only while the window exists.
HANDLE AsyncGetHostAddresses(HWND window, UINT message, const char* name, int family,
                             std::vector<Endpoint>& addresses, const LookupServer& server);

}  // namespace uvovez::net
