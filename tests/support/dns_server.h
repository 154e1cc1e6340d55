// A private dnsmasq on a loopback port with no upstream, answering from a hosts file the
// test gives and NXDOMAIN for the rest, so lookups never reach the machine's resolver.
// It listens on 127.0.0.1, or on ::1 when asked.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/event_loop.h"

#include "support/sandbox.h"

namespace uvovez::testing {

class DnsServer {
 public:
  // hostsFile: lines of "address name", as /etc/hosts; listenAddress 127.0.0.1 or ::1.
  explicit DnsServer(const std::string& hostsFile, const std::string& listenAddress = "127.0.0.1");
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  bool Ready() const { return ready; }
  int Port() const { return port; }
  // "127.0.0.1:PORT" or "[::1]:PORT", the forms DNSSERVER takes.
  std::string Address() const;
  // Why it did not start, for the test's failure message.
  const std::string& Problem() const { return problem; }

 private:
  bool Start();
  bool Answers() const;

  Sandbox dir;
  std::string listen;
  int port = 0;
  pid_t pid = -1;
  bool ready = false;
  std::string problem;
};

// A DNS server on the test's own loop that answers every query with one response code (3
// "no such name", 5 "refused") after a pause, so a lookup can be kept in flight while the
// test does something else.
class StubDnsServer {
 public:
  StubDnsServer(platform::EventLoop& loop, int responseCode = 3, int pauseMilliseconds = 300);
  ~StubDnsServer();
  StubDnsServer(const StubDnsServer&) = delete;
  StubDnsServer& operator=(const StubDnsServer&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

 private:
  void Take();

  platform::EventLoop& loop;
  int code;
  int pause;
  int fd = -1;
  int port = 0;
  std::vector<platform::EventLoop::TimerId> pending;
};

// A DNS server on the test's own loop that answers reverse lookups (PTR questions, of
// in-addr.arpa and of ip6.arpa) from a table of names, NXDOMAIN for an address it has no
// name for, and holds the answers for chosen addresses back for a while, so that answers
// come in another order than their questions.
class ScriptedPtrServer {
 public:
  // Both tables by address in its usual form ("127.0.0.1", "2001:db8::1"); delays in
  // milliseconds.
  ScriptedPtrServer(platform::EventLoop& loop, std::map<std::string, std::string> names,
                    std::map<std::string, int> delays);
  ~ScriptedPtrServer();
  ScriptedPtrServer(const ScriptedPtrServer&) = delete;
  ScriptedPtrServer& operator=(const ScriptedPtrServer&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  // Answers address with these PTR records instead, in this order, each name given label
  // by label, so that a label may hold any byte, a dot included.
  void AnswerWith(const std::string& address, std::vector<std::vector<std::string>> labelsOfEachName);
  // Answers questions about address with "refused".
  void Refuse(const std::string& address) { refused.insert(address); }
  // The addresses asked about, in the order the questions came, and in the order the
  // answers went out.
  const std::vector<std::string>& Asked() const { return asked; }
  const std::vector<std::string>& Answered() const { return answered; }

 private:
  void Take();
  void Send(const std::string& address, const std::string& answer, const sockaddr_in& to);

  platform::EventLoop& loop;
  // The PTR records of each address, each a name's labels.
  std::map<std::string, std::vector<std::vector<std::string>>> records;
  std::map<std::string, int> delays;
  std::set<std::string> refused;
  int fd = -1;
  int port = 0;
  std::vector<std::string> asked;
  std::vector<std::string> answered;
  std::vector<platform::EventLoop::TimerId> pending;
};

}  // namespace uvovez::testing
