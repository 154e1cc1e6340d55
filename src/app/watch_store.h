// Where a watch keeps the last it heard from each query, so that a watch started again
// reports what changed while none ran: one file per query in $XDG_STATE_HOME/uvovez/watch/
// (else ~/.local/state/uvovez/watch/). Each file is replaced whole (a temporary file, fsync,
// rename), so two watches of one query, or a watch killed mid-write, leave one whole record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace uvovez::app {

// The outcome of one finger of a watched query.
struct WatchResult {
  // The request's completion code: client::kReplyComplete, or what it failed with.
  int code = 0;
  std::string reply;      // every byte, as it came; empty for a failure
  bool truncated = false; // cut at MAXREPLY
  std::int64_t time = 0;  // when it came, in seconds since the epoch
  bool Ok() const;
};

// What is kept of a query: its last reply, and the failure since then, if any.
struct WatchRecord {
  std::optional<WatchResult> lastReply;
  std::optional<WatchResult> failure;
};

class WatchStore {
 public:
  // The store's directory; it is made (mode 0700) at the first save.
  explicit WatchStore(std::string directory);
  // $XDG_STATE_HOME/uvovez/watch when XDG_STATE_HOME is an absolute path, else
  // $HOME/.local/state/uvovez/watch; empty when neither can be had.
  static std::string DefaultDirectory();

  const std::string& Directory() const { return directory; }
  // A query's file name: its bytes with all but letters, digits and "@-_:+," written as %XX
  // (a "." too, when it would lead), and a long one cut and told apart by a hash of the
  // whole, so any query text gives a safe name of at most 200 bytes.
  static std::string FileName(const std::string& query);

  // An empty record for a query never kept, or whose file cannot be read as one.
  WatchRecord Load(const std::string& query) const;
  // False, with errno set, when the record could not be written whole.
  bool Save(const std::string& query, const WatchRecord& record) const;

 private:
  std::string directory;
};

}  // namespace uvovez::app
