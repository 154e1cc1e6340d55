#include "cli/dns_command.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/command_line.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "dns/dns_dialog.h"
#include "net/winsock.h"
#include "platform/event_loop.h"
#include "settings/keys.h"

namespace uvovez::cli {

const CommandText kDnsCommand{
    "dns", "START END OUTPUT\nADDRESS/BITS OUTPUT",
    "Looks up the name of every address of a range, as the DNS Lookup dialog does, into a file."};

namespace {

// A checked dotted address as the four box texts of its octets.
std::vector<std::string> Octets(const std::string& dotted) {
  std::vector<std::string> parts(1);
  for (const char c : dotted) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// A block such as 127.0.1.0/24: its first and last address, which the octet ranges then
// cover exactly, since a block's lower octets run over everything.
std::optional<std::pair<std::string, std::string>> Block(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::optional<int> bits = ParseNumber(text.c_str() + slash + 1, 32);
  in_addr address{};
  if (!bits || ::inet_pton(AF_INET, text.substr(0, slash).c_str(), &address) != 1) return std::nullopt;
  const std::uint32_t mask = *bits == 0 ? 0 : ~0u << (32 - *bits);
  const std::uint32_t first = ntohl(address.s_addr) & mask;
  const std::uint32_t last = first | ~mask;
  const auto dotted = [](std::uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
           std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
  };
  return std::pair{dotted(first), dotted(last)};
}

class DnsRun : public dns::DnsDialogListener {
 public:
  DnsRun(platform::EventLoop& loop, dns::TDNSDialog& dialog) : loop(loop), dialog(dialog) {}

  // Where the run stands from its start: the first answer may be a time-out away.
  void Started() { progress.Show(Share(), Text(), true); }

  void RunChanged() override {
    if (!dialog.Running()) {
      progress.Finish(Share(), Text());
      loop.Quit(0);
      return;
    }
    progress.Show(Share(), Text());
  }

 private:
  double Share() const {
    return dialog.Total() > 0 ? static_cast<double>(dialog.Written()) / static_cast<double>(dialog.Total()) : 1.0;
  }
  std::string Text() const {
    const double seconds = static_cast<double>(platform::EventLoop::NowMilliseconds() - started) / 1000.0;
    char text[160];
    std::snprintf(text, sizeof text, "%llu of %llu addresses, %.0f a second",
                  static_cast<unsigned long long>(dialog.Written()), static_cast<unsigned long long>(dialog.Total()),
                  seconds > 0 ? static_cast<double>(dialog.Written()) / seconds : 0.0);
    return text;
  }

  platform::EventLoop& loop;
  dns::TDNSDialog& dialog;
  ProgressLine progress{"dns"};
  std::int64_t started = platform::EventLoop::NowMilliseconds();
};

// The dialog's parent, as the main window is in the desktop program.
class Owner : public platform::Window {};

}  // namespace

int RunDns(int argc, char** argv) {
  std::vector<std::string> words;
  std::string server;
  int parallel = 0;
  int timeout = 0;
  CommandLine line(kDnsCommand);
  line.Arguments(words, {{"START END",
                          "two IPv4 addresses (octets 0 to 255): each of the four octets runs from its start "
                          "to its end, the last fastest, as in the DNS Lookup dialog"},
                         {"ADDRESS/BITS", "a block, such as 127.0.1.0/24"},
                         {"OUTPUT", "one line an address: \"address: name\" or \"address: error\""}});
  line.Text("--server", server, "HOST:PORT", "ask this DNS server (default: DNSSERVER setting, else the system's)",
            CheckServerAddresses);
  line.Number("--parallel", parallel, {1, dns::kMostInFlight, "N", "a number of lookups"},
              "lookups in flight at once, 1 to 128 (default: DNSPARALLEL setting, 1); the file is the same whatever N is");
  line.Number("--timeout", timeout, {1, net::kLongestDnsTimeout, "SECONDS", "a number of seconds"},
              "how long a lookup waits for a server that does not answer, 1 to 600 (default: DNSTIMEOUT setting, 5); "
              "it asks again after a third of that");
  line.Details(
      "Progress goes to standard error; Ctrl+C ends the run, writing every answer that came (an address not "
      "answered yet has no line), and leaves the count of lines there.");
  line.ExitStatus(
      "0 when every lookup was answered (an address without a name is an answer), 3 when the range is done but "
      "some lookups were refused or not answered (their count on standard error), 1 when the file cannot be "
      "opened or written or the run cannot start, 130 when interrupted, 2 for a usage error.");
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  if (!server.empty()) settings::OverrideForRun(settings::kDnsServer.section, settings::kDnsServer.name, server);
  if (timeout > 0) {
    settings::OverrideForRun(settings::kDnsTimeout.section, settings::kDnsTimeout.name, std::to_string(timeout));
  }
  if (parallel > 0) {
    settings::OverrideForRun(settings::kDnsParallel.section, settings::kDnsParallel.name, std::to_string(parallel));
  }
  std::string start;
  std::string end;
  if (words.size() == 2 && words[0].find('/') != std::string::npos) {
    const auto block = Block(words[0]);
    if (!block) return line.Fail("a block is an address, '/' and 0 to 32 bits, such as 127.0.1.0/24");
    std::tie(start, end) = *block;
  } else if (words.size() == 3) {
    start = words[0];
    end = words[1];
    // The dialog takes whatever its boxes hold; here a typing slip would run thousands of
    // lookups of things that are no address.
    if (const std::string problem = CheckIPv4Address(start); !problem.empty()) return line.Fail("START: " + problem);
    if (const std::string problem = CheckIPv4Address(end); !problem.empty()) return line.Fail("END: " + problem);
  } else {
    return line.Fail("wants START END OUTPUT, or ADDRESS/BITS OUTPUT");
  }
  const std::vector<std::string> startOctets = Octets(start);
  const std::vector<std::string> endOctets = Octets(end);

  const int signalFd = StopSignalDescriptor(true);  // a session gone stops the run as Ctrl+C does

  platform::EventLoop loop;
  if (const int code = net::WSAStartup(net::kWinsockVersion, nullptr); code != 0) {
    std::fprintf(stderr, "uvovez-cli dns: the socket services did not start (%d)\n", code);
    return 1;
  }
  Owner owner;
  owner.Create();
  int status = 1;
  {
    dns::TDNSDialog dialog(&owner);
    DnsRun run(loop, dialog);
    dialog.SetListener(&run);
    dialog.Create();
    for (int octet = 0; octet < 4; ++octet) {
      dialog.SetBox(dns::kIdFirstStart + octet, startOctets[static_cast<std::size_t>(octet)]);
      dialog.SetBox(dns::kIdFirstEnd + octet, endOctets[static_cast<std::size_t>(octet)]);
    }
    dialog.SetBox(dns::kIdOutput, words.back());
    // A stop is Cancel: every answer that came is written, and the progress line is left
    // saying how many lines the file has.
    loop.Watch(signalFd, EPOLLIN, [&](std::uint32_t) {
      signalfd_siginfo info{};
      (void)!::read(signalFd, &info, sizeof info);
      dialog.Command(dns::kIdCancel);
    });
    dialog.Command(dns::kIdGo);
    if (dialog.Running()) {
      run.Started();
      loop.Run();
    }
    dialog.SetListener(nullptr);
    loop.Unwatch(signalFd);
    switch (dialog.Outcome()) {
      case dns::RunOutcome::kComplete:
        status = dialog.Failed() > 0 ? kSomeFailed : 0;
        if (dialog.Failed() > 0) {
          std::fprintf(stderr, "uvovez-cli dns: %llu of %llu lookups failed\n",
                       static_cast<unsigned long long>(dialog.Failed()),
                       static_cast<unsigned long long>(dialog.Total()));
        }
        break;
      case dns::RunOutcome::kRefused:
      case dns::RunOutcome::kWriteFailed:
        std::fprintf(stderr, "uvovez-cli dns: the run stopped: %s\n", dialog.Box(dns::kIdAnswer).c_str());
        break;
      case dns::RunOutcome::kCancelled:
        status = 130;
        break;
      case dns::RunOutcome::kNone:
      case dns::RunOutcome::kNotOpened:  // the message said so
      case dns::RunOutcome::kBadServer:
      case dns::RunOutcome::kRunning:
        break;
    }
  }
  owner.Destroy();
  net::WSACleanup();
  ::close(signalFd);
  return status;
}

}  // namespace uvovez::cli
