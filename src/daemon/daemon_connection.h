// One accepted daemon connection: a hidden window that takes its socket's notices, reads
// one request line, logs it, answers it from a response file and sends the reply in
// pieces. It reports its end to the daemon window (message 0x433) exactly once; the
// daemon window deletes it.
#pragma once

#include <memory>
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
  // A reply under way, in the daemon's memory, and since when its reader has taken nothing
  // (0 when none is under way): a reader stalled long enough gives way when memory or
  // places run out.
  std::int64_t StalledSince() const;
  // Its request is answered but waits for memory for the reply.
  bool WaitingForRoom() const { return exchange != nullptr && exchange->waitingForRoom && !finished; }
  // Room may have been freed: tries again; false while it still waits.
  bool TryRoomAgain();
  std::int64_t AcceptedAt() const { return acceptedAt; }
  net::SOCKET Socket() const { return s; }
  // Ends the connection without a reply, as the idle time-out does.
  void GiveWay() { Finish(kEndedOtherwise); }
  // The idle time-out: a connection that waited DAEMONIDLE seconds for a request, or for its
  // reader to take more of the reply, ends; true when it did. The daemon asks every
  // connection now and then, which costs an idle connection no timer of its own.
  bool IdleTooLong(std::int64_t now);

  // ExpansionContext
  const std::string& Request() const override { return Parsed().request; }
  const std::string& UserName() const override { return Parsed().userName; }
  bool Verbose() const override { return Parsed().verbose; }
  const std::string& LineEnd() const override { return Parsed().lineEnd; }
  std::string PeerAddress() const override { return Caption(); }
  templates::ExpansionMode& Mode() override { return mode; }
  void SetResponse(std::string reply) override;

 protected:
  void SetupWindow() override;

 private:
  void OnRead();
  void OnClose(int error);
  void Answer(const std::string& received);
  void AnswerWithRoom(bool queued);
  bool Expand();
  void ReleaseReply();
  void SendNext();
  void Finish(int how);
  void ArmTimer(platform::UINT id, int seconds);
  void KeepAlive();
  bool PeerWaitsOnUs() const;
  const ParsedRequest& Parsed() const;

  // What a request brought and its reply: made with the first request, so that a
  // connection that only waits costs little (thousands may wait).
  struct Exchange {
    ParsedRequest parsed;
    std::string response;
    std::size_t sent = 0;
    std::size_t held = 0;         // of the daemon's memory bound
    std::int64_t progressAt = 0;  // the peer last took bytes then
    bool waitingForRoom = false;
  };

  TDaemonWindow& daemon;
  net::SOCKET s;
  std::unique_ptr<Exchange> exchange;
  templates::ExpansionMode mode = templates::ExpansionMode::kActive;
  // A request line in the making, for clients that send it in more than one piece.
  std::string collected;
  int idleSeconds = 0;
  std::int64_t idleDeadline = 0;  // on the loop's clock; 0 none
  std::int64_t acceptedAt;  // on the loop's clock
  // The last request ended in a CR that was the last byte received: its LF may follow.
  bool lfMayFollow = false;
  bool answered = false;
  bool finished = false;
  bool replySent = false;
};

}  // namespace uvovez::daemon
