/*
 * Provides DNS servers for tests to resolve against. One is a real dnsmasq child process serving a
 * hosts file, started on a freshly chosen port and probed with dig until it answers. The other two
 * run on the test's own event loop with a nonblocking UDP socket: one echoes queries back with a
 * fixed response code, the other parses PTR questions and answers from a table of names. Both can
 * hold a reply back with a loop timer, so the loop must outlive them.
 */
#include "support/dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/finger_peer.h"

namespace uvovez::testing {

namespace {

bool IsIPv6(const std::string& address) { return address.find(':') != std::string::npos; }

// A free UDP port on the loopback address; dnsmasq binds it a moment later.
int FreeUdpPort(const std::string& loopback) {
  sockaddr_in6 address{};  // room for either family
  socklen_t length = 0;
  if (IsIPv6(loopback)) {
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
    ipv4->sin_family = AF_INET;
    ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  // Port 0 in the zeroed address lets the kernel pick a free one, which getsockname then reads
  // back; a failed bind returns 0.
  const int s = ::socket(address.sin6_family, SOCK_DGRAM, 0);
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);  // where sin_port is too
  }
  ::close(s);
  return port;
}

std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[256];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

}  // namespace

DnsServer::DnsServer(const std::string& hostsFile, const std::string& listenAddress) : listen(listenAddress) {
  dir.WriteFile("hosts", hostsFile);
  // Another process can take the port between FreeUdpPort's close and dnsmasq's bind, so each
  // attempt picks a new one. After five failures ready stays false and problem tells of the last.
  for (int attempt = 0; attempt < 5 && !ready; ++attempt) ready = Start();
}

