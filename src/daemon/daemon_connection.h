// One accepted daemon connection: a hidden window that takes its socket's notices, reads
// one request line, logs it, answers it from a response file and sends the reply in
// pieces. It reports its end to the daemon window (message 0x433) exactly once; the
// daemon window deletes it.
#pragma once

#include <string>

#include "daemon/request_context.h"
#include "net/winsock.h"
#include "platform/window.h"
#include "templates/context.h"

namespace uvovez::daemon {

class TDaemonWindow;

// wParam of the completion notice.
constexpr int kReplySent = 1;
constexpr int kEndedOtherwise = 2;

class TDaemonConnectWindow : public platform::Window, public templates::ExpansionContext {
 public:
  // peerAddress becomes the caption; the connection owns the socket from now on.
  TDaemonConnectWindow(TDaemonWindow& daemon, const std::string& peerAddress, net::SOCKET socket);
  ~TDaemonConnectWindow() override;

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

  // No whole request line yet: such a connection may give way to a newcomer at the cap.
  bool AwaitingRequest() const { return !answered && !finished; }
  std::int64_t AcceptedAt() const { return acceptedAt; }
  net::SOCKET Socket() const { return s; }
  // Ends the connection without a reply, as the idle time-out does.
  void GiveWay() { Finish(kEndedOtherwise); }

  // ExpansionContext
  const std::string& Request() const override { return parsed.request; }
  const std::string& UserName() const override { return parsed.userName; }
  bool Verbose() const override { return parsed.verbose; }
  const std::string& LineEnd() const override { return parsed.lineEnd; }
  std::string PeerAddress() const override { return Caption(); }
  int& Mode() override { return mode; }
  void SetResponse(std::string reply) override;

 protected:
  void SetupWindow() override;

 private:
  void OnRead();
  void OnClose(int error);
  void Answer(const std::string& received);
  void SendNext();
  void Finish(int how);
  void ArmTimer(platform::UINT id, int seconds);

  TDaemonWindow& daemon;
  net::SOCKET s;
  ParsedRequest parsed;
  int mode = 1;
  std::string response;
  std::size_t sent = 0;
  bool haveResponse = false;
  // A request line in the making, for clients that send it in more than one piece.
  std::string collected;
  int idleSeconds = 0;
  std::int64_t acceptedAt;  // on the loop's clock
  // The last request ended in a CR that was the last byte received: its LF may follow.
  bool lfMayFollow = false;
  bool answered = false;
  bool finished = false;
  bool replySent = false;
};

}  // namespace uvovez::daemon
