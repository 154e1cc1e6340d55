#include "daemon/preview.h"

#include "daemon/live_facts.h"
#include "daemon/request_context.h"
#include "net/winsock.h"
#include "platform/event_loop.h"
#include "platform/program_values.h"
#include "templates/expand.h"

namespace uvovez::daemon {

namespace {

// The daemon's templates see the host name the main window fetched at start.
void FetchLocalHostName() {
  platform::EventLoop loop;
  if (net::WSAStartup(net::kWinsockVersion, nullptr) == 0) {
    net::gethostname(platform::LocalHostName, sizeof platform::LocalHostName);
    net::WSACleanup();
  }
}

}  // namespace

std::optional<std::string> PreviewReply(const std::string& file, const PreviewRequest& request) {
  FetchLocalHostName();
  // The daemon takes one receive of at most 255 bytes: so does the preview.
  RequestContext context(ParseRequest((request.line + (request.crlf ? "\r\n" : "")).substr(0, 255)), request.peer);
  LiveFacts facts;
  if (!templates::ExpandFile(context, facts, file)) return std::nullopt;
  return context.Response();
}

}  // namespace uvovez::daemon
