// One finger query in flight, and the slot tables all requests share. A request is a small
// child window of the main window that owns one socket: it finds the host, connects, sends
// one request line, collects the whole reply, and ends by posting exactly one completion
// notice (message 0x433) to its owner, which collects the reply and deletes the object.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/winsock.h"
#include "platform/canvas.h"
#include "platform/window.h"

namespace uvovez::client {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

// Completion notice to the owner: wParam the completion code, lParam the slot.
constexpr UINT kRequestDoneMessage = platform::WM_USER + 51;

// The owner's timer ticks every 250 ms; settings count seconds.
constexpr int kTicksPerSecond = 4;
constexpr std::int64_t SecondsToTicks(int seconds) { return static_cast<std::int64_t>(seconds) * kTicksPerSecond; }

// Completion codes; any other value is the WinSock error of the failure.
constexpr int kReplyComplete = 1;
constexpr int kCancelled = 2;
constexpr int kTimedOut = 4;

// The slot tables. MaxSocks is set once by the main window before AllocSlotTables, which
// holds it to kMinSlots..kMaxSlots and is false when there is no memory for the tables.
constexpr int kMinSlots = 1;
constexpr int kMaxSlots = 1024;
extern int MaxSocks;
bool AllocSlotTables();
void FreeSlotTables();
// The lowest free slot, or -1 when every slot is busy.
int FirstFreeSlot();
int FreeSlotCount();
bool SlotBusy(int slot);
void SetSlotBusy(int slot, bool busy);
// The host part of the slot's current request.
const std::string& SlotHost(int slot);

class TDoRequest : public platform::Window {
 public:
  enum State : int { kClosed = 0, kConnecting = 1, kReceiving = 2, kResolving = 3, kRequesting = 4 };

  // query is the user's query; verbose asks the long form of the request line. port is
  // used unless the query names its own. family: AF_UNSPEC, or the one family (AF_INET,
  // AF_INET6) whose addresses may be tried.
  TDoRequest(platform::Window* owner, const std::string& query, int slot, int port, bool verbose,
             int family = AF_UNSPEC);
  ~TDoRequest() override;

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Every 250 ms from the owner: the connect and total time-outs.
  void Tick();
  void Paint(platform::Canvas& canvas) const;

  const std::string& Query() const { return query; }
  const std::string& Status() const { return status; }
  const std::string& Reply() const { return reply; }
  // The reply reached MAXREPLY and the rest was not read.
  bool Truncated() const { return truncated; }
  // The host part of the query and the port asked, the query's own or the default.
  const std::string& Host() const { return host; }
  int Port() const { return port; }
  // The address connected to, or the last one a connect was begun to; nullopt while none
  // was (a lookup that failed, an address of the family not allowed).
  const std::optional<net::Endpoint>& AddressTried() const { return addressTried; }
  // From the request's making to its end (or to now while it runs), in milliseconds.
  std::int64_t ElapsedMilliseconds() const;
  int CurrentState() const { return state; }
  int Slot() const { return myId; }

 protected:
  void SetupWindow() override;

 private:
  void Start();
  void AddressesFound(LPARAM lParam);
  void ConnectNext();
  int BeginConnect(const net::Endpoint& target);
  void Connected();
  void SendRequest();
  void ReadReply();
  void Closed();
  void Finish(int code);
  void CloseSocket();
  void SetStatus(const char* text);
  void OnSocketMessage(WPARAM wParam, LPARAM lParam);

  std::string query;
  std::string requestLine;
  std::string host;
  std::string status = "Initializing";
  std::int64_t connectTicks;
  std::int64_t totalTicks;
  net::SOCKET s = net::INVALID_SOCKET;
  int state = kClosed;
  int myId;
  int port;
  int family;
  bool started = false;
  // Tried in turn until one connects; the failure of the last one tried is the request's.
  // Each request has its own list, so a late answer to an abandoned lookup can never be
  // taken for the answer of a later request of the same slot.
  std::vector<net::Endpoint> addresses;
  std::size_t nextAddress = 0;
  std::optional<net::Endpoint> addressTried;
  std::int64_t madeAt;
  std::int64_t finishedAt = -1;
  // An address that neither connects nor fails gives way to the next after its share of
  // what is left of TIMEOUT, so a name whose first address is unreachable still connects.
  std::int64_t attemptTicks = 0;
  int lastFailure = 0;
  bool resetSeen = false;
  bool truncated = false;
  bool finished = false;
  std::size_t maxReply;
  std::string reply;
};

}  // namespace uvovez::client
