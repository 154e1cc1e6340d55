// The profile service: named values in INI files that live in the settings directory.
// There is no cache: every read opens the file as it is at that moment, so a value written
// anywhere (or edited by hand) is seen by the next read. Every write reads the file, changes
// one entry and replaces the whole file at once by renaming a finished temporary file over
// it, so a reader or a crash never meets half a file. Writers in any process take turns
// under a flock on "NAME.lock" beside the file and on the file itself, from the read to the
// rename; readers take no lock and never wait. A symbolic link is followed, so the file it
// leads to is the one changed (and locked beside). A file that may be written in a
// directory that may not is rewritten in place instead. Failures are never reported beyond
// the return value: a reader falls back to its default, a failed write leaves the file as
// it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvovez::settings {

// Bytes beyond this are never read; a larger file is left alone by writers, since
// rewriting it from its first part would lose the rest.
constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

// $UVOVEZ_CONFIG_DIR when set and non-empty, else $XDG_CONFIG_HOME/uvovez (when absolute),
// else $HOME/.config/uvovez, looked up afresh at each call.
std::string SettingsDirectory();

// A bare file name ("DIZOVODA.INI") names a file in the settings directory; a name with a
// '/' in it is taken as the path it is.
std::string ResolveProfilePath(std::string_view fileName);

// The value of an entry, or nullopt when the file, section or key is missing or the file
// cannot be read.
std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key,
                                            std::string_view fileName);

// Sets one entry, creating the directory, file and section as needed; waits while another
// writer has the file. False when nothing was written: a name or value that the format
// cannot hold (see SetIniValue), an unreadable or oversized file, a loop of links, or any
// I/O error.
bool WriteProfileValue(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view fileName);

// Counts what this process wrote to settings files (and the run's overrides it changed),
// and the reads that caught a file being rewritten: a reader that remembers values may keep
// them while it stays the same.
std::uint64_t SettingsWrites();
void NoteSettingsWritten();

// The decimal digits at the start of a value, saturated at INT_MAX; 0 when there are none.
int LeadingDecimal(std::string_view value);

// The decimal digits at the start of the value, saturated at INT_MAX; 0 when the value
// does not start with a digit (a sign included); defaultValue when the key is missing.
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                         const char* fileName);

// Copies the value, or defaultValue (null as "") when the key is missing, into buffer, cut
// to size - 1 bytes and at the first NUL, and NUL-terminated. Returns the count of bytes
// copied before the terminator; 0 and nothing written when buffer is null or size is 0.
std::size_t GetPrivateProfileString(const char* section, const char* key,
                                    const char* defaultValue, char* buffer, std::size_t size,
                                    const char* fileName);

// WriteProfileValue for C strings; a null argument writes nothing and gives false.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName);

}  // namespace uvovez::settings
