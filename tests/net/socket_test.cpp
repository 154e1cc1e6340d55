/*
 * Drives the Winsock-style calls over real loopback TCP connections and checks which notices a
 * window gets, in what order and with what error. WSAAsyncSelect ties a socket to the fixture's
 * window; running the loop delivers notices, which the window stores and hands to a handler if the
 * test set one. Calls with a bare :: go to the C library and play the far side, while those with
 * net:: are under test. The fixture starts the socket services before each of its tests and
 * expects no open socket after cleanup.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/seams.h"
#include "net/winsock.h"
#include "platform/window.h"

namespace uvovez::net {
namespace {

using platform::EventLoop;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

struct Notice {
  SOCKET s;
  int event;
  int error;
};

// The notice is stored before the handler runs, so Count called inside a handler already includes
// the notice in hand. The handler gets the local copy, which stays valid if the vector grows.
class Receiver : public platform::Window {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kSocketMessage) return 0;
    Notice notice{static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)};
    notices.push_back(notice);
    if (onNotice) onNotice(notice);
    return 0;
  }
  int Count(int event) const {
    int n = 0;
    for (const Notice& notice : notices) n += notice.event == event;
    return n;
  }
  std::vector<Notice> notices;
  std::function<void(const Notice&)> onNotice;
};

// Port 0 lets the kernel choose a free port at bind; getsockname then tells which.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A plain POSIX listener playing the far side.
struct Peer {
  int listener = -1;
  int port = 0;
  explicit Peer(int backlog = 5) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, backlog);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Peer() { ::close(listener); }
  // Blocks until a connection waits, so the tests call it once FD_CONNECT has come. The caller
  // owns the descriptor and closes it.
  int Accept() const { return ::accept(listener, nullptr, nullptr); }
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(kWinsockVersion, nullptr), 0);
    ASSERT_TRUE(window.Create());
  }
  // A fault that no call used up would otherwise still be set for the next test.
  void TearDown() override {
    ClearFaults();
    window.Destroy();
    WSACleanup();
    EXPECT_EQ(OpenSocketCount(), 0);
  }
  bool RunUntil(const std::function<bool()>& done) { return loop.RunUntil(done, 5000); }

  // Registering first means the result cannot be missed, and it makes the socket non-blocking,
  // which is why connect must report WSAEWOULDBLOCK even on loopback. FD_WRITE is not asked for,
  // so it does not disturb tests that count notices. The caller closes the socket.
  SOCKET ConnectTo(int port) {
    const SOCKET s = net::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    net::WSAAsyncSelect(s, window.Handle(), kSocketMessage, FD_READ | FD_CONNECT | FD_CLOSE);
    const sockaddr_in address = Loopback(port);
    const int result = net::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    return s;
  }

  EventLoop loop;
  Receiver window;
};

TEST_F(SocketTest, RefusedConnectGivesOneFdConnectWith10061) {
  const int port = Peer().port;  // closed again at once: nothing listens there
  const SOCKET s = ConnectTo(port);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CONNECT) > 0; }));
  // Runs on after the first notice, so that a repeated FD_CONNECT or a stray FD_CLOSE would show
  // in the total.
  loop.RunFor(50);
  ASSERT_EQ(window.notices.size(), 1u);
  EXPECT_EQ(window.notices[0].error, WSAECONNREFUSED);
  net::closesocket(s);
}

// A handler that reads only part of what waits must get FD_READ again, and FD_CLOSE must
// come once, after the last byte.
TEST_F(SocketTest, PartialReadsGetMoreFdReadThenOneFdClose) {
  Peer peer;
  const SOCKET s = ConnectTo(peer.port);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CONNECT) == 1; }));
  EXPECT_EQ(window.notices.back().error, 0);

  const int far = peer.Accept();
  std::string sent(5000, '\0');
  // The pattern repeats every 256 bytes, and 700 is no multiple of that, so a lost or swapped full
  // read changes the text. Byte 37, for one, holds 259 - 256 = 3.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  // The data and the close are both under way before the loop runs again, so FD_CLOSE has to be
  // held back while unread bytes remain.
  ASSERT_EQ(::send(far, sent.data(), sent.size(), 0), 5000);
  ::close(far);

  std::string got;
  bool dataAfterClose = false;
  window.onNotice = [&](const Notice& notice) {
    // Count includes the notice in hand, so FD_CLOSE itself must leave before the check; a later
    // notice of another kind then sets the flag.
    if (notice.event == FD_CLOSE) return;
    if (window.Count(FD_CLOSE) > 0) dataAfterClose = true;
    char buffer[700];
    const int n = net::recv(s, buffer, sizeof buffer, 0);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  };
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CLOSE) > 0; }));
  loop.RunFor(50);
  EXPECT_EQ(got, sent);
  // 5000 bytes at 700 a read take seven full reads and one of 100, with one read for each notice.
  // More are allowed, as a read may find less than 700 waiting.
  EXPECT_GE(window.Count(FD_READ), 8);
  EXPECT_EQ(window.Count(FD_CLOSE), 1);
  EXPECT_FALSE(dataAfterClose);
  EXPECT_EQ(window.notices.back().event, FD_CLOSE);
  EXPECT_EQ(window.notices.back().error, 0);
  net::closesocket(s);
}

TEST_F(SocketTest, ResetGives10054) {
  Peer peer;
  const SOCKET s = ConnectTo(peer.port);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CONNECT) == 1; }));
  const int far = peer.Accept();
  // Lingering switched on with a time of zero makes close send a reset in place of an orderly end.
  linger hard{1, 0};
  ::setsockopt(far, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(far);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CLOSE) > 0; }));
  EXPECT_EQ(window.notices.back().error, WSAECONNRESET);
  char buffer[16];
  EXPECT_EQ(net::recv(s, buffer, sizeof buffer, 0), 0) << "the reset was reported; what follows is the end of data";
  loop.RunFor(50);
  EXPECT_EQ(window.Count(FD_CLOSE), 1) << "a hang-up must not repeat the notice or spin";
  net::closesocket(s);
}

// Data and the reset behind it arrive together: the data is still delivered, and the
// reset comes after it, however the two fall into the loop's passes.
TEST_F(SocketTest, DataBeforeAResetIsReadFirst) {
  Peer peer;
  const SOCKET s = ConnectTo(peer.port);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CONNECT) == 1; }));
  const int far = peer.Accept();
  // The loop does not run between this send and the reset, so both can be waiting by the time the
  // window hears of the data.
  ASSERT_EQ(::send(far, "12345", 5, 0), 5);
  linger hard{1, 0};
  ::setsockopt(far, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(far);
  std::string got;
  window.onNotice = [&](const Notice& notice) {
    if (notice.event != FD_READ) return;
    char buffer[64];
    int n;
    while ((n = net::recv(s, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the reset is no read error: it comes as FD_CLOSE";
  };
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CLOSE) > 0; }));
  EXPECT_EQ(got, "12345");
  EXPECT_EQ(window.notices.back().error, WSAECONNRESET);
  net::closesocket(s);
}

// The daemon sends each next chunk only on FD_WRITE: one after registration, none while
// the buffer is full, one more as soon as it can take data again.
TEST_F(SocketTest, FdWriteAfterRegistrationAndAfterSendsOnceRoomReturns) {
  const SOCKET listener = net::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any = Loopback(0);
  ASSERT_EQ(net::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(net::listen(listener, 5), 0);
  socklen_t length = sizeof any;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection into the listener's queue, so this blocking connect
  // returns before accept is called, and accept finds it waiting.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  const SOCKET s = net::accept(listener, nullptr, nullptr);
  ASSERT_NE(s, INVALID_SOCKET);

  // From here on the socket does not block. Without that the sending loop below would hang, since
  // the client reads nothing until the buffers are full.
  net::WSAAsyncSelect(s, window.Handle(), kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_WRITE) == 1; }));
  loop.RunFor(30);
  EXPECT_EQ(window.Count(FD_WRITE), 1) << "no send yet, so no second FD_WRITE";

  std::string chunk(65536, 'x');
  long total = 0;
  int n;
  while ((n = net::send(s, chunk.data(), static_cast<int>(chunk.size()), 0)) > 0) total += n;
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  const int before = window.Count(FD_WRITE);
  loop.RunFor(50);
  EXPECT_EQ(window.Count(FD_WRITE), before) << "the buffer is full";

  std::vector<char> sink(1 << 20);
  long drained = 0;
  // The client's recv blocks, so it is called only while sent bytes are still unread.
  // ProcessPending lets the loop deliver FD_WRITE between reads, and the drain stops once it has
  // come.
  while (drained < total) {
    const ssize_t got = ::recv(client, sink.data(), sink.size(), 0);
    ASSERT_GT(got, 0);
    drained += got;
    if (window.Count(FD_WRITE) > before) break;
    loop.ProcessPending();
  }
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_WRITE) == before + 1; }));
  ::close(client);
  net::closesocket(s);
  net::closesocket(listener);
}

TEST_F(SocketTest, FdAcceptForEachWaitingConnection) {
  const SOCKET listener = net::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  ASSERT_EQ(net::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(net::listen(listener, 5), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  net::WSAAsyncSelect(listener, window.Handle(), kSocketMessage, FD_ACCEPT);

  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(clients.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  std::vector<SOCKET> accepted;
  // One accept for each notice: FD_ACCEPT must come again for connections still queued, and not
  // once the queue is empty. A failed ASSERT here leaves only the lambda, not the test.
  window.onNotice = [&](const Notice& notice) {
    ASSERT_EQ(notice.event, FD_ACCEPT);
    sockaddr_in peer{};
    int size = sizeof peer;
    accepted.push_back(net::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  };
  ASSERT_TRUE(RunUntil([&] { return accepted.size() == 3; }));
  loop.RunFor(50);
  EXPECT_EQ(window.Count(FD_ACCEPT), 3);
  for (SOCKET s : accepted) EXPECT_NE(s, INVALID_SOCKET), net::closesocket(s);
  for (int c : clients) ::close(c);

  // A second listener on the same port is refused, as a second daemon must be.
  const SOCKET second = net::socket(AF_INET, SOCK_STREAM, 0);
  // The address still holds the port read back from the first listener, which must stay open until
  // here for the bind to collide.
  EXPECT_EQ(net::bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  net::closesocket(second);
  net::closesocket(listener);
}

// The daemon knows a connection by its peer's address: accept gives it as the peer's
// kernel has it, and a listener bound by Endpoint is where connect by Endpoint arrives.
TEST_F(SocketTest, EndpointsNameTheListenerAndThePeer) {
  const SOCKET listener = net::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(net::bind(listener, Endpoint::Loopback(0)), 0);
  ASSERT_EQ(net::listen(listener, 5), 0);
  const auto where = Endpoint::OfSocket(listener);
  ASSERT_TRUE(where.has_value());
  const SOCKET s = net::socket(AF_INET, SOCK_STREAM, 0);
  net::WSAAsyncSelect(s, window.Handle(), kSocketMessage, FD_CONNECT);
  EXPECT_EQ(net::connect(s, Endpoint::Loopback(where->Port())), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CONNECT) == 1; }));
  EXPECT_EQ(window.notices.back().error, 0);

  Endpoint peer;
  const SOCKET accepted = net::accept(listener, peer);
  ASSERT_NE(accepted, INVALID_SOCKET);
  EXPECT_EQ(peer.Address(), "127.0.0.1");
  // The client bound no port itself; the kernel chose one at connect, and both ends must name the
  // same.
  EXPECT_EQ(peer.Port(), Endpoint::OfSocket(s)->Port());
  net::closesocket(accepted);
  net::closesocket(s);
  net::closesocket(listener);
}

// Each fault is set for one kind of call and used up by the first such call. The next socket, the
// connect of a fresh socket and the repeated send then succeed.
TEST_F(SocketTest, InjectedFaultsFailTheNextCallOnly) {
  InjectFault(FaultPoint::Socket, WSAENOBUFS);
  EXPECT_EQ(net::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
  const SOCKET s = net::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);

  Peer peer;
  InjectFault(FaultPoint::Connect, WSAENOBUFS);
  const sockaddr_in address = Loopback(peer.port);
  EXPECT_EQ(net::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
  net::closesocket(s);

  const SOCKET t = ConnectTo(peer.port);
  ASSERT_TRUE(RunUntil([&] { return window.Count(FD_CONNECT) == 1; }));
  InjectFault(FaultPoint::Send, WSAENOBUFS);
  EXPECT_EQ(net::send(t, "joe\r\n", 5, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
  EXPECT_EQ(net::send(t, "joe\r\n", 5, 0), 5);
  net::closesocket(t);
}

// Stands outside the fixture, whose SetUp would call WSAStartup first. It also needs earlier tests
// to have matched their startups with cleanups.
TEST(SocketServices, CallsBeforeStartupFailWithNotInitialised) {
  EventLoop loop;
  EXPECT_EQ(net::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  InjectFault(FaultPoint::Startup, WSASYSNOTREADY);
  EXPECT_EQ(WSAStartup(kWinsockVersion, nullptr), WSASYSNOTREADY);
  // The low byte is the major version, so this asks for 1.0.
  EXPECT_EQ(WSAStartup(0x0001, nullptr), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(kWinsockVersion, nullptr), 0);
  char name[50];
  EXPECT_EQ(net::gethostname(name, sizeof name), 0);
  EXPECT_GT(std::string(name).size(), 0u);
  EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
}  // namespace uvovez::net
