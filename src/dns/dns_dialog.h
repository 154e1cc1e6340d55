// The DNS range lookup dialog without its widgets: the boxes' texts, Go and Cancel, one
// reverse lookup after another (or DNSPARALLEL of them at once), and a file with one line
// an address. The dialog's object outlives its window: Cancel closes the window, and the
// next DNS Lookup command gives the same object a new one. The boxes hold IPv4; the command
// line also runs an IPv6 range through the same object.
#pragma once

#include <netdb.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dns/address_range.h"
#include "dns/ipv6_range.h"
#include "net/winsock.h"
#include "platform/output_file.h"
#include "platform/window.h"

namespace uvovez::dns {

// The ids of the boxes, as the dialog's template has them.
constexpr int kIdGo = 1;
constexpr int kIdCancel = 2;
constexpr int kIdFirstStart = 102;  // 102 to 105 the start, 106 to 109 the end address
constexpr int kIdFirstEnd = 106;
constexpr int kIdOutput = 110;
constexpr int kIdLookingUp = 112;
constexpr int kIdAnswer = 113;

// Lookups in flight at most when DNSPARALLEL asks for more: beyond about 256 a resolver's
// answers overflow the receive buffer.
constexpr int kMostInFlight = 128;

// A lookup is asked at most this many addresses after the oldest one still unanswered:
// the answers that come meanwhile wait for that one, and a server that leaves an address
// unanswered must not make them pile up without bound.
constexpr std::uint64_t kMostAhead = 4096;

// How the last Go ended.
enum class RunOutcome {
  kNone,
  kRunning,
  kComplete,     // every address of the range has its line
  kNotOpened,    // the file could not be opened: no run
  kBadServer,    // DNSSERVER is not a server address: no run, the file left alone
  kRefused,      // the socket services refused a lookup (box 113 says why)
  kWriteFailed,  // a line could not be written (box 113 says why)
  kCancelled,
};

class DnsDialogListener {
 public:
  virtual ~DnsDialogListener() = default;
  // The program set a box (112 or 113).
  virtual void BoxChanged(int /*id*/) {}
  // A line was written, or the run ended (Running() tells which).
  virtual void RunChanged() {}
  // A line is taken for the file, in the file's order: the address as the line has it, the
  // name or the error text, and the lookup's WinSock code (0 for a name).
  virtual void LineTaken(const std::string& /*address*/, const std::string& /*text*/, int /*error*/) {}
};

class TDNSDialog : public platform::Window {
 public:
  explicit TDNSDialog(platform::Window* mainWindow);
  ~TDNSDialog() override;

  void SetListener(DnsDialogListener* newListener) { listener = newListener; }
  const std::string& Box(int id) const;
  // What the user typed; the program's own changes come through BoxChanged instead.
  void SetBox(int id, std::string text);
  // Go (1) and Cancel (2).
  void Command(int id);
  // Go over an IPv6 range, which the boxes cannot hold, into box 110's file.
  void GoIPv6(const Ipv6Range& range);
  // Off: the runs from now on make no file, and their lines go to the listener alone.
  void SetFileMade(bool made) { fileMade = made; }
  // On: the runs from now on write their lines to standard output instead of box 110's file.
  void SetFileOnStandardOutput(bool on) { fileOnStandardOutput = on; }

  bool Running() const { return running; }
  RunOutcome Outcome() const { return outcome; }
  // Why the last run did not come to its end: the errno of the file (kNotOpened,
  // kWriteFailed) or the WinSock code of the lookup that was refused (kRefused).
  int StopError() const { return stopError; }
  std::uint64_t Total() const { return total; }
  std::uint64_t Written() const { return written; }
  // Lookups of the last run that got no answer: refused, not answered, or answered with
  // something that is neither a name nor word that the address has none.
  std::uint64_t Failed() const { return failed; }
  // Answers that came before an earlier address's and wait for it.
  std::size_t Held() const { return ready.size(); }

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

 protected:
  void SetupWindow() override;
  void CleanupWindow() override;

 private:
  // One lookup's own area and address. An area stays taken until its lookup's reply has
  // come, also when the run it belonged to is over, so no reply ever lands in an area that
  // a later lookup is using.
  struct Lookup {
    alignas(hostent) char entry[1024];
    int family = AF_INET;
    std::array<unsigned char, 16> address{};  // 4 of them for AF_INET
    net::HANDLE handle = 0;
    bool busy = false;
    unsigned run = 0;
    std::uint64_t sequence = 0;
    std::string text;
  };
  // One line of the file: the address as box 112 had it, and the name or error text.
  struct Answer {
    std::string address;
    std::string text;
    int error = 0;
  };

  void Go();
  void StartRun(const std::variant<AddressRange, Ipv6Range>& newRange);
  // Says so in a box when it is not.
  bool ServerSettingUsable();
  void Cancel();
  void IssueLookups();
  void AimAtCurrent(Lookup& lookup) const;
  Lookup* FreeLookup();
  void OnReply(net::HANDLE handle, int error);
  void WriteReadyLines();
  void AddLine(const Answer& answer);
  bool Flush();
  void EndRun(RunOutcome how);
  void ShowBox(int id, std::string text);
  int InFlight() const;

  DnsDialogListener* listener = nullptr;
  std::map<int, std::string> boxes;
  // The boxes' octet ranges, or an IPv6 range from the command line.
  std::variant<AddressRange, Ipv6Range> range;
  platform::OutputFile output;
  std::vector<std::unique_ptr<Lookup>> lookups;
  // Answers that came back before an earlier one, held until it is written.
  std::map<std::uint64_t, Answer> ready;
  std::string unwritten;  // whole lines for the next write
  std::uint64_t flushTask = 0;
  unsigned run = 0;
  bool running = false;
  RunOutcome outcome = RunOutcome::kNone;
  int stopError = 0;
  bool refused = false;  // a lookup was refused: no more are issued in this run
  bool fileMade = true;
  bool fileOnStandardOutput = false;
  int parallel = 1;
  std::uint64_t issued = 0;
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
};

}  // namespace uvovez::dns
