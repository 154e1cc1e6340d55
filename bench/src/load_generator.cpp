// The finger load generator: N connections, each looping connect, send the request line,
// read to the close, spread over several processes. Every reply is compared byte for byte
// with the expected one; latencies are kept for every request that ended in the measured
// window, failed ones included, so an error cannot improve a percentile.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "bench_net.h"

namespace uvovez::bench {
namespace {

// kOk has to stay first and kOutcomes last: the error sums start at index 1, and kOutcomes sizes
// the count array. kOutcomeNames is indexed by these values, so a new outcome needs its name at
// the same position.
enum Outcome { kOk, kRefused, kReset, kTimeout, kMismatch, kStalled, kOther, kOutcomes };
constexpr const char* kOutcomeNames[kOutcomes] = {"ok", "refused", "reset", "timeout", "mismatch", "stalled", "other"};
// A request still open at the end after this long has failed as far as a user can tell.
constexpr std::int64_t kStalledAfter = 1000000000;
// A reply is not kept beyond this while it is being learnt.
constexpr std::size_t kMaxLearnt = 1 << 20;

// Read-only once the processes are forked; each child works from the copy it inherits.
struct Options {
  sockaddr_in target{};
  bool hasSource = false;
  in_addr source{};
  int connections = 1;
  int processes = 1;
  std::string request = "\r\n";
  std::string expected;
  bool learn = false;
  double seconds = 3;
  double warmup = 0.5;
  double timeout = 5;
};

// One slot, reused for request after request. An fd of -1 means nothing is open and the slot is
// waiting to be started again, or the run is over.
struct Connection {
  int fd = -1;
  std::int64_t started = 0;
  std::size_t sent = 0;
  std::string reply;
  bool tooLong = false;
};

// What a load process reports to the parent through its pipe.
struct Totals {
  // The struct crosses the pipe as raw bytes, so it must keep to plain values without pointers.
  // samples and learntSize tell the reader how many latencies and reply bytes follow.
  std::uint64_t counts[kOutcomes] = {};
  std::uint64_t samples = 0;
  std::uint64_t learntSize = 0;
  // Every request that ended, warm-up and tail included: what the server's CPU time and
  // system calls over the whole run are divided by.
  std::uint64_t finishedAll = 0;
};

// One process's share of the load, on a single thread. Each slot goes from Start through OnEvent,
// Send and Receive to Finish, which only queues it; Restart starts it again once the batch of
// events is done. Timeouts and failures at any step leave through Finish too.
class LoadProcess {
 public:
  LoadProcess(const Options& options, int connections, std::int64_t startAt)
      : options(options), connections(static_cast<std::size_t>(connections)), startAt(startAt) {
    // With the defaults, measuring begins 0.5 s after startAt and ends 3.5 s after it.
    measureFrom = startAt + static_cast<std::int64_t>(options.warmup * 1e9);
    endAt = measureFrom + static_cast<std::int64_t>(options.seconds * 1e9);
    expected = options.expected;
    // With --learn the first usable reply replaces expected, even if --expect gave one as well.
    learnt = !options.learn;
  }

  void Run(int reportFd);

 private:
  void Start(Connection& connection);
  void OnEvent(Connection& connection, std::uint32_t events);
  void Send(Connection& connection);
  void Receive(Connection& connection);
  void Finish(Connection& connection, Outcome outcome);
  void CheckTimeouts(std::int64_t now);
  void CountStalled(std::int64_t now);
  void Report(int reportFd);
  void Restart(std::int64_t now);

