// One accepted daemon connection: a hidden window that takes its socket's notices, reads
// one request line, logs it, answers it from a response file and sends the reply in
// pieces. It reports its end to the daemon window (message 0x433) exactly once; the
// daemon window deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "daemon/request_context.h"
#include "net/winsock.h"
#include "platform/window.h"

namespace uvovez::daemon {

class TDaemonWindow;

// How a connection ended, for its completion notice (its wParam).
enum class ConnectionEnd : std::uint8_t { kReplySent = 1, kEndedOtherwise = 2 };

class TDaemonConnectWindow : public platform::Window {
 public:
  // What the connection is doing. Awaiting a request, it reads a request line; answering,
  // it sends a reply (and reads any further line, whose reply replaces it); waiting for
  // room, its request is answered but its reply is not made until the daemon's memory
  // bound has room; finished, its completion notice is posted and nothing more happens.
  //
  //   awaiting request --a line--> answering --its last byte handed over--> finished
  //                        |         |    ^
  //                        | no room |    | room
  //                        v         v    |
  //                        waiting for room
  //
  //   any phase --idle too long, a reset, given way, no file--> finished, ended otherwise
  enum class Phase : std::uint8_t { kAwaitingRequest, kAnswering, kWaitingForRoom, kFinished };

  // peerAddress becomes the caption; the connection owns the socket from now on.
  TDaemonConnectWindow(TDaemonWindow& daemon, const std::string& peerAddress, net::SOCKET socket);
  ~TDaemonConnectWindow() override;

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

  // No whole request line yet: such a connection may give way to a newcomer at the cap.
  bool AwaitingRequest() const { return phase == Phase::kAwaitingRequest; }
  // A reply under way, in the daemon's memory, and since when its reader has taken nothing
  // (0 when none is under way): a reader stalled long enough gives way when memory or
  // places run out.
  std::int64_t StalledSince() const;
  // Its request is answered but waits for memory for the reply.
  bool WaitingForRoom() const { return phase == Phase::kWaitingForRoom; }
  // Room may have been freed: tries again; false while it still waits.
  bool TryRoomAgain();
  std::int64_t AcceptedAt() const { return acceptedAt; }
  net::SOCKET Socket() const { return s; }
  // Ends the connection without a reply, as the idle time-out does.
  void GiveWay() { Finish(ConnectionEnd::kEndedOtherwise); }
  // The idle time-out: a connection that waited DAEMONIDLE seconds for a request, or for its
  // reader to take more of the reply, ends; true when it did. The daemon asks every
  // connection now and then, which costs an idle connection no timer of its own.
  bool IdleTooLong(std::int64_t now);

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
  void Finish(ConnectionEnd how);
  void ArmTimer(platform::UINT id, int seconds);
  void KeepAlive();
  std::string TakePartial();
  void CloseSocket();
  bool PeerWaitsOnUs() const;

  // What a request brought and its reply: made with the first request, so that a
  // connection that only waits costs little (thousands may wait).
  struct Exchange {
    explicit Exchange(RequestContext request) : request(std::move(request)) {}
    RequestContext request;
    // Null while there is none; shared with other connections when made once for all.
    std::shared_ptr<const std::string> response;
    std::size_t sent = 0;
    std::size_t held = 0;         // of the daemon's memory bound
    std::int64_t progressAt = 0;  // the peer last took bytes then
  };

  // Ordered so that a waiting connection takes the fewest bytes (thousands may wait).
  TDaemonWindow& daemon;
  std::unique_ptr<Exchange> exchange;
  // A request line in the making, for clients that send it in more than one piece (most
  // send it whole, and an idle connection holds none); never empty when there is one.
  std::unique_ptr<std::string> partial;
  std::int64_t idleDeadline = 0;  // on the loop's clock; 0 none
  std::int64_t acceptedAt;  // on the loop's clock
  net::SOCKET s;
  int idleSeconds = 0;
  Phase phase = Phase::kAwaitingRequest;
  ConnectionEnd end = ConnectionEnd::kEndedOtherwise;
  // The last request ended in a CR that was the last byte received: its LF may follow.
  bool lfMayFollow = false;
  // The last request ended where the peer's bytes did, or the peer closed: it has sent all
  // it will, so a reply delivered whole may be closed without waiting for its end.
  bool peerDone = false;
};

}  // namespace uvovez::daemon
