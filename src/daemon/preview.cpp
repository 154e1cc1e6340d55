#include "daemon/preview.h"

#include <cstdio>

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

// The daemon takes one receive of at most 255 bytes: so does the preview.
RequestContext ContextOf(const PreviewRequest& request) {
  return RequestContext(ParseRequest((request.line + (request.crlf ? "\r\n" : "")).substr(0, 255)), request.peer);
}

// The facts of a program just started, with files found from a directory of choice.
class EditorFacts : public LiveFacts {
 public:
  explicit EditorFacts(std::string directory) : directory(std::move(directory)) {}
  int Random15() override {
    state = state * 1103515245 + 12345;
    return static_cast<int>((state / 65536) % 32768);
  }
  std::unique_ptr<templates::Input> OpenFile(const std::string& name) override {
    if (directory.empty() || name.empty() || name[0] == '/') return LiveFacts::OpenFile(name);
    return LiveFacts::OpenFile(directory + "/" + name);
  }

 private:
  std::string directory;
  unsigned long state = 1;
};

// The length of the UTF-8 sequence at the start of bytes, 0 when none starts there.
std::size_t SequenceLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  // No overlong forms, surrogates, or code points past U+10FFFF.
  if (lead == 0xE0 && at(1) < 0xA0) return 0;
  if (lead == 0xED && at(1) > 0x9F) return 0;
  if (lead == 0xF0 && at(1) < 0x90) return 0;
  if (lead == 0xF4 && at(1) > 0x8F) return 0;
  return length;
}

void Add(std::vector<VisiblePiece>& pieces, std::string_view text, bool mark) {
  if (!pieces.empty() && pieces.back().mark == mark) {
    pieces.back().text += text;
    return;
  }
  pieces.push_back({std::string(text), mark});
}

std::string Hex(std::string_view bytes) {
  std::string shown;
  for (const char byte : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(byte));
    shown += hex;
  }
  return shown;
}

// The whole reply, for a caller that wants it at once.
class KeptReply : public templates::ReplySink {
 public:
  bool Write(std::string_view piece) override {
    reply.append(piece);
    return true;
  }
  std::string reply;
};

}  // namespace

std::optional<std::string> PreviewReply(const std::string& file, const PreviewRequest& request) {
  KeptReply kept;
  if (PreviewReplyTo(file, request, kept) != templates::StreamOutcome::kWritten) return std::nullopt;
  return std::move(kept.reply);
}

templates::StreamOutcome PreviewReplyTo(const std::string& file, const PreviewRequest& request,
                                        templates::ReplySink& sink) {
  FetchLocalHostName();
  RequestContext context = ContextOf(request);
  LiveFacts facts;
  return templates::ExpandFileTo(context, facts, file, sink);
}

templates::TracedReply PreviewText(std::string_view text, const PreviewRequest& request,
                                   const std::string& directory) {
  // A program with a loop running has fetched it when it started.
  if (platform::LocalHostName[0] == '\0' && !platform::EventLoop::HasCurrent()) FetchLocalHostName();
  RequestContext context = ContextOf(request);
  EditorFacts facts(directory);
  return templates::ExpandTextTraced(context, facts, text);
}

std::vector<VisiblePiece> VisibleReply(std::string_view reply) {
  std::vector<VisiblePiece> pieces;
  for (std::size_t i = 0; i < reply.size();) {
    const unsigned char byte = static_cast<unsigned char>(reply[i]);
    if (byte == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n') {
      // Caret notation as for every other control: the marks of the control pictures block
      // are in few fonts, and a box in their place would show nothing.
      Add(pieces, "^M", true);
      Add(pieces, "\n", false);
      i += 2;
      continue;
    }
    if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
      Add(pieces, reply.substr(i++, 1), false);
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      Add(pieces, std::string{'^', static_cast<char>(byte ^ 0x40)}, true);
      ++i;
      continue;
    }
    const std::size_t length = SequenceLength(reply.substr(i));
    // C1 controls are UTF-8 too, and act on a screen as the C0 ones do.
    const bool control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(reply[i + 1]) < 0xA0;
    if (length == 0 || control) {
      const std::size_t taken = length == 0 ? 1 : length;
      Add(pieces, Hex(reply.substr(i, taken)), true);
      i += taken;
      continue;
    }
    Add(pieces, reply.substr(i, length), false);
    i += length;
  }
  return pieces;
}

}  // namespace uvovez::daemon
