// A scripted finger server on 127.0.0.1, run on the test's own event loop: it records what
// each connection sends up to its first line end, then answers as the script says.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace uvovez::testing {

// A socket of that type (SOCK_NONBLOCK may be added) bound to a free port of 127.0.0.1, or
// of ::1 for AF_INET6 (IPv6 only, so the same number may be another socket's on 127.0.0.1).
int BindOnLoopback(int type, int& port, int family = AF_INET);
// A non-blocking TCP listener on a free port of 127.0.0.1 (or ::1).
int ListenOnLoopback(int backlog, int& port, int family = AF_INET);

// Empty when ::1 is up; else why a test that needs it is skipped.
std::string IPv6LoopbackProblem();

// A TCP port held on a loopback address ("127.0.0.2", "::1") without listening: a connect
// there is refused, and no other test's server can take the number meanwhile.
class RefusingPort {
 public:
  RefusingPort(const std::string& address, int port);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  bool Held() const { return fd >= 0; }

 private:
  int fd = -1;
};

struct PeerScript {
  std::string reply;
  enum class End {
    Close,   // orderly close after the reply
    Reset,   // RST after the reply
    Silent,  // keep the connection open and say nothing more
    CloseThenReset,  // FIN after the reply, then RST after resetAfterMilliseconds
  } end = End::Close;
  // Answer as soon as the connection is accepted instead of after the line end.
  bool answerAtOnce = false;
  // Answer as soon as the request's first bytes are there, without reading them: the close
  // that follows is then a reset.
  bool leaveRequestUnread = false;
  int resetAfterMilliseconds = 0;
};

class FingerPeer {
 public:
  // family AF_INET6 listens on ::1 instead of 127.0.0.1.
  explicit FingerPeer(PeerScript script = {}, int backlog = 16, int family = AF_INET);
  ~FingerPeer();
  FingerPeer(const FingerPeer&) = delete;
  FingerPeer& operator=(const FingerPeer&) = delete;

  int Port() const { return port; }
  void SetScript(PeerScript newScript) { script = std::move(newScript); }
  // What each connection sent, in order of acceptance (up to and with the first LF).
  const std::vector<std::string>& Requests() const { return requests; }
  int Accepted() const { return static_cast<int>(requests.size()); }
  // The descriptor of the newest open connection, for a test that acts by hand; -1 if none.
  int LastConnection() const;
  void Reset(int fd);
  void Close(int fd);

 private:
  void OnAccept();
  void OnReadable(int fd, std::size_t index);
  void Answer(int fd);
  void Drop(int fd, bool reset);

  PeerScript script;
  platform::EventLoop& loop;
  int listener = -1;
  int port = 0;
  std::vector<std::string> requests;
  std::map<int, std::size_t> open;  // descriptor -> index into requests
  std::map<int, bool> answered;
  std::vector<platform::EventLoop::TimerId> timers;
};

// Sets a test's servers and port holders up again, on new numbers, until `make` says each
// was had (50 tries at most): a number free on one loopback address may be another test's on
// the next. False when every try failed.
bool MadeOnFreePorts(const std::function<bool()>& make);

// A port on 127.0.0.1 whose listener never accepts and whose backlog is full, so a connect
// to it neither succeeds nor fails: the way to test a connect time-out.
class BlackHole {
 public:
  BlackHole();
  // On a chosen loopback address and port ("127.0.0.2", "::1"); Held() says whether it is.
  BlackHole(const std::string& address, int port);
  ~BlackHole();
  int Port() const { return port; }
  bool Held() const { return listener >= 0; }

 private:
  static sockaddr_storage Endpoint4(int port);
  void Fill(const sockaddr_storage& address);
  int listener = -1;
  int port = 0;
  std::vector<int> fillers;
};

// A UDP port on 127.0.0.1 that takes datagrams and never answers: a DNS server whose
// lookups hang until the resolver gives up.
class SilentUdpPort {
 public:
  SilentUdpPort();
  ~SilentUdpPort();
  int Port() const { return port; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

 private:
  int fd = -1;
  int port = 0;
};

}  // namespace uvovez::testing
