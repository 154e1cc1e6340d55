/*
 * Looks up the names of a range of addresses by driving the DNS dialog object from the command
 * line: words and options become box texts, setting overrides and button commands. RunDns checks
 * the words first, then sets up the loop, the sockets, an owner window and the dialog, and Go
 * starts the run. From there the event loop carries it: DnsRun hears of lines and changes, prints
 * records and progress, and quits the loop once the dialog is no longer running. A stop signal
 * arrives through the same loop and becomes the dialog's Cancel. The exit status is read from the
 * dialog's outcome after the loop has ended.
 */
#include "cli/dns_command.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/json_records.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "dns/address_block.h"
#include "dns/dns_dialog.h"
#include "dns/ipv6_range.h"
#include "net/endpoint.h"
#include "net/error_texts.h"
#include "net/winsock.h"
#include "platform/desktop.h"
#include "platform/event_loop.h"
#include "settings/keys.h"

namespace uvovez::cli {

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

// What the words ask to run: an IPv4 range as the dialog's eight octet boxes, or an IPv6
// range.
struct RunRange {
  // The two octet lists are filled together, since RunDns indexes both by the length of this one;
  // they stay empty for an IPv6 range.
  std::vector<std::string> startOctets;
  std::vector<std::string> endOctets;
  // Its presence is what makes Go start an IPv6 run instead of pressing the Go button.
  std::optional<dns::Ipv6Range> ipv6;
};

// The check every IPv4 option makes, which an IPv6 address must not pass here.
std::string IPv4Problem(const std::string& text) {
  if (text.find(':') == std::string::npos) return CheckIPv4Address(text);
  return text + " is not an IPv4 address such as 127.0.0.1";
}

std::string IPv6Problem(const std::string& text) {
  const std::optional<net::Endpoint> address = net::Endpoint::Parse(text);
  if (address && address->IsIPv6()) return {};
  return text + " is not an IPv6 address such as 2001:db8::1";
}

// Fills the range from one ADDRESS/BITS word and returns an empty text, or returns what is wrong
// with it.
std::string ReadBlock(const std::string& text, RunRange& range) {
  const bool ipv6 = text.substr(0, text.find('/')).find(':') != std::string::npos;
  const std::optional<dns::AddressBlock> block = dns::ParseAddressBlock(text);
  if (!block && ipv6) return "an IPv6 block is an address, '/' and 0 to 128 bits, such as 2001:db8::/120";
  if (!block) return "a block is an address, '/' and 0 to 32 bits, such as 127.0.1.0/24";
  if (!ipv6) {
    range.startOctets = Octets(block->first.Address());
    range.endOctets = Octets(block->last.Address());
    return {};
  }
  // The value must exist before Set can check and fill it; Set's text is handed on, empty when the
  // range is accepted.
  range.ipv6.emplace();
  return range.ipv6->Set(block->first, block->last);
}

// Empty when the words make a range, else what is wrong with them.
std::string ReadRange(const std::vector<std::string>& words, RunRange& range) {
  // The size is tested before words[0] is touched. Two words without a slash fall through to the
  // usage message below.
  if (words.size() == 2 && words[0].find('/') != std::string::npos) return ReadBlock(words[0], range);
  if (words.size() != 3) return "wants START END OUTPUT, or ADDRESS/BITS OUTPUT";
  const std::string& start = words[0];
  const std::string& end = words[1];
  // START alone decides the family, and END is then held to the same one, so a mixed pair is
  // refused whichever way round it is.
  if (start.find(':') != std::string::npos) {
    if (const std::string problem = IPv6Problem(start); !problem.empty()) return "START: " + problem;
    if (const std::string problem = IPv6Problem(end); !problem.empty()) return "END: " + problem;
    range.ipv6.emplace();
    // Both parses are dereferenced unchecked because IPv6Problem has just parsed the same two
    // texts with success.
    return range.ipv6->Set(*net::Endpoint::Parse(start), *net::Endpoint::Parse(end));
  }
  // The dialog takes whatever its boxes hold; here a typing slip would run thousands of
  // lookups of things that are no address.
  if (const std::string problem = IPv4Problem(start); !problem.empty()) return "START: " + problem;
  if (const std::string problem = IPv4Problem(end); !problem.empty()) return "END: " + problem;
  range.startOctets = Octets(start);
  range.endOctets = Octets(end);
  return {};
}

// Listens to the dialog and turns its counts into the progress line and its lines into records. It
// owns neither the loop nor the dialog, so both must outlive it, and RunDns detaches it before it
// goes.
class DnsRun : public dns::DnsDialogListener {
 public:
  // records: a JSON record for each line on standard output.
  DnsRun(platform::EventLoop& loop, dns::TDNSDialog& dialog, bool records)
      : loop(loop), dialog(dialog), records(records) {}

