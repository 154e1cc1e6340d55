// The hosts file's names by address, which reverse lookups read before they ask DNS.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace uvovez::net {

// Lines longer than this (their end not counted) are malformed and skipped whole: the
// resolver this stands in for read a line into a buffer of 1,024 bytes.
constexpr std::size_t kLongestHostsLine = 1023;

// The first name each IPv4 address (network byte order) is given in hosts-file text. A line
// is read whole, so no part of a line is ever taken for an entry of its own.
std::map<std::uint32_t, std::string> ParseHostsText(std::string_view text);

// The name /etc/hosts gives address, or null. The file is read again when its stat
// changes, and looked at at most once in a pass of the loop: a range run asks thousands.
const std::string* HostsFileName(std::uint32_t address);

}  // namespace uvovez::net
