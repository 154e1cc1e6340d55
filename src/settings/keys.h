// Every settings key the program reads or writes, in one place: each key's line holds its
// section, name, type, default, the values the program holds it to and what it is for, so
// every reader of a key uses the same default and the configuration dialog and the manuals
// say what the readers do. Values are read from the file at each call; nothing is kept in
// memory. A new key is its line here, its entry in kAllKeys below and its reader.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace uvovez::settings {

inline constexpr const char* kSettingsFile = "DIZOVODA.INI";
// Read only: the program never writes it.
inline constexpr const char* kSystemFile = "system.ini";

inline constexpr const char* kSetupSection = "SETUP";
inline constexpr const char* kDaemonSection = "Finger Daemon";
inline constexpr const char* kDnsSection = "DNS Lookup";
inline constexpr const char* kBootSection = "boot";
// The desktop's watch: its period here, its queries as QUERY1, QUERY2, ... up to the first
// one missing or empty (a list has no fixed keys, so they are not in kAllKeys).
inline constexpr const char* kWatchSection = "WATCH";

// The values a number is held to where it is read, or raised to where it is written; the
// file itself may hold anything.
struct Range {
  int least = INT_MIN;
  int most = INT_MAX;
};
constexpr Range AtLeast(int least) { return {least, INT_MAX}; }
constexpr Range Between(int least, int most) { return {least, most}; }

// description: what the value is, a line for the manuals (every key of kAllKeys has one).
struct IntKey {
  const char* section;
  const char* name;
  int defaultValue;
  Range range = {};
  const char* description = "";
  const char* file = kSettingsFile;
};

// An integer used as a switch: nonzero is on, the default is off, written as "1" or "0".
struct SwitchKey {
  const char* section;
  const char* name;
  const char* description = "";
  const char* file = kSettingsFile;
};

// bufferSize counts the terminating NUL, so a value reads as at most bufferSize - 1 bytes.
struct TextKey {
  const char* section;
  const char* name;
  const char* defaultValue;
  std::size_t bufferSize;
  const char* description = "";
  const char* file = kSettingsFile;
};

// Seconds, except kStagger, which counts 250 ms timer ticks. The configuration dialog
// raises what is typed to the least of the range.
inline constexpr IntKey kTimeout{kSetupSection, "TIMEOUT", 20, AtLeast(1),
                                 "seconds a finger query may take to connect"};
inline constexpr IntKey kTotalTimeout{kSetupSection, "TOTALTIMEOUT", 90, AtLeast(1),
                                      "seconds a finger query may take in all"};
// The slot tables hold at most 1024.
inline constexpr IntKey kMaxSocks{kSetupSection, "MAXSOCKS", 6, Between(1, 1024),
                                  "finger queries run at once, each in a slot of its own; read at start"};
inline constexpr IntKey kDelay{kSetupSection, "DELAY", 0, AtLeast(0),
                               "seconds a batch run waits after each reply before its next step"};
inline constexpr IntKey kNoBufDelay{kSetupSection, "NOBUFDELAY", 3, {},
                                    "seconds a batch run waits more when a query finds no socket buffers and is "
                                    "queued again"};
inline constexpr IntKey kStagger{kSetupSection, "STAGGER", 1, {},
                                 "250 ms ticks between the steps of a batch run, each starting one query; 0 starts as "
                                 "many as there are free slots at each step"};
// A query's host:port wins over it; a value out of range is the default.
inline constexpr IntKey kPort{kSetupSection, "PORT", 79, Between(1, 65535),
                              "the port a finger query connects to unless it names its own"};
// A server cannot make the client hold more; 0 is the default.
inline constexpr IntKey kMaxReply{kSetupSection, "MAXREPLY", 4194304, AtLeast(1),
                                  "bytes kept of one reply: the rest is not read"};
// The daemon's port and address are read when it starts; a port out of range is the default.
inline constexpr IntKey kDaemonPort{kSetupSection, "DAEMONPORT", 79, Between(0, 65535),
                                    "the port the daemon listens on; 0 for any free one"};
inline constexpr TextKey kDaemonAddr{kSetupSection, "DAEMONADDR", "", 255,
                                     "the address the daemon listens on, IPv4 or IPv6 (:: for both families); empty for "
                                     "every interface (both families from uvovez-cli)"};
inline constexpr IntKey kDaemonIdle{kSetupSection, "DAEMONIDLE", 60, {},
                                    "seconds a daemon connection may go without a request, or with a reply the peer "
                                    "takes none of; 0 waits for ever"};
// The rest wait in the kernel's backlog.
inline constexpr IntKey kDaemonMaxConn{kSetupSection, "DAEMONMAXCONN", 1000, {},
                                       "daemon connections open at once, those closing after their reply included"};