  // Where the run stands from its start: the first answer may be a time-out away.
  void Started() { progress.Show(Share(), Text(), true); }

  void RunChanged() override {
    if (!dialog.Running()) {
      // The progress line is finished before the loop is told to quit, so it stands complete when
      // RunDns prints its closing messages.
      progress.Finish(Share(), Text());
      loop.Quit(0);
      return;
    }
    progress.Show(Share(), Text());
  }

  void LineTaken(const std::string& address, const std::string& text, int error) override {
    if (!records) return;
    // The progress line is taken away first, so that a record does not land in the middle of it on
    // a terminal; the next RunChanged shows it again.
    progress.Clear();
    PrintRecord(LookupRecord(address, text, error));
  }

 private:
  // 64 lines written of 256 give 0.25. A total of zero counts as done, which avoids dividing by
  // it.
  double Share() const {
    return dialog.Total() > 0 ? static_cast<double>(dialog.Written()) / static_cast<double>(dialog.Total()) : 1.0;
  }
  std::string Text() const {
    // The rate is an average since this object was made, not a current speed: 500 lines after 2500
    // ms show as 200 a second. Within the first millisecond it is given as 0.
    const double seconds = static_cast<double>(platform::EventLoop::NowMilliseconds() - started) / 1000.0;
    char text[160];
    std::snprintf(text, sizeof text, "%llu of %llu addresses, %.0f a second",
                  static_cast<unsigned long long>(dialog.Written()), static_cast<unsigned long long>(dialog.Total()),
                  seconds > 0 ? static_cast<double>(dialog.Written()) / seconds : 0.0);
    return text;
  }

  platform::EventLoop& loop;
  dns::TDNSDialog& dialog;
  // Must stay declared above progress, whose initializer reads it: members are initialized in the
  // order of declaration.
  bool records;
  ProgressLine progress{"dns", records};
  std::int64_t started = platform::EventLoop::NowMilliseconds();
};

// The dialog's parent, as the main window is in the desktop program.
class Owner : public platform::Window {};

// The dialog's message boxes, held while it starts a run: a file it cannot make is said
// with its name and reason, not in the box's words.
class HeldMessages : public platform::DesktopServices {
 public:
  // Registers this object for the whole process, which is why it cannot be copied and should live
  // no longer than the start of a run.
  HeldMessages() { platform::SetDesktop(this); }
  // Puts back no services at all, not the ones set before, so two of these must not be nested.
  ~HeldMessages() override { platform::SetDesktop(nullptr); }
  HeldMessages(const HeldMessages&) = delete;
  HeldMessages& operator=(const HeldMessages&) = delete;

  // Answers OK at once, so the dialog goes on without waiting for anyone, and keeps the texts in
  // the order they came.
  int MessageBox(const std::string& text, const std::string&, unsigned) override {
    held.push_back(text);
    return platform::IDOK;
  }
  std::optional<std::string> OpenFileDialog(const platform::FileDialogRequest&) override { return std::nullopt; }
  std::optional<std::string> SaveFileDialog(const platform::FileDialogRequest&) override { return std::nullopt; }

