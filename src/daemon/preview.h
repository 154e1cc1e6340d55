// What the daemon would answer one request with from a response file, without a network:
// the operator's preview (uvovez-cli expand). The request, the facts and the host name are
// those a connection of the daemon would have.
#pragma once

#include <optional>
#include <string>

namespace uvovez::daemon {

struct PreviewRequest {
  std::string line;                // as a client sends it, without its line end
  bool crlf = false;               // the line ends in CR LF; else it has no end
  std::string peer = "127.0.0.1";  // the requester's address
};

// The reply's bytes; nullopt when the file cannot be read. Included files are found from
// the working directory, as the daemon finds them from its own.
std::optional<std::string> PreviewReply(const std::string& file, const PreviewRequest& request);

}  // namespace uvovez::daemon
