// The hosts file's names by address, which reverse lookups read before they ask DNS.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace uvovez::net {

// Lines longer than this (their end not counted) are malformed and skipped whole: the
// resolver this stands in for read a line into a buffer of 1,024 bytes.
constexpr std::size_t kLongestHostsLine = 1023;

// An address as the map below keys it: its bytes in network order, 4 for IPv4 and 16 for
// IPv6, so the length tells the family.
using HostsAddress = std::string;

// The first name each address is given in hosts-file text, IPv4 and IPv6. A line is read
// whole, so no part of a line is ever taken for an entry of its own.
std::map<HostsAddress, std::string> ParseHostsText(std::string_view text);

// The name /etc/hosts gives address (4 bytes of AF_INET or 16 of AF_INET6), or null. The file
// is read again when its stat changes, and looked at at most once in a pass of the loop: a
// range run asks thousands.
const std::string* HostsFileName(int family, const void* address);

}  // namespace uvovez::net