  // Held by reference, so the options must outlive this object.
  const Options& options;
  // Never resized after construction: epoll events and the restart lists name a connection by its
  // index here.
  std::vector<Connection> connections;
  std::int64_t startAt, measureFrom = 0, endAt = 0;
  int epollFd = -1;
  std::string expected;
  bool learnt = false;
  Totals totals;
  std::vector<std::uint64_t> latencies;
  // Connections to start again: at once, or after a pause when they failed at once (a
  // refused connect would otherwise spin).
  std::vector<std::size_t> restartNow;
  // Pairs of the earliest time to start again and the connection's index.
  std::vector<std::pair<std::int64_t, std::size_t>> restartLater;
};

void LoadProcess::Run(int reportFd) {
  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  // Room for 1048576 samples up front, so that growing the vector does not disturb the measurement
  // before that many.
  latencies.reserve(1 << 20);
  while (NowNanoseconds() < startAt) ::usleep(1000);
  for (Connection& connection : connections) Start(connection);
  std::vector<epoll_event> events(1024);
  std::int64_t nextTimeoutCheck = 0;
  for (std::int64_t now = NowNanoseconds(); now < endAt; now = NowNanoseconds()) {
    // The wait drops from 10 ms to 1 ms while a paused connection is pending, since those pauses
    // last 1 ms.
    const int count = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), restartLater.empty() ? 10 : 1);
    for (int i = 0; i < count; ++i) OnEvent(connections[events[i].data.u64], events[i].events);
    // Must follow the whole batch: a slot restarted in the middle of it could be handed an event
    // that belonged to its previous socket.
    Restart(NowNanoseconds());
    // Scanning every connection costs time, so it is done at most once in 50 ms. now was taken
    // before the wait, so a connection restarted since then has a negative age, which the signed
    // arithmetic treats as not timed out.
    if (now >= nextTimeoutCheck) {
      CheckTimeouts(now);
      nextTimeoutCheck = now + 50000000;
    }
  }
  CountStalled(NowNanoseconds());
  Report(reportFd);
}

// Resets the slot and begins a non-blocking connect. The clock starts before the socket is made,
// so the latency covers connecting as well. A failure here goes to Finish, which queues the slot
// and does not call back into Start.
void LoadProcess::Start(Connection& connection) {
  connection.started = NowNanoseconds();
  connection.sent = 0;
  connection.reply.clear();
  connection.tooLong = false;
  connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (connection.fd < 0) return Finish(connection, kOther);
  if (options.hasSource) {
    // Without this, bind picks a port for every destination and the source runs out soon.
    const int on = 1;
    ::setsockopt(connection.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = options.source;
    ::bind(connection.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  // A connect that succeeds at once takes the same path as one in progress: adding the socket to
  // epoll reports that it is already writable.
  const int result = ::connect(connection.fd, reinterpret_cast<const sockaddr*>(&options.target), sizeof options.target);
  if (result != 0 && errno != EINPROGRESS) return Finish(connection, errno == ECONNREFUSED ? kRefused : kOther);
  // Edge-triggered: one registration per request; the first writable edge is the connect.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  // The slot's index, which Run uses to find the connection again.
  event.data.u64 = static_cast<std::uint64_t>(&connection - connections.data());
  if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, connection.fd, &event) != 0) return Finish(connection, kOther);
}

// Sends what is left of the request first and reads only after all of it has gone. One event can
// do both, as a single edge may report the socket writable and readable together.
void LoadProcess::OnEvent(Connection& connection, std::uint32_t events) {
  if (connection.fd < 0) return;
  // With nothing sent yet, an error here is normally the connect's result, which has to be fetched
  // from the socket. Later errors are left to recv, which reports them through errno.
  if ((events & EPOLLERR) != 0 && connection.sent == 0) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return Finish(connection, error == ECONNREFUSED ? kRefused : error == ECONNRESET ? kReset : kOther);
  }
  if (connection.sent < options.request.size()) {
    if ((events & EPOLLOUT) == 0) return;
    Send(connection);
    // Send may have finished the connection. Going on to Receive would then finish it a second
    // time and queue the slot twice.
    if (connection.fd < 0 || connection.sent < options.request.size()) return;
  }
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) Receive(connection);
}

