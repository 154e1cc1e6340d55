// How the daemon reads a request line: the request cut at its line end, the line end the
// reply takes, the user named, the verbose flag, and the response file that answers it.
// RequestContext answers one such request outside a connection (the command-line preview).
#pragma once

#include <string>
#include <string_view>

#include "templates/context.h"

namespace uvovez::daemon {

struct ParsedRequest {
  std::string request;   // up to the first CR, LF or NUL
  std::string lineEnd = "\n";  // "\r\n" when that end was a CR
  std::string userName;        // without trailing blanks and tabs; empty for an empty request
  bool verbose = false;
  // "default.fng", the name and ".fng", or empty when the name may name no file (it holds
  // a slash, a backslash or a colon), which is answered as a user without a file.
  std::string fileName;
};

ParsedRequest ParseRequest(std::string_view received);

class RequestContext : public templates::ExpansionContext {
 public:
  RequestContext(ParsedRequest parsed, std::string peerAddress)
      : parsed(std::move(parsed)), peer(std::move(peerAddress)) {}

  const std::string& Request() const override { return parsed.request; }
  const std::string& UserName() const override { return parsed.userName; }
  bool Verbose() const override { return parsed.verbose; }
  const std::string& LineEnd() const override { return parsed.lineEnd; }
  std::string PeerAddress() const override { return peer; }
  templates::ExpansionMode& Mode() override { return mode; }
  void SetResponse(std::string reply) override { response = std::move(reply); }

  const std::string& Response() const { return response; }
  // The reply, moved out: its holder keeps it while it is sent.
  std::string TakeResponse() { return std::move(response); }
  const ParsedRequest& Parsed() const { return parsed; }

 private:
  ParsedRequest parsed;
  std::string peer;
  templates::ExpansionMode mode = templates::ExpansionMode::kActive;
  std::string response;
};

}  // namespace uvovez::daemon
