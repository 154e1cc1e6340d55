// The finger daemon: a small window that listens for finger connections, shows one line of
// status, and makes a connection window for every connection it accepts. With Auto Finger
// on it asks the main window (its parent) to finger the requesting host back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "daemon/request_log.h"
#include "net/winsock.h"
#include "platform/descriptors.h"
#include "platform/window.h"

namespace uvovez::daemon {

class TDaemonConnectWindow;

// The kernel holds a listener's queue to net.core.somaxconn: asking for that much lets a
// burst of connections wait in the queue instead of being dropped to SYN retries.
int ListenBacklog();
// The address to listen on, from DAEMONPORT and DAEMONADDR; 0, or the WinSock code.
int DaemonAddress(sockaddr_in& address);
// A listening socket for that address made without the socket services (before any loop
// exists), for worker processes to share; -1, with the WinSock code, when it cannot be.
int OpenSharedListener(int& error);

constexpr platform::UINT kConnectionDoneMessage = platform::WM_USER + 51;
constexpr platform::UINT kAutoFingerMessage = platform::WM_USER + 52;

class DaemonListener {
 public:
  virtual ~DaemonListener() = default;
  virtual void DaemonStatusChanged(const std::string& /*status*/) {}
  // The first line daemon.log could not take (a full disk): lines are lost from now on,
  // replies are not. Said once a run.
  virtual void DaemonLogFailed(const std::string& /*reason*/) {}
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
  // Set up where it was left last time; false leaves the first place to the platform.
  bool PlacementRestored() const { return placementRestored; }
  // Before Create: serve this listening socket instead of making one (a worker's, or a
  // service manager's). The daemon.log is then left as it is unless asked to empty it.
  void UseListeningSocket(int fd, bool emptyLog) {
    handedListener = fd;
    emptyLogWhenHanded = emptyLog;
  }
  // True once listening; false before, and after a listening failure closed the daemon.
  bool Listening() const { return listenSocket != net::INVALID_SOCKET; }
  std::size_t OpenConnections() const { return connections.size(); }
  // The address and port actually listened on (useful with port 0).
  std::string Address() const;
  int Port() const;

  // For the connections: the request log and the shared Auto Finger state.
  void Log(const std::string& line);
  void NoteRequest(const std::string& received, const std::string& peer);

 protected:
  void SetupWindow() override;
  // The listening socket from DAEMONPORT and DAEMONADDR; 0, or the error code.
  int Listen();
  void CleanupWindow() override;

 private:
  void SetStatus(const std::string& text);
  void OnAccept();
  void ConnectionDone(platform::HWND handle);
  void AcceptAgain();
  void PauseAccepting(bool forAMoment);
  bool MakeRoom();

  DaemonListener* listener = nullptr;
  net::SOCKET listenSocket = net::INVALID_SOCKET;
  std::string statusText = "Waiting...";
  bool placementKept = true;
  bool placementRestored = false;
  bool accepting = false;
  int handedListener = -1;
  bool emptyLogWhenHanded = false;
  std::map<platform::HWND, std::unique_ptr<TDaemonConnectWindow>> connections;
  RequestLog log{"daemon.log"};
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