// Sends until the request is out or the socket is full; sent keeps the position for the next
// writable edge. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal that would end
// the process.
void LoadProcess::Send(Connection& connection) {
  while (connection.sent < options.request.size()) {
    const ssize_t count = ::send(connection.fd, options.request.data() + connection.sent,
                                 options.request.size() - connection.sent, MSG_NOSIGNAL);
    if (count > 0) {
      connection.sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    return Finish(connection, errno == ECONNRESET || errno == EPIPE ? kReset : errno == ECONNREFUSED ? kRefused : kOther);
  }
}

// Reads until the socket is empty or closed, because an edge-triggered event is not repeated for
// bytes left behind. The reply is judged only at the server's close, so a correct reply on a
// connection left open does not count as ok.
void LoadProcess::Receive(Connection& connection) {
  char block[65536];
  for (;;) {
    const ssize_t count = ::recv(connection.fd, block, sizeof block, 0);
    if (count > 0) {
      // One byte past the expected reply is enough to know it is wrong.
      const std::size_t cap = learnt ? expected.size() + 1 : kMaxLearnt;
      // The min keeps the subtraction from wrapping: a reply gathered while learning can already
      // be longer than the cap that applies once another connection has learnt a shorter one. For
      // an expected reply of 100 bytes the cap is 101; with 90 held, a block of 20 finds room for
      // 11, so 11 are kept and tooLong is set.
      const std::size_t room = cap - std::min(connection.reply.size(), cap);
      if (static_cast<std::size_t>(count) > room) connection.tooLong = true;
      connection.reply.append(block, std::min(room, static_cast<std::size_t>(count)));
      continue;
    }
    if (count == 0) break;
    if (errno == EAGAIN) return;
    if (errno == EINTR) continue;
    return Finish(connection, errno == ECONNRESET ? kReset : kOther);
  }
  // The first non-empty reply within the limit that is read to the close becomes the standard for
  // this process, warm-up included, and itself counts as ok. An empty reply is never learnt and
  // counts as a mismatch.
  if (!learnt && !connection.tooLong && !connection.reply.empty()) {
    expected = connection.reply;
    learnt = true;
  }
  const bool same = learnt && !connection.tooLong && connection.reply == expected;
  Finish(connection, same ? kOk : kMismatch);
}

// The one way out for a request during the run: closes the socket, records the result and queues
// the slot. A request begun in the warm-up but ended in the window is counted with its full
// latency.
void LoadProcess::Finish(Connection& connection, Outcome outcome) {
  if (connection.fd >= 0) ::close(connection.fd);  // closing leaves the epoll set too
  connection.fd = -1;
  const std::int64_t now = NowNanoseconds();
  ++totals.finishedAll;
  if (now >= measureFrom && now < endAt) {
    ++totals.counts[outcome];
    latencies.push_back(static_cast<std::uint64_t>(now - connection.started));
  }
  const std::size_t index = static_cast<std::size_t>(&connection - connections.data());
  // A failure within 1 ms of the start waits another 1 ms; slower failures and successes start
  // again at the next Restart.
  if (outcome != kOk && now - connection.started < 1000000) {
    restartLater.emplace_back(now + 1000000, index);
  } else {
    restartNow.push_back(index);
  }
}

void LoadProcess::Restart(std::int64_t now) {
  std::vector<std::size_t> due;
  // Taking the list out first matters: Start can fail at once and queue the slot again, which must
  // not change the list being walked.
  due.swap(restartNow);
  std::erase_if(restartLater, [&](const std::pair<std::int64_t, std::size_t>& entry) {
    if (entry.first > now) return false;
    due.push_back(entry.second);
    return true;
  });
  // No request begins after the end; the slots taken out above are simply dropped.
  if (now >= endAt) return;
  for (std::size_t index : due) Start(connections[index]);
}

// A timeout counts from the start of the connect, not from the last byte received. With the
// default times no request reaches 5 s within the 3.5 s run, so a hanging one is counted by
// CountStalled instead.
void LoadProcess::CheckTimeouts(std::int64_t now) {
  const std::int64_t limit = static_cast<std::int64_t>(options.timeout * 1e9);
  for (Connection& connection : connections) {
    if (connection.fd >= 0 && now - connection.started > limit) Finish(connection, kTimeout);
  }
}

// Runs once after the loop and closes whatever is still open. A request open for 1.2 s is counted
// as stalled with that latency; one open for 0.4 s is dropped uncounted. Neither adds to
// finishedAll.
void LoadProcess::CountStalled(std::int64_t now) {
  for (Connection& connection : connections) {
    if (connection.fd < 0) continue;
    if (now - connection.started >= kStalledAfter) {
      ++totals.counts[kStalled];
      latencies.push_back(static_cast<std::uint64_t>(now - connection.started));
    }
    ::close(connection.fd);
    connection.fd = -1;
  }
}

// A pipe may take fewer bytes than offered, so this repeats until all are written.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = ::write(fd, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// False also when the pipe ends early, as it does when a load process dies before its report is
// complete.
bool ReadAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t count = ::read(fd, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// The order is a contract with Collect: totals, then the latencies, then the learnt reply if there
// is one.
void LoadProcess::Report(int reportFd) {
  totals.samples = latencies.size();
  totals.learntSize = options.learn && learnt ? expected.size() : 0;
  WriteAll(reportFd, &totals, sizeof totals);
  WriteAll(reportFd, latencies.data(), latencies.size() * sizeof latencies[0]);
  if (totals.learntSize > 0) WriteAll(reportFd, expected.data(), expected.size());
}

struct Merged {
  Totals totals;
  std::vector<std::uint64_t> latencies;
  std::vector<std::string> learnt;
  bool complete = true;
};

// Adds one process's report to the merged one. A short read clears complete, which makes the run
// fail in PrintSummary.
void Collect(int fd, Merged& merged) {
  Totals totals;
  if (!ReadAll(fd, &totals, sizeof totals)) {
    merged.complete = false;
    return;
  }
  for (int i = 0; i < kOutcomes; ++i) merged.totals.counts[i] += totals.counts[i];
  merged.totals.finishedAll += totals.finishedAll;
  const std::size_t first = merged.latencies.size();
  merged.latencies.resize(first + totals.samples);
  if (!ReadAll(fd, merged.latencies.data() + first, totals.samples * sizeof(std::uint64_t))) merged.complete = false;
  if (totals.learntSize == 0) return;
  std::string reply(totals.learntSize, '\0');
  if (!ReadAll(fd, reply.data(), reply.size())) merged.complete = false;
  merged.learnt.push_back(std::move(reply));
}

// Nearest rank on a list that must already be sorted ascending. For 150 samples and 0.99 the rank
// is 148.5 rounded up to 149, so the element at index 148 is returned, turned from nanoseconds
// into microseconds.
double PercentileMicroseconds(std::vector<std::uint64_t>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const std::size_t rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / 1000.0;
}

// The load processes' own CPU time beside their wall time: a generator whose processes are
// busy nearly all the time measures itself, not the server.
struct OwnCost {
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

// Prints the result line and returns the exit code. Errors alone do not fail the run: it takes a
// missing report, differing learnt replies or no ok request at all.
int PrintSummary(const Options& options, Merged& merged, const OwnCost& cost) {
  std::sort(merged.latencies.begin(), merged.latencies.end());
  std::uint64_t errors = 0;
  for (int i = 1; i < kOutcomes; ++i) errors += merged.totals.counts[i];
  // With nothing learnt the list is empty, all_of is true and front is not called.
  const bool learntAlike = std::all_of(merged.learnt.begin(), merged.learnt.end(),
                                       [&](const std::string& reply) { return reply == merged.learnt.front(); });
  std::printf("rps=%.1f ok=%llu errors=%llu p50_us=%.1f p99_us=%.1f max_us=%.1f", static_cast<double>(merged.totals.counts[kOk]) / options.seconds,
              static_cast<unsigned long long>(merged.totals.counts[kOk]), static_cast<unsigned long long>(errors),
              PercentileMicroseconds(merged.latencies, 0.50), PercentileMicroseconds(merged.latencies, 0.99),
              PercentileMicroseconds(merged.latencies, 1.0));
  for (int i = 1; i < kOutcomes; ++i) std::printf(" %s=%llu", kOutcomeNames[i], static_cast<unsigned long long>(merged.totals.counts[i]));
  std::printf(" reply_bytes=%zu", options.learn ? (merged.learnt.empty() ? 0 : merged.learnt.front().size()) : options.expected.size());
  // The average share of one core per process: 6 s of CPU over 4 s of wall time with 2 processes
  // gives 0.75.
  const double busy = cost.wallSeconds > 0 ? cost.cpuSeconds / (cost.wallSeconds * options.processes) : 0;
  std::printf(" finished_all=%llu load_cpu_s=%.3f load_wall_s=%.3f load_busy=%.3f\n",
              static_cast<unsigned long long>(merged.totals.finishedAll), cost.cpuSeconds, cost.wallSeconds, busy);
  if (!learntAlike) std::fprintf(stderr, "load: the processes learnt different replies\n");
  if (!merged.complete) std::fprintf(stderr, "load: a load process did not report\n");
  return merged.complete && learntAlike && merged.totals.counts[kOk] > 0 ? 0 : 1;
}

int RunLoad(const Options& options) {
  RaiseDescriptorLimit();
  // A common start 200 ms ahead gives the processes time to be forked, so that they begin together
  // and share one measured window.
  const std::int64_t startAt = NowNanoseconds() + 200000000;
  std::vector<int> pipes;
  std::vector<pid_t> children;
  for (int p = 0; p < options.processes; ++p) {
    // The remainder goes to the first processes: 10 connections over 4 processes become 3, 3, 2
    // and 2.
    const int share = options.connections / options.processes + (p < options.connections % options.processes ? 1 : 0);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 1;
    // The parent closes its write end before the next fork, so no later child holds it and the
    // pipe ends when its own process exits. If fork fails, that same end of file marks the report
    // as missing.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      LoadProcess(options, share, startAt).Run(ends[1]);
      ::_exit(0);
    }
    ::close(ends[1]);
    pipes.push_back(ends[0]);
    children.push_back(child);
  }
  Merged merged;
  // The pipes must be drained before waitpid: a report larger than the pipe holds blocks its
  // process until it is read, and waiting first would never return.
  for (int fd : pipes) {
    Collect(fd, merged);
    ::close(fd);
  }
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  OwnCost cost;
  cost.wallSeconds = static_cast<double>(NowNanoseconds() - startAt) / 1e9;
  rusage usage{};
  // RUSAGE_CHILDREN covers only children already waited for, so this has to come after the waitpid
  // loop.
  if (::getrusage(RUSAGE_CHILDREN, &usage) == 0) {
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return PrintSummary(options, merged, cost);
}

constexpr const char* kUsage =
    "usage: uvovez-bench-load --target 127.x.y.z:PORT (--expect FILE | --learn) [options]\n"
    "  --connections N  connections in all, each looping connect, request, read to close (1)\n"
    "  --processes P    load processes the connections are spread over (1)\n"
    "  --request LINE   the request line; \\r and \\n are read as CR and LF (\\r\\n)\n"
    "  --expect FILE    every reply must be these bytes\n"
    "  --learn          every reply must be the first complete one (for peers' replies)\n"
    "  --source ADDR    connect from this loopback address\n"
    "  --seconds S      measured time (3); --warmup S before it (0.5); --timeout S per request (5)\n"
    "Prints rps, ok, errors, p50/p99/max latency over all requests, each kind of error, the\n"
    "requests ended over the whole run and the load processes' own CPU and wall time.\n";

// Each option except --learn takes the next argument as its value, and a repeated option overrides
// the earlier one. Returning false makes main print the usage.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--learn") {
      options.learn = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--target") {
      if (!ParseLoopbackEndpoint(value, options.target)) return false;
    } else if (arg == "--source") {
      if (!ParseLoopbackAddress(value, options.source)) return false;
      options.hasSource = true;
    } else if (arg == "--connections") {
      options.connections = static_cast<int>(ArgumentNumber(value, 1));
    } else if (arg == "--processes") {
      options.processes = static_cast<int>(ArgumentNumber(value, 1));
    } else if (arg == "--request") {
      options.request = UnescapeArgument(value);
    } else if (arg == "--expect") {
      if (!ReadWholeFile(value, options.expected)) return false;
    } else if (arg == "--seconds") {
      options.seconds = std::atof(value);
    } else if (arg == "--warmup") {
      options.warmup = std::atof(value);
    } else if (arg == "--timeout") {
      options.timeout = std::atof(value);
    } else {
      return false;
    }
  }
  // No more processes than connections, so none is left without work. The inner max keeps the
  // bounds of clamp in order when the connection count is zero or negative, which the next check
  // then rejects.
  options.processes = std::clamp(options.processes, 1, std::max(1, options.connections));
  // A port of 0 means that no target was given.
  return options.target.sin_port != 0 && options.connections > 0 && options.seconds > 0 && options.seconds <= 600 &&
         (options.learn || !options.expected.empty());
}

}  // namespace
}  // namespace uvovez::bench

int main(int argc, char** argv) {
  uvovez::bench::Options options;
  if (!uvovez::bench::ParseOptions(argc, argv, options)) {
    std::fputs(uvovez::bench::kUsage, stderr);
    return 2;
  }
  return uvovez::bench::RunLoad(options);
}
