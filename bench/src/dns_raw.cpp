// The ceiling of a reverse-lookup run: c-ares alone, asking the PTR question for every
// address of a block with a fixed number in flight, on a plain poll loop, and parsing
// each answer. Prints the rate and how many addresses had a name, so the count can be
// held against the program's file.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_net.h"

namespace uvovez::bench {
namespace {

// State shared by the loop and the c-ares callbacks, which get pointers to it, so it must outlive
// the channel. sockets mirrors what c-ares wants polled; inFlight is questions sent less callbacks
// received.
struct Run {
  ares_channel channel = nullptr;
  std::vector<pollfd> sockets;
  int inFlight = 0;
  long named = 0, unnamed = 0, failed = 0;
};

// c-ares calls this whenever its interest in a socket changes. Neither readable nor writable means
// it is done with the descriptor, which must leave the set before its number is reused.
void SocketState(void* data, ares_socket_t fd, int readable, int writable) {
  Run& run = *static_cast<Run*>(data);
  auto found = std::find_if(run.sockets.begin(), run.sockets.end(), [&](const pollfd& entry) { return entry.fd == fd; });
  if (readable == 0 && writable == 0) {
    if (found != run.sockets.end()) run.sockets.erase(found);
    return;
  }
  const short events = static_cast<short>((readable != 0 ? POLLIN : 0) | (writable != 0 ? POLLOUT : 0));
  if (found == run.sockets.end()) {
    run.sockets.push_back({fd, events, 0});
  } else {
    found->events = events;
  }
}

// Allocated for each query and freed by Answered, which c-ares calls once per query, also when the
// query fails or the channel is destroyed.
struct Question {
  Run* run;
  in_addr address;
};

void Answered(void* data, int status, int, unsigned char* answer, int length) {
  Question* question = static_cast<Question*>(data);
  Run& run = *question->run;
  --run.inFlight;
  hostent* host = nullptr;
  // The parse result replaces status, so a well-formed reply that holds no PTR record is counted
  // as unnamed below, like a name that does not exist.
  if (status == ARES_SUCCESS) status = ares_parse_ptr_reply(answer, length, &question->address, 4, AF_INET, &host);
  if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr) {
    ++run.named;
  } else if (status == ARES_ENOTFOUND || status == ARES_ENODATA) {
    ++run.unnamed;
  } else {
    ++run.failed;
  }
  if (host != nullptr) ares_free_hostent(host);
  delete question;
}

std::string PtrName(std::uint32_t address) {
  char name[64];
  std::snprintf(name, sizeof name, "%u.%u.%u.%u.in-addr.arpa", address & 255, (address >> 8) & 255, (address >> 16) & 255,
                address >> 24);
  return name;
}

void Serve(Run& run) {
  timeval wait{}, most{0, 100000};
  // Yields the nearer of the next query time-out and 100 ms, so poll never sleeps past a retry
  // that is due.
  const timeval* next = ares_timeout(run.channel, &most, &wait);
  const int milliseconds = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000);
  const int ready = ::poll(run.sockets.data(), run.sockets.size(), milliseconds);
  if (ready <= 0) {
    ares_process_fd(run.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
    return;
  }
  // The callbacks change the set, so the ready descriptors are taken out first.
  std::vector<pollfd> fired;
  for (const pollfd& entry : run.sockets)
    if (entry.revents != 0) fired.push_back(entry);
  for (const pollfd& entry : fired) {
    // An error or hang-up is passed on as both readable and writable, so that c-ares touches the
    // socket and finds the failure itself.
    const bool failed = (entry.revents & (POLLERR | POLLHUP)) != 0;
    ares_process_fd(run.channel, (entry.revents & POLLIN) != 0 || failed ? entry.fd : ARES_SOCKET_BAD,
                    (entry.revents & POLLOUT) != 0 || failed ? entry.fd : ARES_SOCKET_BAD);
  }
}

int LookUp(const std::string& server, int parallel, std::uint32_t first, std::uint32_t count) {
  Run run;
  ares_library_init(ARES_LIB_INIT_ALL);
  ares_options options{};
  options.sock_state_cb = SocketState;
  options.sock_state_cb_data = &run;
  if (ares_init_options(&run.channel, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS ||
      ares_set_servers_ports_csv(run.channel, server.c_str()) != ARES_SUCCESS) {
    std::fputs("dns-raw: cannot set up c-ares\n", stderr);
    return 1;
  }
  const std::int64_t started = NowNanoseconds();
  // Ten minutes at most; questions still open then are reported as failed.
  const std::int64_t deadline = started + 600LL * 1000000000;
  std::uint32_t asked = 0;
  while ((asked < count || run.inFlight > 0) && NowNanoseconds() < deadline) {
    // Tops the window up to parallel after every round, so new questions replace the answered
    // ones.
    for (; asked < count && run.inFlight < parallel; ++asked) {
      auto* question = new Question{&run, {htonl(first + asked)}};
      // Counted before the call, because c-ares may run Answered inside ares_query when it fails
      // at once.
      ++run.inFlight;
      ares_query(run.channel, PtrName(first + asked).c_str(), ns_c_in, ns_t_ptr, Answered, question);
    }
    Serve(run);
  }
  const double seconds = static_cast<double>(NowNanoseconds() - started) / 1e9;
  std::printf("lookups_per_s=%.1f seconds=%.3f named=%ld unnamed=%ld failed=%ld\n", static_cast<double>(count) / seconds,
              seconds, run.named, run.unnamed, run.failed + run.inFlight);
  // Destroying the channel runs Answered for the questions left, which moves them from inFlight to
  // failed. The line above has already added both together, and the exit code is 1 either way.
  ares_destroy(run.channel);
  ares_library_cleanup();
  return run.failed == 0 && run.inFlight == 0 ? 0 : 1;
}

}  // namespace
}  // namespace uvovez::bench

int main(int argc, char** argv) {
  using namespace uvovez::bench;
  if (argc != 4) {
    std::fputs("usage: uvovez-bench-dns-raw 127.0.0.1:PORT PARALLEL 127.x.y.z/BITS\n"
               "  asks the PTR question for every address of the block, PARALLEL in flight\n",
               stderr);
    return 2;
  }
  sockaddr_in server{};
  // The parsed endpoint serves only as the loopback check; c-ares gets the text itself.
  if (!ParseLoopbackEndpoint(argv[1], server)) return 2;
  const std::string block = argv[3];
  const std::size_t slash = block.find('/');
  in_addr base{};
  const long bits = slash == std::string::npos ? -1 : ArgumentNumber(block.c_str() + slash + 1, -1);
  if (bits < 8 || bits > 32 || !ParseLoopbackAddress(block.substr(0, slash), base)) return 2;
  const std::uint32_t count = bits == 32 ? 1 : 1u << (32 - bits);
  const std::uint32_t first = ntohl(base.s_addr) & ~(count - 1);
  const int parallel = std::clamp(static_cast<int>(ArgumentNumber(argv[2], 1)), 1, 1024);
  return LookUp(argv[1], parallel, first, count);
}