  std::vector<std::string> held;
};

// Starts the run the words ask for, saying why when it does not start.
void Go(dns::TDNSDialog& dialog, const RunRange& range, const std::string& output) {
  // Has to be in place before either start call below, as the dialog may raise its boxes during
  // it.
  HeldMessages messages;
  if (range.ipv6) {
    dialog.GoIPv6(*range.ipv6);
  } else {
    // The Go button works from the boxes, which RunDns has filled by now; an IPv6 range has no
    // boxes and is passed directly.
    dialog.Command(dns::kIdGo);
  }
  // Returns early so that the held box text about the same failure is not printed as well.
  if (dialog.Outcome() == dns::RunOutcome::kNotOpened) {
    SayProblem("cannot create " + output + ": " + std::strerror(dialog.StopError()));
    return;
  }
  for (const std::string& text : messages.held) SayProblem(text);
}

// The options are held to what the settings are held to where they are read.
static_assert(settings::kDnsParallel.range.most == dns::kMostInFlight);
static_assert(settings::kDnsTimeout.range.most == net::kLongestDnsTimeout);

constexpr Option kServerOption{
    .names = "--server",
    .value = "HOST:PORT",
    .kind = ValueKind::kText,
    .check = CheckServerAddresses,
    .help = "ask this DNS server, such as 127.0.0.1:5353, ::1 or [::1]:5353 (default: DNSSERVER setting, else the "
            "system's)",
    .manual = "Ask this DNS server: an IPv4 address with an optional port\n.RB ( 127.0.0.1:5353 ),\n"
              "or an IPv6 address, in brackets when a port follows\n.RB ( [::1]:5353 );\n"
              "several are separated by commas (default: the\n.B DNSSERVER\nsetting, else the system's resolver "
              "configuration).",
};
// The limits come from the setting itself, so option and setting cannot drift apart; the numbers
// in the help and manual texts are plain words and have to be changed by hand.
constexpr Option kParallelOption{
    .names = "--parallel",
    .value = "N",
    .kind = ValueKind::kNumber,
    .range = {settings::kDnsParallel.range.least, settings::kDnsParallel.range.most, "a number of lookups"},
    .help = "lookups in flight at once, 1 to 128 (default: DNSPARALLEL setting, 1); the file is the same whatever N "
            "is",
    .manual = "Keep\n.I N\nlookups in flight, 1 to 128 (default: the\n.B DNSPARALLEL\nsetting, 1); the file is the "
              "same whatever\n.I N\nis.",
};
constexpr Option kTimeoutOption{
    .names = "--timeout",
    .value = "SECONDS",
    .kind = ValueKind::kNumber,
    .range = {settings::kDnsTimeout.range.least, settings::kDnsTimeout.range.most, "a number of seconds"},
    .help = "how long a lookup waits for a server that does not answer, 1 to 600 (default: DNSTIMEOUT setting, 5); "
            "it asks again after a third of that",
    .manual = "How long a lookup waits for a server that does not answer, 1 to 600 (default: the\n.B DNSTIMEOUT\n"
              "setting, 5); it asks again after a third of that.",
};

constexpr Option kJsonOption{
    .names = "--json",
    .help = "also one JSON object a line on standard output for each address, in the range's order: address, name, "
            "error, error_code; OUTPUT - is then written nowhere",
    .manual = R"(Also write one JSON object a line to standard output for each line of the file, in the
range's order, each flushed at once:
.B address
(as the line has it),
.B name
(null when the lookup found none),
.B error
(the line's error text, null when named) and
.B error_code
(its number: 11001 no such name, 11002 refused or not answered, 11004 no PTR record; null
when named).
Progress shows only on a terminal.
.I OUTPUT
is written as without it, unless it is
.BR \- :
then standard output has the records alone.)",
};

// Returns the exit status. Options and range are dealt with before any descriptor or socket is
// opened, so a usage error leaves nothing to undo.
int RunDns(int argc, char** argv) {
  CommandLine line(kDnsCommand);
  // A value means the command ends here with that status; without one the run goes on.
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
  const std::vector<std::string>& words = line.Words();
  // Each override is made only when its option was given, so otherwise the setting stands. All
  // three precede the dialog, so it finds them in place.
  if (const std::optional<std::string> server = line.Text(kServerOption)) {
    settings::OverrideForRun(settings::kDnsServer.section, settings::kDnsServer.name, *server);
  }
  if (const std::optional<int> timeout = line.Number(kTimeoutOption)) {
    settings::OverrideForRun(settings::kDnsTimeout.section, settings::kDnsTimeout.name, std::to_string(*timeout));
  }
  if (const std::optional<int> parallel = line.Number(kParallelOption)) {
    settings::OverrideForRun(settings::kDnsParallel.section, settings::kDnsParallel.name, std::to_string(*parallel));
  }
  RunRange range;
  if (const std::string problem = ReadRange(words, range); !problem.empty()) return line.Fail(problem);

  const int signalFd = StopSignalDescriptor(true);  // a session gone stops the run as Ctrl+C does

  platform::EventLoop loop;
  if (const int code = net::WSAStartup(net::kWinsockVersion, nullptr); code != 0) {
    SayProblem("the socket services did not start: " + net::SystemErrorText(code));
    return 1;
  }
  Owner owner;
  owner.Create();
  // Stays 1 for the outcomes below that only break, such as a run that never started.
  int status = 1;
  {
    dns::TDNSDialog dialog(&owner);
    const bool records = line.Flag(kJsonOption);
    // Declared after the dialog and so destroyed before it, which is why the listener is cleared
    // at the end of this block.
    DnsRun run(loop, dialog, records);
    dialog.SetListener(&run);
    // Only --json together with OUTPUT "-" makes no file at all: standard output then belongs to
    // the records. With --json and a file name both are written; without --json, "-" sends the
    // lines themselves to standard output.
    dialog.SetFileMade(!records || words.back() != "-");
    dialog.SetFileOnStandardOutput(!records && words.back() == "-");
    dialog.Create();
    for (std::size_t octet = 0; octet < range.startOctets.size(); ++octet) {
      dialog.SetBox(dns::kIdFirstStart + static_cast<int>(octet), range.startOctets[octet]);
      dialog.SetBox(dns::kIdFirstEnd + static_cast<int>(octet), range.endOctets[octet]);
    }
    // OUTPUT is the last word in both forms, the second after a block and the third after START
    // END.
    dialog.SetBox(dns::kIdOutput, words.back());
    // A stop is Cancel: every answer that came is written, and the progress line is left
    // saying how many lines the file has.
    loop.Watch(signalFd, EPOLLIN, [&](std::uint32_t) {
      // The signal has to be read off the descriptor, which would otherwise stay readable. What
      // was read does not matter: whichever signal came, the run is cancelled.
      signalfd_siginfo info{};
      (void)!::read(signalFd, &info, sizeof info);
      dialog.Command(dns::kIdCancel);
    });
    Go(dialog, range, words.back());
    // The loop is entered only for a live run, since it is the end of the run, heard in
    // RunChanged, that quits it.
    if (dialog.Running()) {
      run.Started();
      loop.Run();
    }
    dialog.SetListener(nullptr);
    // The watch holds references to the dialog and the descriptor, while the loop outlives this
    // block, so it is removed before either is gone.
    loop.Unwatch(signalFd);
    switch (dialog.Outcome()) {
      case dns::RunOutcome::kComplete:
        // A finished run with even one failed lookup does not exit with 0, though its file is
        // complete; scripts can tell the two apart.
        status = dialog.Failed() > 0 ? kSomeFailed : 0;
        if (dialog.Failed() > 0) {
          std::fprintf(stderr, "uvovez-cli dns: %llu of %llu lookups failed\n",
                       static_cast<unsigned long long>(dialog.Failed()),
                       static_cast<unsigned long long>(dialog.Total()));
        }
        break;
      case dns::RunOutcome::kRefused:
        // The stop error is a socket code here, hence SystemErrorText; for a failed open or write
        // it is an errno value and goes through strerror.
        SayProblem("the run stopped: a lookup could not start: " + net::SystemErrorText(dialog.StopError()));
        break;
      case dns::RunOutcome::kWriteFailed:
        SayProblem("cannot write " + (words.back() == "-" ? std::string("standard output") : words.back()) + ": " +
                   std::strerror(dialog.StopError()));
        break;
      case dns::RunOutcome::kCancelled:
        // The shell convention for SIGINT, 128 + 2, used for whichever stop signal came.
        status = 130;
        break;
      case dns::RunOutcome::kNone:
      case dns::RunOutcome::kNotOpened:  // the message said so
      case dns::RunOutcome::kBadServer:
      case dns::RunOutcome::kRunning:
        break;
    }
    // Asked last so that it overrides the outcome: records that did not reach standard output turn
    // even a complete run into 1.
    if (records && !OutputWritten()) status = 1;
  }
  // The owner goes only after the block above has destroyed the dialog that has it as parent, and
  // the socket services after both.
  owner.Destroy();
  net::WSACleanup();
  ::close(signalFd);
  return status;
}

constexpr Argument kRange[] = {
    {"START END", "two IPv4 addresses (octets 0 to 255): each of the four octets runs from its start to its end, the "
                  "last fastest, as in the DNS Lookup dialog; or two IPv6 addresses: every address from START to END, "
                  "at most 16777216 of them"},
    {"ADDRESS/BITS", "a block, such as 127.0.1.0/24, or 2001:db8::/120 (IPv6: /104 or longer)"},
    {"OUTPUT", "one line an address: \"address: name\" or \"address: error\"; - for standard output",
     ValueKind::kFile},
};
// A new option needs an entry here as well as the code in RunDns that reads it.
constexpr const Option* kDnsOptions[] = {&kServerOption, &kParallelOption, &kTimeoutOption, &kJsonOption};

}  // namespace

