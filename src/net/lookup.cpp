// Host lookups through c-ares on the program's one loop: c-ares tells which descriptors it
// wants watched (the socket-state callback), the loop calls ares_process_fd on readiness,
// and one loop timer, re-armed from ares_timeout(), drives c-ares' own time-outs.
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/hosts_file.h"
#include "net/ptr_answer.h"
#include "net/stack.h"
#include "platform/window.h"

namespace uvovez::net {

namespace {

using platform::EventLoop;

// One c-ares channel and the servers and time-out it was made for. A channel
// whose values were replaced lives on, retired, until its last lookup has ended: a change
// of server must not fail the lookups already asked of the old one.
struct Channel {
  ares_channel channel = nullptr;
  std::string server;
  int timeoutSeconds = 0;
  EventLoop::TimerId timer = 0;
  std::int64_t timerDue = 0;
  int inFlight = 0;
};

struct PendingLookup {
  HWND window;
  UINT message;
  char* buffer;
  int length;
  HANDLE handle;
  Channel* channel;
  // Of a reverse lookup: 4 bytes of AF_INET or 16 of AF_INET6.
  int family = AF_INET;
  unsigned char address[16] = {};
  std::vector<Endpoint>* addresses = nullptr;  // of a lookup of every address, instead of buffer
  char* AddressBytes() { return reinterpret_cast<char*>(address); }
  int AddressLength() const { return family == AF_INET6 ? 16 : 4; }
};

struct Resolver {
  EventLoop* loop = nullptr;
  std::unique_ptr<Channel> current;
  std::vector<std::unique_ptr<Channel>> retired;
  HANDLE nextHandle = 1;
  bool stopping = false;
};

Resolver resolver;

void ProcessAndRearm(Channel& channel, ares_socket_t readFd, ares_socket_t writeFd);

// The timer is moved only when c-ares wants to be asked earlier than it is set for: a
// lookup that ended before its time-out leaves it to go off once for nothing, which is
// cheaper than setting it again for every lookup.
void RearmTimer(Channel& channel) {
  timeval wait{};
  if (ares_timeout(channel.channel, nullptr, &wait) == nullptr) return;  // nothing in flight
  const int ms = static_cast<int>(wait.tv_sec * 1000 + wait.tv_usec / 1000) + 1;
  const std::int64_t due = EventLoop::NowMilliseconds() + ms;
  if (channel.timer != 0 && channel.timerDue <= due) return;
  if (channel.timer != 0) resolver.loop->RemoveTimer(channel.timer);
  channel.timerDue = due;
  channel.timer = resolver.loop->AddTimer(ms, false, [&channel] {
    channel.timer = 0;
    ProcessAndRearm(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  });
}

void ProcessAndRearm(Channel& channel, ares_socket_t readFd, ares_socket_t writeFd) {
  ares_process_fd(channel.channel, readFd, writeFd);
  RearmTimer(channel);
}

// c-ares tells us here which of its sockets to watch; it also stops watching them when a
// channel is destroyed, so no watch outlives its channel.
void SocketStateChanged(void* data, ares_socket_t fd, int readable, int writable) {
  if (!readable && !writable) {
    resolver.loop->Unwatch(fd);
    return;
  }
  auto* channel = static_cast<Channel*>(data);
  const std::uint32_t events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
  resolver.loop->Watch(fd, events, [channel, fd](std::uint32_t ready) {
    const bool error = ready & (EPOLLERR | EPOLLHUP);
    ProcessAndRearm(*channel, (ready & EPOLLIN) || error ? fd : ARES_SOCKET_BAD,
                    (ready & EPOLLOUT) || error ? fd : ARES_SOCKET_BAD);
  });
}

void DestroyChannel(Channel& channel) {
  ares_destroy(channel.channel);  // runs the callbacks of lookups still in flight
  channel.channel = nullptr;
  if (channel.timer != 0) resolver.loop->RemoveTimer(channel.timer);
  channel.timer = 0;
}

// Not from inside one of the channel's own callbacks: later, from the loop.
void DestroyRetiredWhenIdle() {
  resolver.loop->PostTask([] {
    auto& retired = resolver.retired;
    for (auto it = retired.begin(); it != retired.end();) {
      if ((*it)->inFlight > 0) {
        ++it;
        continue;
      }
      DestroyChannel(**it);
      it = retired.erase(it);
    }
  });
}

int StatusToWinsock(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_EBADNAME:
      return WSAHOST_NOT_FOUND;
    case ARES_ENODATA:
      return WSANO_DATA;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EDESTRUCTION:
    case ARES_ECANCELLED:
      return WSATRY_AGAIN;
    case ARES_ENOMEM:
      return WSAENOBUFS;
    default:
      return WSANO_RECOVERY;
  }
}

// Lays out a hostent with every pointer into buffer: the entry, the (empty) alias list,
// the address list, the addresses, the name. Returns the length used, or -1 when even
// one address does not fit.
int LayHostEntry(const hostent& source, char* buffer, int length) {
  const std::size_t nameLength = std::strlen(source.h_name != nullptr ? source.h_name : "") + 1;
  int count = 0;
  while (source.h_addr_list != nullptr && source.h_addr_list[count] != nullptr) ++count;
  const std::size_t fixed = sizeof(hostent) + sizeof(char*);  // entry and alias terminator
  const int size = source.h_length;
  auto need = [&](int n) { return fixed + (n + 1) * sizeof(char*) + n * size + nameLength; };
  while (count > 0 && need(count) > static_cast<std::size_t>(length)) --count;
  if (count == 0 && source.h_addr_list != nullptr && source.h_addr_list[0] != nullptr) return -1;
  if (need(count) > static_cast<std::size_t>(length)) return -1;

  auto* entry = reinterpret_cast<hostent*>(buffer);
  auto** aliases = reinterpret_cast<char**>(buffer + sizeof(hostent));
  auto** addresses = aliases + 1;
  char* addressBytes = reinterpret_cast<char*>(addresses + count + 1);
  char* name = addressBytes + count * size;
  aliases[0] = nullptr;
  for (int i = 0; i < count; ++i) {
    std::memcpy(addressBytes + i * size, source.h_addr_list[i], static_cast<std::size_t>(size));
    addresses[i] = addressBytes + i * size;
  }
  addresses[count] = nullptr;
  std::memcpy(name, source.h_name != nullptr ? source.h_name : "", nameLength);
  entry->h_name = name;
  entry->h_aliases = aliases;
  entry->h_addrtype = source.h_addrtype;
  entry->h_length = size;
  entry->h_addr_list = addresses;
  return static_cast<int>(need(count));
}

// The lookup has ended: false, and the lookup deleted, when nobody is left to be told. The
// caller's storage belongs to the window's object; once the window is gone it may be freed.
bool StillWanted(PendingLookup* pending) {
  if (--pending->channel->inFlight == 0 && pending->channel != resolver.current.get() && !resolver.stopping) {
    DestroyRetiredWhenIdle();
  }
  if (!resolver.stopping && platform::FindWindow(pending->window) != nullptr) return true;
  delete pending;
  return false;
}

void LookupDone(void* argument, int status, int, hostent* host) {
  auto* pending = static_cast<PendingLookup*>(argument);
  if (!StillWanted(pending)) return;
  int error = StatusToWinsock(status);
  int used = 0;
  if (status == ARES_SUCCESS && host != nullptr) {
    used = LayHostEntry(*host, pending->buffer, pending->length);
    error = used < 0 ? WSAENOBUFS : 0;
    if (used < 0) used = 0;
  }
  resolver.loop->PostMessage(pending->window, pending->message, pending->handle, WSAMAKEASYNCREPLY(used, error));
  delete pending;
}

void AddressesFound(void* argument, int status, int, ares_addrinfo* result) {
  auto* pending = static_cast<PendingLookup*>(argument);
  std::vector<Endpoint> found;
  for (const ares_addrinfo_node* node = result != nullptr ? result->nodes : nullptr;
       node != nullptr && found.size() < kMostHostAddresses; node = node->ai_next) {
    if (auto address = Endpoint::FromSockaddr(node->ai_addr, node->ai_addrlen)) found.push_back(*address);
  }
  ares_freeaddrinfo(result);
  if (!StillWanted(pending)) return;
  int error = StatusToWinsock(status);
  if (status == ARES_SUCCESS) error = found.empty() ? WSANO_DATA : 0;
  const int count = static_cast<int>(found.size());
  *pending->addresses = std::move(found);
  resolver.loop->PostMessage(pending->window, pending->message, pending->handle, WSAMAKEASYNCREPLY(count, error));
  delete pending;
}

// c-ares on its own asks four times and doubles its wait each time: 75 seconds for a
// server that does not answer. Two tries, the second waiting twice as long as the first,
// make the time-out the whole of the wait.
constexpr int kTries = 2;

// The channel for the lookup's servers and time-out; made anew when one of them changed.
bool EnsureChannel(const LookupServer& asked) {
  const std::string& server = asked.servers;
  const int timeoutSeconds = std::clamp(asked.timeoutSeconds, 1, kLongestDnsTimeout);
  if (resolver.current != nullptr && server == resolver.current->server &&
      timeoutSeconds == resolver.current->timeoutSeconds) {
    return true;
  }
  if (resolver.current != nullptr) {
    if (resolver.current->inFlight > 0) {
      resolver.retired.push_back(std::move(resolver.current));
    } else {
      DestroyChannel(*resolver.current);
    }
    resolver.current.reset();
  }
  auto channel = std::make_unique<Channel>();
  ares_options options{};
  options.sock_state_cb = SocketStateChanged;
  options.sock_state_cb_data = channel.get();
  char lookups[] = "fb";  // the hosts file first, then DNS, as the system resolver does
  options.lookups = lookups;
  options.timeout = timeoutSeconds * 1000 / 3;  // milliseconds, with ARES_OPT_TIMEOUTMS
  options.tries = kTries;
  const int optionMask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  if (ares_init_options(&channel->channel, &options, optionMask) != ARES_SUCCESS) return false;
  if (!server.empty() && ares_set_servers_ports_csv(channel->channel, server.c_str()) != ARES_SUCCESS) {
    DestroyChannel(*channel);
    return false;
  }
  channel->server = server;
  channel->timeoutSeconds = timeoutSeconds;
  resolver.current = std::move(channel);
  return true;
}

// The PTR name of an address: "4.3.2.1.in-addr.arpa" for 1.2.3.4, and for IPv6 each of its
// 32 nibbles, the last first, then "ip6.arpa" ("1.0.0.0. ... .0.ip6.arpa" for ::1).
std::string PtrName(const PendingLookup& pending) {
  const unsigned char* address = pending.address;
  if (pending.family == AF_INET) {
    return std::to_string(address[3]) + "." + std::to_string(address[2]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[0]) + ".in-addr.arpa";
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (int i = 15; i >= 0; --i) {
    name += {kHex[address[i] & 0x0f], '.', kHex[address[i] >> 4], '.'};
  }
  return name + "ip6.arpa";
}

// A reverse lookup's answer: an entry of the one name and the address asked about.
void ReverseLookupDone(PendingLookup* pending, const std::string& name) {
  char* addresses[2] = {pending->AddressBytes(), nullptr};
  char* noAliases[1] = {nullptr};
  hostent entry{};
  entry.h_name = const_cast<char*>(name.c_str());
  entry.h_aliases = noAliases;
  entry.h_addrtype = pending->family;
  entry.h_length = pending->AddressLength();
  entry.h_addr_list = addresses;
  LookupDone(pending, ARES_SUCCESS, 0, &entry);
}

// c-ares 1.18 reports "not found" for every failed reverse lookup, also when the server
// refused or did not answer; the status of the query itself tells them apart.
void PtrAnswered(void* argument, int status, int, unsigned char* answer, int length) {
  auto* pending = static_cast<PendingLookup*>(argument);
  if (status != ARES_SUCCESS) {
    LookupDone(pending, status, 0, nullptr);
    return;
  }
  const PtrAnswer ptr = ReadPtrAnswer(answer, static_cast<std::size_t>(length));
  switch (ptr.outcome) {
    case PtrOutcome::kName:
      ReverseLookupDone(pending, ptr.name);
      return;
    case PtrOutcome::kNoName:
      LookupDone(pending, ARES_ENODATA, 0, nullptr);
      return;
    case PtrOutcome::kMalformed:
      LookupDone(pending, ARES_EBADRESP, 0, nullptr);
      return;
  }
}

bool BufferUsable(const char* buffer, int length) {
  return buffer != nullptr && length > 0 && reinterpret_cast<std::uintptr_t>(buffer) % alignof(hostent) == 0;
}

// storageUsable: whether the caller's storage can take the answer.
PendingLookup* StartLookup(HWND window, UINT message, char* buffer, int length, const LookupServer& server,
                           bool storageUsable) {
  int code = 0;
  if (detail::StartedLoop() == nullptr) {
    detail::Fail(WSANOTINITIALISED);
    return nullptr;
  }
  if (detail::TakeFault(FaultPoint::Lookup, code)) {
    detail::Fail(code);
    return nullptr;
  }
  if (!storageUsable) {
    detail::Fail(WSAEFAULT);
    return nullptr;
  }
  if (!EnsureChannel(server)) {
    detail::Fail(WSASYSNOTREADY);
    return nullptr;
  }
  HANDLE handle = resolver.nextHandle++;
  if (handle == 0) handle = resolver.nextHandle++;
  // Counted before c-ares is asked: it may answer inside the call.
  ++resolver.current->inFlight;
  return new PendingLookup{window, message, buffer, length, handle, resolver.current.get()};
}

PendingLookup* BeginLookup(HWND window, UINT message, char* buffer, int length, const LookupServer& server) {
  return StartLookup(window, message, buffer, length, server, BufferUsable(buffer, length));
}

}  // namespace

namespace detail {

bool StartResolver(EventLoop& loop) {
  if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
  resolver.loop = &loop;
  resolver.stopping = false;
  return true;
}

void StopResolver() {
  resolver.stopping = true;
  if (resolver.current != nullptr) DestroyChannel(*resolver.current);
  for (auto& channel : resolver.retired) DestroyChannel(*channel);
  resolver.current.reset();
  resolver.retired.clear();
  resolver.stopping = false;
  resolver.loop = nullptr;
  ares_library_cleanup();
}

}  // namespace detail

int ResolverChannelCount() { return (resolver.current != nullptr ? 1 : 0) + static_cast<int>(resolver.retired.size()); }

HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int length,
                             const LookupServer& server) {
  PendingLookup* pending = BeginLookup(window, message, buffer, length, server);
  if (pending == nullptr) return 0;
  const HANDLE handle = pending->handle;
  // c-ares may answer inside this call (hosts file, bad name); the answer is posted, so
  // the caller still sees it only after we return.
  Channel& channel = *resolver.current;
  ares_gethostbyname(channel.channel, name != nullptr ? name : "", AF_INET, LookupDone, pending);
  RearmTimer(channel);
  return handle;
}

HANDLE AsyncGetHostAddresses(HWND window, UINT message, const char* name, int family,
                             std::vector<Endpoint>& addresses, const LookupServer& server) {
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) {
    detail::Fail(WSAEAFNOSUPPORT);
    return 0;
  }
  PendingLookup* pending = StartLookup(window, message, nullptr, 0, server, true);
  if (pending == nullptr) return 0;
  pending->addresses = &addresses;
  const HANDLE handle = pending->handle;
  ares_addrinfo_hints hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  // As by name: an answer inside this call is posted all the same.
  Channel& channel = *resolver.current;
  ares_getaddrinfo(channel.channel, name != nullptr ? name : "", nullptr, &hints, AddressesFound, pending);
  RearmTimer(channel);
  return handle;
}

HANDLE WSAAsyncGetHostByAddr(HWND window, UINT message, const char* address, int addressLength, int type,
                             char* buffer, int length, const LookupServer& server) {
  const bool known = (type == AF_INET && addressLength == 4) || (type == AF_INET6 && addressLength == 16);
  if (address == nullptr || !known) {
    detail::Fail(WSAEAFNOSUPPORT);
    return 0;
  }
  PendingLookup* pending = BeginLookup(window, message, buffer, length, server);
  if (pending == nullptr) return 0;
  const HANDLE handle = pending->handle;
  pending->family = type;
  std::memcpy(pending->address, address, static_cast<std::size_t>(addressLength));
  // The hosts file first, as the system resolver does; the answer is posted all the same.
  if (const std::string* name = HostsFileName(type, address)) {
    ReverseLookupDone(pending, *name);
    return handle;
  }
  Channel& channel = *pending->channel;
  ares_query(channel.channel, PtrName(*pending).c_str(), ns_c_in, ns_t_ptr, PtrAnswered, pending);
  RearmTimer(channel);
  return handle;
}

}  // namespace uvovez::net
