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

// The socket-activation protocol: the listening socket the service manager passed in
// (LISTEN_PID is this process and LISTEN_FDS at least 1), made non-blocking and
// close-on-exec, and its variables taken out of the environment so no child takes them
// for its own. -1 when none was passed; -2, with the reason, when what was passed cannot
// be served (not a listening TCP socket).
int PassedListener(std::string& problem);

}  // namespace uvovez::cli
