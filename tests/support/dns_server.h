// A private dnsmasq on a loopback port with no upstream, answering from a hosts file the
// test gives and NXDOMAIN for the rest, so lookups never reach the machine's resolver.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/sandbox.h"

namespace uvovez::testing {

class DnsServer {
 public:
  // hostsFile: lines of "address name", as /etc/hosts.
  explicit DnsServer(const std::string& hostsFile);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  bool Ready() const { return ready; }
  int Port() const { return port; }
  // "127.0.0.1:PORT", the form DNSSERVER takes.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  // Why it did not start, for the test's failure message.
  const std::string& Problem() const { return problem; }

 private:
  bool Start();
  bool Answers() const;

  Sandbox dir;
  int port = 0;
  pid_t pid = -1;
  bool ready = false;
  std::string problem;
};

}  // namespace uvovez::testing
