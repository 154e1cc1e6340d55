// The finger daemon: a small window that listens for finger connections, shows one line of
// status, and makes a connection window for every connection it accepts. With Auto Finger
// on it asks the main window (its parent) to finger the requesting host back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "net/winsock.h"
#include "platform/window.h"

namespace uvovez::daemon {

class TDaemonConnectWindow;

constexpr platform::UINT kConnectionDoneMessage = platform::WM_USER + 51;
constexpr platform::UINT kAutoFingerMessage = platform::WM_USER + 52;

class DaemonListener {
 public:
  virtual ~DaemonListener() = default;
  virtual void DaemonStatusChanged(const std::string& /*status*/) {}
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
  // True once listening; false before, and after a listening failure closed the daemon.
  bool Listening() const { return listenSocket != net::INVALID_SOCKET; }
  std::size_t OpenConnections() const { return connections.size(); }
  // The address and port actually listened on (useful with port 0).
  std::string Address() const;
  int Port() const;

  // For the connections: the request log and the shared Auto Finger state.
  void Log(const std::string& line) const;
  void NoteRequest(const std::string& received, const std::string& peer);

 protected:
  void SetupWindow() override;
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
  bool accepting = false;
  std::map<platform::HWND, std::unique_ptr<TDaemonConnectWindow>> connections;
  std::string lastRequest;
  std::string lastPeer;
  bool autoFingerPending = false;
  // Fixed storage: the main window reads it through a pointer some time after the post.
  char autoFingerQuery[256] = {};
};

}  // namespace uvovez::daemon