// A const object at namespace scope is private to its source file by default; extern makes this
// one visible to the rest of the program.
extern const Command kDnsCommand{
    .name = "dns",
    .arguments = "START END OUTPUT\nADDRESS/BITS OUTPUT",
    .summary = "Looks up the name of every address of a range, as the DNS Lookup dialog does, into a file.",
    .argumentHelp = kRange,
    .options = kDnsOptions,
    .details = "Progress goes to standard error; Ctrl+C ends the run, writing every answer that came (an address not "
               "answered yet has no line), and leaves the count of lines there.",
    .exitStatus = "0 when every lookup was answered (an address without a name is an answer), 3 when the range is done "
                  "but some lookups were refused or not answered (their count on standard error), 1 when the file "
                  "cannot be opened or written or the run cannot start, 130 when interrupted, 2 for a usage error.",
    .manual = R"(Looks up the name of every address of a range and writes one line an address to
.IR OUTPUT :
\(lq\fIaddress\fR: \fIname\fR\(rq or \(lq\fIaddress\fR: \fIerror\fR\(rq.
The name is the first the server gives, written as
.BR dig (1)
writes it: a byte outside printable ASCII as a backslash and three decimal digits
.RB ( a\e032b.test
for a blank), and a dot, semicolon, quote, parenthesis,
.BR @ ,
.B $
or backslash within a label after a backslash.
From
.I START
to
.I END
each of the four octets runs from its start to its end, the last fastest, as in the DNS
Lookup dialog (both are IPv4 addresses, octets 0 to 255: anything else is a usage error).
Two IPv6 addresses run over every address from the one to the other, across /64 boundaries
too, and ask the
.B ip6.arpa
questions; a line has the address as it is usually written
.RB ( 2001:db8::a ).
.I ADDRESS/BITS
is a block such as 127.0.1.0/24 or 2001:db8::/120.
An IPv6 range or block of more than 16777216 (2\(ha24) addresses, one shorter than a /104,
is refused as a usage error, as is one that takes in IPv4-mapped addresses
.RB ( ::ffff:0:0/96 ):
those are given as IPv4.
The hosts file is read first, its IPv6 lines for IPv6 addresses.
Progress goes to standard error; Ctrl+C ends the run, writing every answer that came
(an address not answered yet has no line), and leaves the count of lines there.)",
    .run = RunDns,
};

}  // namespace uvovez::cli