// Beyond it a new connection is closed unanswered.
inline constexpr IntKey kDaemonMaxPerAddr{kSetupSection, "DAEMONMAXPERADDR", 64, {},
                                          "daemon connections one peer address (an IPv6 peer's /64) may hold at once; 0 "
                                          "for no bound"};
// A request whose reply would pass it waits for room.
inline constexpr IntKey kDaemonMaxMem{kSetupSection, "DAEMONMAXMEM", 67108864, {},
                                      "bytes of replies the daemon (each worker) holds at once; 0 for no bound"};
// 0 is the default.
inline constexpr IntKey kMaxResponse{kSetupSection, "MAXRESPONSE", 1048576, AtLeast(1),
                                     "bytes one expansion of a response file may make"};

inline constexpr SwitchKey kDaemon{kSetupSection, "DAEMON", "1 starts the daemon with the program; read at start"};
inline constexpr SwitchKey kAutoFinger{kSetupSection, "Auto Finger", "1: the daemon fingers each new requester back"};
inline constexpr SwitchKey kVerbose{kSetupSection, "Verbose", "1: queries ask for the long form (/W)"};

// A blank and the file name are appended to it.
inline constexpr TextKey kViewer{kSetupSection, "VIEWER", "write", 255,
                                 "the command that opens a result file; \"write\" is the desktop's default program"};
// The hosts file is read first either way.
inline constexpr TextKey kDnsServer{kSetupSection, "DNSSERVER", "", 255,
                                    "the DNS servers asked, such as 127.0.0.1:5353; empty for the system's resolver"};
// It asks again after a third of that, in case a datagram was lost. Several servers each
// get that long in turn.
inline constexpr IntKey kDnsTimeout{kSetupSection, "DNSTIMEOUT", 5, Between(1, 600),
                                    "seconds a lookup waits for a server that does not answer, asking twice"};
// 1 is the dialog's own pace; the file is the same whatever the value.
inline constexpr IntKey kDnsParallel{kSetupSection, "DNSPARALLEL", 1, Between(1, 128),
                                     "reverse lookups a DNS range run keeps in flight at once"};

// Window placements; "X" means none stored (see placement.h for the formats).
inline constexpr TextKey kMainWindowRect{kSetupSection, "WindowRect", "X", 50,
                                         "the main window's left, top, right and bottom edges; X for none"};
inline constexpr TextKey kDaemonWindowRect{kDaemonSection, "WindowRect", "X", 50,
                                           "the daemon window's left, top, right and bottom edges; X for none"};
inline constexpr TextKey kDnsWindowRect{kDnsSection, "WindowRect", "X", 50,
                                        "the DNS Lookup dialog's left and top edges; X for none"};

inline constexpr IntKey kWatchEvery{kWatchSection, "EVERY", 300, AtLeast(10),
                                    "seconds between the desktop's rounds of its watched queries"};

inline constexpr TextKey kBootShell{kBootSection, "shell", "None", 255, "what %s of a response file shows",
                                    kSystemFile};
inline constexpr TextKey kBootTaskman{kBootSection, "taskman", "None", 255, "what %k of a response file shows",
                                      kSystemFile};

// The table of every key, in the order the manuals list them.
using AnyKey = std::variant<const IntKey*, const SwitchKey*, const TextKey*>;
inline constexpr AnyKey kAllKeys[] = {
    &kTimeout, &kTotalTimeout, &kMaxSocks, &kPort, &kMaxReply, &kVerbose,
    &kDelay, &kNoBufDelay, &kStagger, &kViewer,
    &kDaemon, &kAutoFinger, &kDaemonPort, &kDaemonAddr, &kDaemonIdle, &kDaemonMaxConn, &kDaemonMaxPerAddr,
    &kDaemonMaxMem, &kMaxResponse,
    &kDnsServer, &kDnsTimeout, &kDnsParallel,
    &kMainWindowRect, &kDaemonWindowRect, &kDnsWindowRect,
    &kWatchEvery,
    &kBootShell, &kBootTaskman,
};

int ReadInt(const IntKey& key);
bool ReadSwitch(const SwitchKey& key);
// At most key.bufferSize - 1 bytes, as a fixed buffer of that size would hold.
std::string ReadText(const TextKey& key);

// Writers return false when nothing was written; callers may ignore it.
bool WriteInt(const IntKey& key, int value);
bool WriteSwitch(const SwitchKey& key, bool on);
bool WriteText(const TextKey& key, std::string_view value);

// A value that stands for the file's for the rest of this process and is never written:
// the command-line tool's options for one run. Readers see it before the file.
void OverrideForRun(const char* section, const char* name, std::string value);
void ClearRunOverrides();

// Flips the switch from the value stored now (any nonzero value counts as on) and returns
// the new state, which the caller goes on with even when the write failed.
bool ToggleSwitch(const SwitchKey& key);

}  // namespace uvovez::settings
