#include "daemon/response_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/event_loop.h"
#include "platform/file_read.h"
#include "platform/file_stamp.h"
#include "platform/unique_fd.h"

namespace uvovez::daemon {

namespace {

// Larger files are read from disk each time: the copy would cost more than it saves.
constexpr off_t kMostKeptBytes = 1 << 20;
// Names kept at most; a flood of names (each request may name another) empties the table.
constexpr std::size_t kMostKeptFiles = 256;

struct Kept {
  std::shared_ptr<const std::string> bytes;
  platform::FileStamp stamp;
  std::uint64_t checkedInPass = 0;
};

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

}  // namespace

std::unique_ptr<templates::Input> OpenResponseFile(const std::string& name) {
  auto& files = Files();
  const std::uint64_t pass = platform::EventLoop::CurrentPass();
  auto found = files.find(name);
  if (found != files.end() && pass != 0 && found->second.checkedInPass == pass) {
    return std::make_unique<KeptInput>(found->second.bytes);
  }
  struct stat now {};
  if (::stat(name.c_str(), &now) != 0 || S_ISDIR(now.st_mode)) {
    if (found != files.end()) files.erase(found);
    return nullptr;
  }
  if (found != files.end() && found->second.stamp.Matches(now)) {
    found->second.checkedInPass = pass;
    return std::make_unique<KeptInput>(found->second.bytes);
  }
  Kept kept;
  std::shared_ptr<const std::string> bytes = S_ISREG(now.st_mode) ? ReadWhole(name, kept) : nullptr;
  if (bytes == nullptr) {
    // A pipe, a device, a large file: read as it stands, not kept.
    if (found != files.end()) files.erase(found);
    auto file = std::make_unique<templates::FileInput>(name);
    if (!file->IsOpen()) return nullptr;
    return file;
  }
  if (files.size() >= kMostKeptFiles && found == files.end()) files.clear();
  kept.bytes = bytes;
  kept.checkedInPass = pass;
  files[name] = std::move(kept);
  return std::make_unique<KeptInput>(std::move(bytes));
}

}  // namespace uvovez::daemon
