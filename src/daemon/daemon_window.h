// The finger daemon: a small window that listens for finger connections, shows one line of
// status, and makes a connection window for every connection it accepts. With Auto Finger
// on it asks the main window (its parent) to finger the requesting host back.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "daemon/request_log.h"
#include "net/endpoint.h"
#include "net/winsock.h"
#include "platform/descriptors.h"
#include "platform/window.h"

namespace uvovez::daemon {

class TDaemonConnectWindow;

// The kernel holds a listener's queue to net.core.somaxconn: asking for that much lets a
// burst of connections wait in the queue instead of being dropped to SYN retries.
int ListenBacklog();
// The address to listen on, from DAEMONPORT and DAEMONADDR; 0, or the WinSock code (and
// the address the failure names). With DAEMONADDR empty: every IPv4 address, or with
// bothFamilies every address of both families (::).
int DaemonAddress(net::Endpoint& address, bool bothFamilies = false);
// Whose a peer is for DAEMONMAXPERADDR: its IPv4 address, or the /64 of an IPv6 one (one
// site's network, which a single host may hand out addresses of at will).
std::string PeerGroup(const std::string& address);
// Before bind: an IPv6 socket takes IPv4 peers too (as mapped addresses) when bound to ::.
void TakeBothFamilies(int fd, const net::Endpoint& address);
// A listening socket made without the socket services (before any loop exists), for worker
// processes to share: on DAEMONADDR, else on both families (IPv4 alone on a machine without
// IPv6); -1, with the WinSock code, when it cannot be. address is the one tried last.
int OpenSharedListener(int& error, net::Endpoint& address);

// How a daemon started from the command line differs from the desktop's.
struct DaemonSetup {
  // A listening socket to serve instead of making one (a worker's, or a service manager's).
  int listener = -1;
  // A connection accepted elsewhere (by inetd, or a service manager with Accept=yes) to
  // answer instead of listening: the daemon answers it alone, then says it is served.
  int connection = -1;
  // Every run of the desktop's daemon begins a new log; a service appends, and workers
  // share the one their parent began.
  bool emptyLog = true;
  std::string logPath = "daemon.log";  // relative to the directory
  // The response files' directory by name, so a directory replaced while the daemon runs is
  // found again; empty: the working directory at start.
  std::string directory;
};

constexpr platform::UINT kConnectionDoneMessage = platform::WM_USER + 51;
constexpr platform::UINT kAutoFingerMessage = platform::WM_USER + 52;

class DaemonListener {
 public:
  virtual ~DaemonListener() = default;
  virtual void DaemonStatusChanged(const std::string& /*status*/) {}
  // The first line daemon.log could not take (a full disk): lines are lost from now on,
  // replies are not. Said once a run.
  virtual void DaemonLogFailed(const std::string& /*reason*/) {}
  // Something an operator should know that no request shows: the response directory gone
  // or back, peers refused. Rare, and never once a connection.
  virtual void DaemonNotice(const std::string& /*text*/) {}
  // The connection handed in is done with, and the finger-back it asked for has started.
  virtual void DaemonServed() {}
};

class TDaemonWindow : public platform::Window {
 public:
  // The parent is the main window, which takes the Auto Finger queries.
  explicit TDaemonWindow(platform::Window* mainWindow);
  ~TDaemonWindow() override;

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

  const std::string& StatusText() const { return statusText; }
  void SetListener(DaemonListener* newListener) { listener = newListener; }
  void SetPlacementKept(bool kept) { placementKept = kept; }
  // Before Create.
  void Configure(const DaemonSetup& setup);
  // daemon.log is opened again by its name (SIGHUP, after a rotation).
  void ReopenLog() {
    FlushLog();
    log.OpenAgain();
  }
  // Set up where it was left last time; false leaves the first place to the platform.
  bool PlacementRestored() const { return placementRestored; }
  // True once listening; false before, and after a listening failure closed the daemon.
  bool Listening() const { return listenSocket != net::INVALID_SOCKET; }
  // Listening, or answering the connection handed in.
  bool Serving() const { return Listening() || servingOne; }
  std::size_t OpenConnections() const { return connectionCount; }
  // The address and port actually listened on (useful with port 0).
  std::string Address() const;
  int Port() const;

