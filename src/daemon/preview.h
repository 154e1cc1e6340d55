// What the daemon would answer one request with from a response file, without a network:
// the operator's preview (uvovez-cli expand, and the desktop's response file editor). The
// request, the facts and the host name are those a connection of the daemon would have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "templates/expand.h"

namespace uvovez::daemon {

struct PreviewRequest {
  std::string line;                // as a client sends it, without its line end
  bool crlf = false;               // the line ends in CR LF; else it has no end
  std::string peer = "127.0.0.1";  // the requester's address
};

// The reply's bytes; nullopt when the file cannot be read. Included files are found from
// the working directory, as the daemon finds them from its own.
std::optional<std::string> PreviewReply(const std::string& file, const PreviewRequest& request);
// The same reply handed to sink as it is made (uvovez-cli expand), so a large one is never
// held whole.
templates::StreamOutcome PreviewReplyTo(const std::string& file, const PreviewRequest& request,
                                        templates::ReplySink& sink);

// The same for a file's text as it is being edited, with included files found from
// directory (the working directory when empty), and what the interpreter passed over. The
// pseudo-random conditions start afresh each time, as in a program just started, so the
// reply is the one uvovez-cli expand gives for the text saved.
templates::TracedReply PreviewText(std::string_view text, const PreviewRequest& request,
                                   const std::string& directory = {});

// A reply made fit to read: the bytes a screen would not show, or would act on, stand in
// for as marks (controls in caret notation, CR LF as ^M before the line break, bytes
// that are no UTF-8 as \xHH); LF, TAB and UTF-8 text stay as they are.
struct VisiblePiece {
  std::string text;   // UTF-8
  bool mark = false;  // stands for bytes
};
std::vector<VisiblePiece> VisibleReply(std::string_view reply);

}  // namespace uvovez::daemon
