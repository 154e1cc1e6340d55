// Every settings key the program reads or writes, with its section, type and default, in
// one place, so that every reader of a key uses the same default. Values are read from the
// file at each call; nothing is kept in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvovez::settings {

inline constexpr const char* kSettingsFile = "DIZOVODA.INI";
// Read only: the program never writes it.
inline constexpr const char* kSystemFile = "system.ini";

inline constexpr const char* kSetupSection = "SETUP";
inline constexpr const char* kDaemonSection = "Finger Daemon";
inline constexpr const char* kDnsSection = "DNS Lookup";
inline constexpr const char* kBootSection = "boot";

struct IntKey {
  const char* section;
  const char* name;
  int defaultValue;
  const char* file = kSettingsFile;
};

// An integer used as a switch: nonzero is on, the default is off, written as "1" or "0".
struct SwitchKey {
  const char* section;
  const char* name;
  const char* file = kSettingsFile;
};

// bufferSize counts the terminating NUL, so a value reads as at most bufferSize - 1 bytes.
struct TextKey {
  const char* section;
  const char* name;
  const char* defaultValue;
  std::size_t bufferSize;
  const char* file = kSettingsFile;
};

// Seconds, except kStagger, which counts 250 ms timer ticks.
inline constexpr IntKey kTimeout{kSetupSection, "TIMEOUT", 20};
inline constexpr IntKey kTotalTimeout{kSetupSection, "TOTALTIMEOUT", 90};
inline constexpr IntKey kMaxSocks{kSetupSection, "MAXSOCKS", 6};
inline constexpr IntKey kDelay{kSetupSection, "DELAY", 0};
inline constexpr IntKey kNoBufDelay{kSetupSection, "NOBUFDELAY", 3};
inline constexpr IntKey kStagger{kSetupSection, "STAGGER", 1};
// The port a finger request connects to; a query's host:port wins over it.
inline constexpr IntKey kPort{kSetupSection, "PORT", 79};
// Bytes of one reply kept at most; a server cannot make the client hold more.
inline constexpr IntKey kMaxReply{kSetupSection, "MAXREPLY", 4194304};
// The daemon's port and address (empty: every interface), read when it starts.
inline constexpr IntKey kDaemonPort{kSetupSection, "DAEMONPORT", 79};
inline constexpr TextKey kDaemonAddr{kSetupSection, "DAEMONADDR", "", 255};
// Seconds a connection may wait without a request; 0 waits for ever.
inline constexpr IntKey kDaemonIdle{kSetupSection, "DAEMONIDLE", 60};
// Connections open at once at most; the rest wait in the kernel's backlog.
inline constexpr IntKey kDaemonMaxConn{kSetupSection, "DAEMONMAXCONN", 1000};
// Connections one peer address may hold at once; beyond it a new one is closed unanswered.
// 0: no bound.
inline constexpr IntKey kDaemonMaxPerAddr{kSetupSection, "DAEMONMAXPERADDR", 64};
// Bytes of replies the daemon (each worker) holds at once; a request whose reply would
// pass it waits for room. 0: no bound.
inline constexpr IntKey kDaemonMaxMem{kSetupSection, "DAEMONMAXMEM", 67108864};
// Bytes one response-file expansion may produce at most.
inline constexpr IntKey kMaxResponse{kSetupSection, "MAXRESPONSE", 1048576};

inline constexpr SwitchKey kDaemon{kSetupSection, "DAEMON"};
inline constexpr SwitchKey kAutoFinger{kSetupSection, "Auto Finger"};
inline constexpr SwitchKey kVerbose{kSetupSection, "Verbose"};

// The command that opens a result file; a blank and the file name are appended to it.
inline constexpr TextKey kViewer{kSetupSection, "VIEWER", "write", 255};
// Empty means the system's resolver configuration; a server such as "127.0.0.1:5353"
// takes every DNS query instead. The hosts file is read first either way.
inline constexpr TextKey kDnsServer{kSetupSection, "DNSSERVER", "", 255};

// Seconds a lookup waits for a DNS server that does not answer, in all (1 to 600): it asks
// again after a third of that, in case a datagram was lost. Several servers each get that
// long in turn.
inline constexpr IntKey kDnsTimeout{kSetupSection, "DNSTIMEOUT", 5};

// Reverse lookups a DNS range run keeps in flight at once (1, the dialog's own pace, up
// to 128); the file is the same whatever the value.
inline constexpr IntKey kDnsParallel{kSetupSection, "DNSPARALLEL", 1};

// Window placements; "X" means none stored (see placement.h for the formats).
inline constexpr TextKey kMainWindowRect{kSetupSection, "WindowRect", "X", 50};
inline constexpr TextKey kDaemonWindowRect{kDaemonSection, "WindowRect", "X", 50};
inline constexpr TextKey kDnsWindowRect{kDnsSection, "WindowRect", "X", 50};

inline constexpr TextKey kBootShell{kBootSection, "shell", "None", 255, kSystemFile};
inline constexpr TextKey kBootTaskman{kBootSection, "taskman", "None", 255, kSystemFile};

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