  // For the connections: the bound on the memory their replies hold (DAEMONMAXMEM). A
  // reply takes its room, or waits for it (queued: the connection is the first waiting),
  // or never fits.
  enum class Room { kTaken, kWait, kNever };
  Room TakeRoom(std::size_t bytes, bool queued);
  void GiveRoom(std::size_t bytes);
  void WaitForRoom(platform::HWND connection);
  std::size_t ReplyBytes() const { return replyBytes; }

  // For the connections: a request came (its bytes as received, and the request line they
  // make); it is logged, and noted for Auto Finger.
  void RequestReceived(const std::string& received, const std::string& request, const std::string& peer);
  // A line for the request log of what is no request (a failed receive). Lines are
  // written together before the loop next waits, and always before a connection closes, so
  // a client that has its reply's end finds its line in the log.
  void Log(const std::string& line);
  void FlushLog();
  // For a connection about to close its socket before its completion notice is handled:
  // its log line goes out first, and it no longer counts against the caps (its socket, if
  // it lingers, counts as a lingering one). replied: its reply is sent whole, which the
  // status says at once.
  void ConnectionClosing(const TDaemonConnectWindow& connection, bool replied);
  // When the response directory was removed (a deploy replaced it), the directory of that
  // name is entered again; true when it was. Said once while it is missing.
  bool FindDirectoryAgain();

 protected:
  void SetupWindow() override;
  // The listening socket from DAEMONPORT and DAEMONADDR; 0, or the error code.
  int Listen();
  void CleanupWindow() override;

 private:
  void SetStatus(const std::string& text);
  void OnAccept();
  void ServeHandedConnection();
  // group: the address's PeerGroup.
  void Admit(net::SOCKET s, const std::string& address, const std::string& group);
  void ConnectionDone(platform::HWND handle);
  void AcceptAgain();
  void PauseAccepting(bool forAMoment);
  bool MakeRoom(bool evict);
  bool EvictStalledReader(bool evict);
  void RetryWaiting();
  // True when its socket had closed already (and the status said so).
  bool Forget(platform::HWND handle);
  bool RefusedPerAddress(net::SOCKET s, const std::string& address);
  TDaemonConnectWindow* FindConnection(platform::HWND handle) const;
  template <typename Visit> void ForEachConnection(Visit visit);
  void NoteRequest(const std::string& received, const std::string& peer);
  void TellRefusals();

  DaemonListener* listener = nullptr;
  net::SOCKET listenSocket = net::INVALID_SOCKET;
  std::string statusText = "Waiting...";
  bool placementKept = true;
  bool placementRestored = false;
  bool accepting = false;
  int handedListener = -1;
  int handedConnection = -1;
  bool servingOne = false;
  bool emptyLog = true;
  std::string directory;
  bool directoryMissing = false;
  // The connections are this window's children, oldest first, and are owned through that
  // list: a map of them cost an idle connection 64 bytes more.
  std::size_t connectionCount = 0;
  std::unordered_map<std::string, int> connectionsFrom;  // by PeerGroup
  std::size_t replyBytes = 0;
  std::deque<platform::HWND> waitingForRoom;  // first come, first served
  bool retryPosted = false;
  // Refusals beyond DAEMONMAXPERADDR are said once a second at most; the rest of a burst
  // a second later.
  int refusedUntold = 0;
  std::string lastRefused;
  int lastRefusedHeld = 0;
  std::int64_t refusalToldAt = 0;
  RequestLog log;
  // Lines not yet written: at most one pipe's atomic write, so a FIFO in the log's place
  // takes each batch whole or not at all, as a file does.
  std::string pendingLog;
  std::string flushingLog;  // the lines being written
  std::uint64_t logFlushTask = 0;
  bool logFailureTold = false;
  // Answering a connection opens the response file, its inclusions and perhaps the log:
  // these are given back when the table is full, and taken again before accepting more.
  platform::SpareDescriptors spares{4};
  std::string lastRequest;
  std::string lastPeer;
  bool autoFingerPending = false;
  // Fixed storage: the main window reads it through a pointer some time after the post.
  char autoFingerQuery[256] = {};
};

}  // namespace uvovez::daemon
