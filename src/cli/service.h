// What the daemon needs to run as a system service: a listening socket passed in by the
// service manager, and giving up root's privileges once the port is bound.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace uvovez::cli {

struct ServiceUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user of that name from the password database; nullopt, with the reason, when there
// is none.
std::optional<ServiceUser> FindServiceUser(const std::string& name, std::string& problem);

// Takes the user's uid, gid and supplementary groups, real, effective and saved alike, and
// checks that root's cannot be taken back. False, with the reason, when any step failed:
// the process must not go on serving then.
bool BecomeServiceUser(const ServiceUser& user, std::string& problem);

// The socket-activation protocol: the socket the service manager passed in (LISTEN_PID is
// this process and LISTEN_FDS at least 1), listening (Accept=no) or one connection
// (Accept=yes, connected set), made non-blocking and close-on-exec, and its variables taken
// out of the environment so no child takes them for its own. -1 when none was passed; -2,
// with the reason, when what was passed cannot be served (not a TCP socket); kPeerGone for
// a connection whose peer has already left (a reset before the daemon started).
constexpr int kPeerGone = -3;
int PassedSocket(bool& connected, std::string& problem);

// What standard input is, as inetd, socat or a service manager may have made it.
enum class StandardInput {
  kOther,           // no stream socket: a terminal, a pipe, a file, nothing
  kConnection,      // one TCP connection (inetd's nowait)
  kUnixConnection,  // a connected Unix socket (socat's EXEC without nofork)
  kListening,       // a listening TCP socket (inetd's wait, StandardInput=socket)
  kPeerGone,        // a TCP connection whose peer left before the daemon started (a reset)
};
StandardInput WhatIsStandardInput();
// The peer of a connection on standard input, as the messages name it ("from 127.0.0.1
// port 4711", "over a Unix socket").
std::string StandardInputPeer();

// inetd puts the connection on standard error too: from now on what the daemon says there
// goes to syslog, never to the peer. Nothing changes where standard error is anything else.
void KeepStandardErrorFromTheConnection();

// The socket on fd kept on a descriptor of its own (fd itself when it is no standard one),
// close-on-exec, and /dev/null in the place of every standard descriptor and passed
// descriptor that held the same socket: nothing the daemon prints reaches the peer, no
// program it starts holds the connection open, and closing it ends the connection. -1,
// with errno, when it cannot be done.
int TakeSocketAlone(int fd);

}  // namespace uvovez::cli
