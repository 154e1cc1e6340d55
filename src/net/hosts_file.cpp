#include "net/hosts_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/event_loop.h"
#include "platform/file_read.h"
#include "platform/file_stamp.h"

namespace uvovez::net {

namespace {

constexpr std::string_view kBlanks = " \t";

// The address's bytes, or empty for text that is none. An IPv6 address with a zone
// ("fe80::1%eth0") names nothing a lookup here can ask about.
HostsAddress AddressBytes(const std::string& text) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return HostsAddress(reinterpret_cast<char*>(bytes), 4);
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return HostsAddress(reinterpret_cast<char*>(bytes), 16);
  return {};
}

void ParseHostsLine(std::string_view line, std::map<HostsAddress, std::string>& names) {
  // A C string ended at a NUL, as the file's readers always took it.
  line = line.substr(0, line.find_first_of(std::string_view("#\r\0", 3)));
  const std::size_t addressStart = line.find_first_not_of(kBlanks);
  if (addressStart == std::string_view::npos) return;
  const std::size_t addressEnd = std::min(line.find_first_of(kBlanks, addressStart), line.size());
  const std::size_t nameStart = line.find_first_not_of(kBlanks, addressEnd);
  if (nameStart == std::string_view::npos) return;
  const std::size_t nameEnd = std::min(line.find_first_of(kBlanks, nameStart), line.size());
  const HostsAddress address = AddressBytes(std::string(line.substr(addressStart, addressEnd - addressStart)));
  if (address.empty()) return;
  names.emplace(address, line.substr(nameStart, nameEnd - nameStart));
}

struct HostsFile {
  std::map<HostsAddress, std::string> names;
  platform::FileStamp seen;
  bool read = false;
  std::uint64_t checkedInPass = 0;
};

const char* const kHostsPath = "/etc/hosts";

std::string ReadWholeFile(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[16384];
  for (ssize_t got; (got = platform::ReadSome(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::map<HostsAddress, std::string> ParseHostsText(std::string_view text) {
  std::map<HostsAddress, std::string> names;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end <= kLongestHostsLine) ParseHostsLine(text.substr(0, end), names);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return names;
}

const std::string* HostsFileName(int family, const void* address) {
  thread_local HostsFile hosts;
  const std::uint64_t pass = platform::EventLoop::CurrentPass();
  if (!hosts.read || pass == 0 || hosts.checkedInPass != pass) {
    struct stat now {};
    const bool exists = ::stat(kHostsPath, &now) == 0;
    if (!hosts.read || !exists || !hosts.seen.Matches(now)) {
      hosts.names = ParseHostsText(ReadWholeFile(kHostsPath));
      hosts.seen = exists ? platform::FileStamp::Taken(now) : platform::FileStamp();
    }
    hosts.read = true;
    hosts.checkedInPass = pass;
  }
  const std::size_t length = family == AF_INET6 ? 16 : family == AF_INET ? 4 : 0;
  auto found = hosts.names.find(HostsAddress(static_cast<const char*>(address), length));
  return found == hosts.names.end() ? nullptr : &found->second;
}

}  // namespace uvovez::net
