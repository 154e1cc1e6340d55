// The daemon tests' fixture: a daemon on an ephemeral loopback port in a directory of its
// own, a client on the same loop, and a stand-in for the main window.
#pragma once

#include "daemon/daemon_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "net/seams.h"
#include "net/winsock.h"
#include "settings/keys.h"
#include "support/sandbox.h"
#include "support/scripted_desktop.h"

namespace uvovez::daemon::testing_support {

// A finger client on the test's own loop: connects, sends, and collects what comes.
class Client {
 public:
  // from binds the client's end to that address; to is the daemon's.
  explicit Client(int port, int receiveBuffer = 0, const char* from = nullptr, const char* to = "127.0.0.1") {
    const net::Endpoint daemon = net::Endpoint::Parse(to, port).value_or(net::Endpoint::Loopback(port));
    fd = ::socket(daemon.Family(), SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from != nullptr) {
      const net::Endpoint local = net::Endpoint::Parse(from).value_or(net::Endpoint());
      ::bind(fd, local.Sockaddr(), local.SockaddrLength());
    }
    connected = ::connect(fd, daemon.Sockaddr(), daemon.SockaddrLength()) == 0;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Client() { Close(); }
  void Send(const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Takes what waits; true once the daemon has closed.
  bool Pump(std::size_t most = 1 << 20) {
    char chunk[4096];
    while (!ended && most > 0) {
      const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, most), 0);
      if (got > 0) {
        received.append(chunk, static_cast<std::size_t>(got));
        most -= static_cast<std::size_t>(got);
      } else {
        ended = got == 0 || errno != EAGAIN;
        reset = got < 0 && errno == ECONNRESET;
        break;
      }
    }
    return ended;
  }
  void StopSending() { ::shutdown(fd, SHUT_WR); }
  // Closes with a reset instead of a FIN.
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  bool connected = false;
  bool ended = false;
  bool reset = false;
  std::string received;
};

// Stands in for the main window: takes the Auto Finger queries.
class MainWindowDouble : public platform::Window {
 public:
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM, platform::LPARAM lParam) override {
    if (message == kAutoFingerMessage) queries.push_back(reinterpret_cast<const char*>(lParam));
    return 0;
  }
  std::vector<std::string> queries;
};

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chdir(files.Path().c_str()), 0);
    settings::WriteInt(settings::kDaemonPort, 0);
    settings::WriteText(settings::kDaemonAddr, "127.0.0.1");
    ASSERT_EQ(net::WSAStartup(net::kWinsockVersion, nullptr), 0);
    ASSERT_TRUE(owner.Create());
    // A wake-up now and then, so waits that watch a client see its bytes.
    tick = loop.AddTimer(5, true, [] {});
  }
  void TearDown() override {
    daemon.reset();
    owner.Destroy();
    loop.RemoveTimer(tick);
    net::WSACleanup();
    EXPECT_EQ(net::OpenSocketCount(), 0);
    ASSERT_EQ(::chdir("/"), 0);
  }
  void Start() {
    daemon = std::make_unique<TDaemonWindow>(&owner);
    daemon->SetPlacementKept(false);
    ASSERT_TRUE(daemon->Create());
    ASSERT_TRUE(daemon->Listening());
  }
  // The whole reply to one request, once the daemon has closed.
  std::string Ask(const std::string& request) {
    Client client(daemon->Port());
    client.Send(request);
    EXPECT_TRUE(loop.RunUntil([&] { return client.Pump(); }, 5000)) << "no end to the reply";
    loop.RunUntil([&] { return daemon->OpenConnections() == 0; }, 2000);
    return client.received;
  }
  std::string Log() const { return files.ReadFile("daemon.log").value_or(""); }

  testing::Sandbox config;
  testing::ScopedConfigDir configDir{config};
  testing::Sandbox files;
  testing::ScriptedDesktop desktop;
  platform::EventLoop loop;
  platform::EventLoop::TimerId tick = 0;
  MainWindowDouble owner;
  std::unique_ptr<TDaemonWindow> daemon;
};

}  // namespace uvovez::daemon::testing_support
