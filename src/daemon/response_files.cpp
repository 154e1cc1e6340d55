#include "daemon/response_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "platform/event_loop.h"
#include "platform/file_read.h"
#include "platform/file_stamp.h"
#include "platform/unique_fd.h"
#include "templates/expand.h"

namespace uvovez::daemon {

namespace {

// Larger files are read from disk each time: the copy would cost more than it saves.
constexpr off_t kMostKeptBytes = 1 << 20;
// Names kept at most; a flood of names (each request may name another) empties the table.
constexpr std::size_t kMostKeptFiles = 256;
// The replies made from literal files, in bytes held at most, of all files together: past
// it they are forgotten and made again as they are asked for.
constexpr std::size_t kMostReplyBytes = 8 << 20;

struct MadeReply {
  std::string lineEnd;
  std::size_t bound = 0;
  std::shared_ptr<const std::string> reply;
};

struct Kept {
  std::shared_ptr<const std::string> bytes;
  platform::FileStamp stamp;
  std::uint64_t checkedInPass = 0;
  bool literal = false;
  std::vector<MadeReply> replies;
};

std::size_t& ReplyBytes() {
  thread_local std::size_t bytes = 0;
  return bytes;
}

void Forget(Kept& kept) {
  for (const MadeReply& made : kept.replies) ReplyBytes() -= made.reply->capacity();
  kept.replies.clear();
}

// One a thread: the program has one.
std::map<std::string, Kept>& Files() {
  thread_local std::map<std::string, Kept> files;
  return files;
}

// A text input that keeps its bytes alive while it is read, also if the file is read anew
// meanwhile for another request.
class KeptInput : public templates::Input {
 public:
  explicit KeptInput(std::shared_ptr<const std::string> bytes) : bytes(std::move(bytes)), text(*this->bytes) {}
  int Next() override { return text.Next(); }
  std::string_view Buffered() override { return text.Buffered(); }
  void Consume(std::size_t count) override { text.Consume(count); }

 private:
  std::shared_ptr<const std::string> bytes;
  templates::TextInput text;
};

// The whole file when it is a regular one of moderate size; null otherwise (or if it
// changed while it was read). A size of 0 is what procfs and sysfs give for files that do
// hold bytes, which change with every read: such a file is read to its end each time.
std::shared_ptr<const std::string> ReadWhole(const std::string& name, Kept& kept) {
  const platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  std::shared_ptr<std::string> bytes;
  if (::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMostKeptBytes) {
    bytes = std::make_shared<std::string>(static_cast<std::size_t>(info.st_size), '\0');
    if (platform::ReadFully(fd.Get(), bytes->data(), bytes->size()) != bytes->size()) bytes.reset();
    kept.stamp = platform::FileStamp::Taken(info);
  }
  return bytes;
}

// The file's entry, up to date for this pass; null when it is not kept. A file that is
// not there, or a directory, is not there: with it, missing says so.
Kept* Look(const std::string& name, bool& missing) {
  auto& files = Files();
  const std::uint64_t pass = platform::EventLoop::CurrentPass();
  missing = false;
  auto found = files.find(name);
  if (found != files.end() && pass != 0 && found->second.checkedInPass == pass) return &found->second;
  struct stat now {};
  if (::stat(name.c_str(), &now) != 0 || S_ISDIR(now.st_mode)) {
    if (found != files.end()) {
      Forget(found->second);
      files.erase(found);
    }
    missing = true;
    return nullptr;
  }
  if (found != files.end() && found->second.stamp.Matches(now)) {
    found->second.checkedInPass = pass;
    return &found->second;
  }
  Kept kept;
  std::shared_ptr<const std::string> bytes = S_ISREG(now.st_mode) ? ReadWhole(name, kept) : nullptr;
  if (found != files.end()) {
    Forget(found->second);
    files.erase(found);
  }
  // A pipe, a device, a large file: read as it stands, not kept.
  if (bytes == nullptr) return nullptr;
  if (files.size() >= kMostKeptFiles) {
    for (auto& [_, other] : files) Forget(other);
    files.clear();
  }
  kept.literal = templates::IsLiteral(*bytes);
  kept.bytes = std::move(bytes);
  kept.checkedInPass = pass;
  return &(files[name] = std::move(kept));
}

}  // namespace

std::unique_ptr<templates::Input> OpenResponseFile(const std::string& name) {
  bool missing = false;
  if (const Kept* kept = Look(name, missing)) return std::make_unique<KeptInput>(kept->bytes);
  if (missing) return nullptr;
  auto file = std::make_unique<templates::FileInput>(name);
  if (!file->IsOpen()) return nullptr;
  return file;
}

std::shared_ptr<const std::string> LiteralReply(const std::string& name, const std::string& lineEnd,
                                                templates::SystemFacts& facts, const std::function<std::string()>& make) {
  bool missing = false;
  const Kept* kept = Look(name, missing);
  if (kept == nullptr || !kept->literal) return nullptr;
  const std::size_t bound = facts.MaxResponse();
  for (const MadeReply& made : kept->replies) {
    if (made.bound == bound && made.lineEnd == lineEnd) return made.reply;
  }
  const std::shared_ptr<const std::string> bytes = kept->bytes;
  auto reply = std::make_shared<const std::string>(make());
  // Kept only if made of the bytes looked at: the file may have changed while it was read.
  Kept* now = Look(name, missing);
  if (now == nullptr || now->bytes != bytes || reply->capacity() > kMostReplyBytes) return reply;
  if (ReplyBytes() + reply->capacity() > kMostReplyBytes) {
    for (auto& [_, other] : Files()) Forget(other);
  }
  // A bound or line end not seen before takes the place of the oldest.
  if (now->replies.size() >= 4) {
    ReplyBytes() -= now->replies.front().reply->capacity();
    now->replies.erase(now->replies.begin());
  }
  ReplyBytes() += reply->capacity();
  now->replies.push_back({lineEnd, bound, reply});
  return reply;
}

}  // namespace uvovez::daemon