DnsServer::~DnsServer() {
  // A failed Start leaves pid at -1, and kill with -1 would signal every process the user may
  // signal.
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

std::string DnsServer::Address() const {
  return (IsIPv6(listen) ? "[" + listen + "]" : listen) + ":" + std::to_string(port);
}

bool DnsServer::Start() {
  port = FreeUdpPort(listen);
  // Started as root, dnsmasq would otherwise change to an unprivileged user, which may not be able
  // to use the files in dir; the newline that id prints is cut off below.
  const std::string user = Run("id -un");
  const std::string group = Run("id -gn");
  std::vector<std::string> args = {
      "dnsmasq", "-k", "-C", "/dev/null",
      "--user=" + user.substr(0, user.find('\n')), "--group=" + group.substr(0, group.find('\n')),
      "--port=" + std::to_string(port), "--listen-address=" + listen, "--bind-interfaces",
      "--no-resolv", "--no-poll", "--no-hosts", "--addn-hosts=" + dir.Path() + "/hosts",
      // Every name is ours: NXDOMAIN, not REFUSED, also for the resolver's search domains.
      "--local=/#/", "--cache-size=0",
      "--pid-file=" + dir.Path() + "/pid", "--log-facility=" + dir.Path() + "/log"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid = ::fork();
  if (pid == 0) {
    ::execvp("dnsmasq", argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    problem = "fork failed";
    return false;
  }
  // Bounded wait: at most 5 s for the first answer.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    // Checked before Answers, so an early exit, as over a taken port, ends this attempt at once;
    // the wait also reaps the child, hence the -1.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      // The status is waitpid's raw value: exit code 2 reads as 512.
      problem = "dnsmasq exited with status " + std::to_string(status) + ": " + dir.ReadFile("log").value_or("");
      return false;
    }
    if (Answers()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem = "dnsmasq did not answer on port " + std::to_string(port);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
  return false;
}

// Asks for the name of the listen address itself; a reply of NXDOMAIN counts too, since the point
// is only whether something answers.
bool DnsServer::Answers() const {
  // dig prints a "status:" header line only when a server answered at all.
  const std::string answer =
      Run("dig +time=1 +tries=1 -p " + std::to_string(port) + " @" + listen + " -x " + listen + " 2>&1");
  return answer.find("status:") != std::string::npos;
}

StubDnsServer::StubDnsServer(platform::EventLoop& eventLoop, int responseCode, int pauseMilliseconds)
    : loop(eventLoop), code(responseCode), pause(pauseMilliseconds) {
  fd = BindOnLoopback(SOCK_DGRAM | SOCK_NONBLOCK, port);
  loop.Watch(fd, EPOLLIN, [this](std::uint32_t) { Take(); });
}

StubDnsServer::~StubDnsServer() {
  for (auto id : pending) loop.RemoveTimer(id);
  loop.Unwatch(fd);
  ::close(fd);
}

void StubDnsServer::Take() {
  char query[512];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t got = ::recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
  // A DNS header takes 12 bytes; the test also covers recvfrom's -1.
  if (got < 12) return;
  std::string answer(query, static_cast<std::size_t>(got));
  answer[2] = static_cast<char>(answer[2] | 0x80);  // a response
  // Code 2, server failure, gives 0x82; the code has to fit the low four bits.
  answer[3] = static_cast<char>(0x80 | code);       // recursion available, the code
  // The callback holds copies of the answer and the sender, as both locals are gone when it runs;
  // a pause of 0 goes through the timer too.
  pending.push_back(loop.AddTimer(pause, false, [this, answer, from] {
    ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }));
}

namespace {

// The IPv6 address of the 32 nibble labels of an ip6.arpa name, the last nibble first, in
// its usual form; empty for labels that are no nibbles.
std::string IPv6OfNibbles(const std::vector<std::string>& labels) {
  unsigned char bytes[16] = {};
  for (std::size_t i = 0; i < 32; ++i) {
    const std::string& label = labels[i];
    if (label.size() != 1 || !std::isxdigit(static_cast<unsigned char>(label[0]))) return {};
    const unsigned nibble = static_cast<unsigned>(std::stoi(label, nullptr, 16));
    // Two labels make one byte, filled from the end: label 0 is the low half of byte 15 and label
    // 1 its high half, so ::1 has "1" first and then 31 zeros.
    bytes[15 - i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? nibble : nibble << 4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, bytes, text, sizeof text);
  return text;
}

bool IsLabel(const std::string& label, const char* expected) { return ::strcasecmp(label.c_str(), expected) == 0; }

// The address a PTR question asks about ("4.3.2.1.in-addr.arpa" asks about 1.2.3.4,
// "1.0.0. ... .0.ip6.arpa" about ::1) and where the question ends; false for anything else.
bool ReadPtrQuestion(const std::string& query, std::string& address, std::size_t& end) {
  std::vector<std::string> labels;
  std::size_t at = 12;
  while (at < query.size() && query[at] != 0) {
    const std::size_t length = static_cast<unsigned char>(query[at]);
    // Lengths over 63 include compression pointers, which are not followed; the second test keeps
    // the label within a query that was cut short.
    if (length > 63 || at + 1 + length > query.size()) return false;
    labels.push_back(query.substr(at + 1, length));
    at += 1 + length;
  }
  // For 4.3.2.1.in-addr.arpa the labels take 8 + 8 + 5 = 21 bytes, so at is 33 and end is 38.
  end = at + 5;  // the root label, the type and the class
  if (end > query.size()) return false;
  if (labels.size() == 6 && IsLabel(labels[4], "in-addr") && IsLabel(labels[5], "arpa")) {
    address = labels[3] + "." + labels[2] + "." + labels[1] + "." + labels[0];
    return true;
  }
  if (labels.size() != 34 || !IsLabel(labels[32], "ip6") || !IsLabel(labels[33], "arpa")) return false;
  address = IPv6OfNibbles(labels);
  return !address.empty();
}

// A trailing dot adds no empty label: "a.b." gives a and b, just like "a.b"; an empty name gives
// no labels.
std::vector<std::string> Labels(const std::string& name) {
  std::vector<std::string> labels;
  for (std::size_t from = 0; from < name.size();) {
    const std::size_t dot = std::min(name.find('.', from), name.size());
    labels.push_back(name.substr(from, dot - from));
    from = dot + 1;
  }
  return labels;
}

// Puts a length byte before each label and a zero at the end: the labels a and bc become 1 a 2 b c
// 0.
std::string WireName(const std::vector<std::string>& labels) {
  std::string wire;
  for (const std::string& label : labels) wire += static_cast<char>(label.size()) + label;
  return wire + '\0';
}

}  // namespace

ScriptedPtrServer::ScriptedPtrServer(platform::EventLoop& eventLoop, std::map<std::string, std::string> nameTable,
                                     std::map<std::string, int> delayTable)
    : loop(eventLoop), delays(std::move(delayTable)) {
  for (const auto& [address, name] : nameTable) records[address] = {Labels(name)};
  fd = BindOnLoopback(SOCK_DGRAM | SOCK_NONBLOCK, port);
  loop.Watch(fd, EPOLLIN, [this](std::uint32_t) { Take(); });
}

// Replaces what the address had. The labels come ready split, so one may hold a dot, at which
// Labels would cut; an empty list yields a reply of no error without records, not NXDOMAIN.
void ScriptedPtrServer::AnswerWith(const std::string& address, std::vector<std::vector<std::string>> labelsOfEachName) {
  records[address] = std::move(labelsOfEachName);
}

ScriptedPtrServer::~ScriptedPtrServer() {
  for (auto id : pending) loop.RemoveTimer(id);
  loop.Unwatch(fd);
  ::close(fd);
}

void ScriptedPtrServer::Take() {
  char buffer[512];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (got < 12) return;
  const std::string query(buffer, static_cast<std::size_t>(got));
  std::string address;
  std::size_t end = 0;
  if (!ReadPtrQuestion(query, address, end)) return;
  // The asked list keeps the order of arrival and answered, filled in Send, the order of sending;
  // delays can make the two differ.
  asked.push_back(address);
  const auto found = records.find(address);
  const bool named = found != records.end();
  // The header and the question as asked, then the records, or none.
  std::string answer = query.substr(0, end);
  answer[2] = static_cast<char>(0x84 | (query[2] & 0x01));  // a response, authoritative, RD as asked
  // Recursion available; no error, NXDOMAIN or refused.
  answer[3] = static_cast<char>(refused.contains(address) ? 0x85 : named ? 0x80 : 0x83);
  // Zeroes the answer, authority and additional counts, since whatever followed the question, such
  // as an EDNS record, was cut off at end.
  answer.replace(6, 6, std::string("\0\0\0\0\0\0", 6));
  if (named && !refused.contains(address)) {
    // This is the low byte of the answer count, the high one staying 0, so it can tell of at most
    // 255 names.
    answer[7] = static_cast<char>(found->second.size());
    for (const std::vector<std::string>& labels : found->second) {
      const std::string target = WireName(labels);
      // The question's name (a pointer to it), PTR, IN, TTL 0, the length of the name.
      answer += std::string("\xc0\x0c\0\x0c\0\x01\0\0\0\0", 10);
      answer += static_cast<char>(target.size() >> 8);
      answer += static_cast<char>(target.size() & 0xff);
      answer += target;
    }
  }
  const auto delay = delays.find(address);
  if (delay == delays.end() || delay->second <= 0) {
    Send(address, answer, from);
    return;
  }
  pending.push_back(loop.AddTimer(delay->second, false, [this, address, answer, from] { Send(address, answer, from); }));
}

void ScriptedPtrServer::Send(const std::string& address, const std::string& answer, const sockaddr_in& to) {
  ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  answered.push_back(address);
}

}  // namespace uvovez::testing
