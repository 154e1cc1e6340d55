#include "client/query.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace uvovez::client {

namespace {

constexpr std::string_view kScheme = "finger://";

bool StartsWithScheme(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent escapes decoded; the request is one line, so an escaped line end or NUL ends it
// rather than smuggling a second line to the server.
std::string DecodeUrlPart(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    if (c == '\r' || c == '\n' || c == '\0') break;
    out += c;
  }
  return out;
}

// The request is one line: a line end or NUL typed into a query ends it.
std::string OneLine(std::string_view text) { return std::string(text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)))); }

// Where a port would follow the host: after "[address]", or after the one colon of a name
// or dotted address; an IPv6 address written bare has no port.
std::size_t PortColon(const std::string& host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    return close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':' ? close + 1
                                                                                          : std::string::npos;
  }
  const std::size_t colon = host.find(':');
  return host.find(':', colon + 1) == std::string::npos ? colon : std::string::npos;
}

// Splits "host:port" when the part after the colon is a port number.
void SplitPort(ParsedQuery& parsed) {
  const std::size_t colon = PortColon(parsed.host);
  if (colon == std::string::npos) return;
  const std::string digits = parsed.host.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) return;
  const int port = std::stoi(digits);
  if (port < 1 || port > 65535) return;
  parsed.port = port;
  parsed.host.resize(colon);
}

std::string RequestLine(const std::string& user, bool verbose) {
  if (!verbose) return user;
  return user.empty() ? "/W" : "/W " + user;
}

ParsedQuery ParseUrl(std::string_view rest, bool verbose) {
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string user;
  if (slash != std::string_view::npos) user = DecodeUrlPart(rest.substr(slash + 1));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (user.empty()) user = DecodeUrlPart(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  ParsedQuery parsed;
  parsed.host = std::string(authority);
  SplitPort(parsed);
  parsed.requestLine = RequestLine(user, verbose);
  return parsed;
}

}  // namespace

ParsedQuery ParseQuery(std::string_view query, bool verbose) {
  if (StartsWithScheme(query)) return ParseUrl(query.substr(kScheme.size()), verbose);
  ParsedQuery parsed;
  const std::size_t at = query.rfind('@');
  if (at == std::string_view::npos) {
    parsed.host = std::string(query);
  } else {
    parsed.host = std::string(query.substr(at + 1));
    parsed.requestLine = OneLine(query.substr(0, at));
  }
  SplitPort(parsed);
  parsed.requestLine = RequestLine(parsed.requestLine, verbose);
  return parsed;
}

HostKind ClassifyHost(const std::string& host, net::Endpoint& addressOut) {
  addressOut = net::Endpoint();
  // No host at all (an empty query) is found nowhere; no server is asked.
  if (host.empty()) return HostKind::BadAddress;
  // No name holds a colon or brackets: an IPv6 address, or nothing anyone can be asked for.
  if (host.front() == '[' || host.find(':') != std::string::npos) {
    const bool bracketed = host.front() == '[' && host.back() == ']';
    const std::optional<net::Endpoint> address =
        net::Endpoint::Parse(bracketed ? host.substr(1, host.size() - 2) : host);
    // :: (like 0.0.0.0) would reach this machine, which no one asked for.
    if (!address || !address->IsIPv6() || address->Unmapped().Address() == "::" ||
        address->Unmapped().Address() == "0.0.0.0") {
      return HostKind::BadAddress;
    }
    // An IPv4 address written as IPv6 is reached as the IPv4 address it is.
    addressOut = address->Unmapped();
    return HostKind::Address;
  }
  if (!std::isdigit(static_cast<unsigned char>(host[0]))) return HostKind::Name;
  // A digit-led name such as 3com.example is a name; only digits and dots mean an address.
  if (!std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; })) {
    return HostKind::Name;
  }
  // The dotted forms inet_addr takes: 127.1 is 127.0.0.1, 10.1.2 is 10.1.0.2.
  const std::optional<net::Endpoint> address = net::Endpoint::ParseDotted(host);
  if (!address || address->Address() == "0.0.0.0") return HostKind::BadAddress;
  addressOut = *address;
  return HostKind::Address;
}

}  // namespace uvovez::client
