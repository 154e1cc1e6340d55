/*
 * Keeps one record per watched query as counted text in a file named after the query. Save builds
 * the record's bytes, writes them to a temporary file and renames that over the old one; Load
 * works out the same name, checks the heading and the query inside, and reads the results back.
 * RecordBytes and PutResult write the layout that RecordReader reads, so the three have to change
 * together. An empty record from Load makes a tracker treat the query's next reply as its first.
 */
#include "app/watch_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "client/finger_w.h"
#include "platform/unique_fd.h"

namespace uvovez::app {

namespace {

constexpr const char* kMagic = "uvovez-watch 1\n";
constexpr std::size_t kMostNameBytes = 200;

bool SafeInName(unsigned char c, bool leading) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '.') return !leading;
  return c == '@' || c == '-' || c == '_' || c == ':' || c == '+' || c == ',';
}

// 64-bit FNV-1a. The value becomes part of a file name, so it has to stay the same from run to
// run, which std::hash does not promise.
std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

bool MakeDirectories(const std::string& path) {
  // The search starts at 1 to pass over a leading slash: "/a/b" makes "/a" first, then the whole
  // path once find gives npos.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Code 7, time 100, a whole reply "abc" and the name "reply" give the line "reply 7 100 0 3", then
// "abc" and an LF.
void PutResult(std::string& out, const char* name, const WatchResult& result) {
  out += std::string(name) + " " + std::to_string(result.code) + " " + std::to_string(result.time) + " " +
         (result.truncated ? "1" : "0") + " " + std::to_string(result.reply.size()) + "\n" + result.reply + "\n";
}

std::string RecordBytes(const std::string& query, const WatchRecord& record) {
  std::string out = kMagic;
  out += "query " + std::to_string(query.size()) + "\n" + query + "\n";
  if (record.lastReply) PutResult(out, "reply", *record.lastReply);
  if (record.failure) PutResult(out, "failure", *record.failure);
  return out;
}

// Reads "NAME" and then the numbers of a line, then a counted piece of bytes and its LF.
class RecordReader {
 public:
  explicit RecordReader(std::string bytes) : in(std::move(bytes)) {}

  bool AtEnd() { return in.peek() == std::char_traits<char>::eof(); }
  bool Word(std::string& word) { return static_cast<bool>(in >> word); }
  bool Result(WatchResult& result) {
    int truncated = 0;
    std::size_t size = 0;
    // The LF has to follow the size directly: the next byte already belongs to the reply, which
    // may itself begin with a blank or an LF.
    if (!(in >> result.code >> result.time >> truncated >> size) || in.get() != '\n') return false;
    result.truncated = truncated != 0;
    return Piece(size, result.reply);
  }
  bool Piece(std::size_t size, std::string& bytes) {
    bytes.resize(size);
    return static_cast<bool>(in.read(bytes.data(), static_cast<std::streamsize>(size))) && in.get() == '\n';
  }
  bool Counted(std::string& bytes) {
    std::size_t size = 0;
    return (in >> size) && in.get() == '\n' && Piece(size, bytes);
  }

 private:
  std::istringstream in;
};

}  // namespace

bool WatchResult::Ok() const { return code == client::kReplyComplete; }

WatchStore::WatchStore(std::string directory) : directory(std::move(directory)) {}

std::string WatchStore::DefaultDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/uvovez/watch";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/state/uvovez/watch";
}

std::string WatchStore::FileName(const std::string& query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const unsigned char c : query) {
    if (SafeInName(c, name.empty())) {
      name += static_cast<char>(c);
    } else {
      // The high and the low four bits give the two digits, so '/' (0x2F) becomes %2F. '%' is
      // escaped too, so two queries with uncut names never share one.
      name += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  if (name.empty()) return "%";
  if (name.size() <= kMostNameBytes) return name;
  // Cut before a %XX rather than through it, so the name still reads as the query's start.
  std::size_t cut = kMostNameBytes - 20;
  while (cut > 0 && (name[cut - 1] == '%' || (cut > 1 && name[cut - 2] == '%'))) --cut;
  // '~', 16 digits and the NUL take 18 bytes; with a cut at 180 the name has 197. SafeInName
  // refuses '~', so no uncut name can equal a cut one.
  char hash[20];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(query)));
  return name.substr(0, cut) + hash;
}

WatchRecord WatchStore::Load(const std::string& query) const {
  std::ifstream file(directory + "/" + FileName(query), std::ios::binary);
  if (!file) return {};
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.rfind(kMagic, 0) != 0) return {};
  RecordReader reader(bytes.substr(std::char_traits<char>::length(kMagic)));
  std::string word, kept;
  // A cut name may be another query's too: the file says whose it is.
  if (!reader.Word(word) || word != "query" || !reader.Counted(kept) || kept != query) return {};
  WatchRecord record;
  while (reader.Word(word)) {
    WatchResult result;
    if ((word != "reply" && word != "failure") || !reader.Result(result)) return {};
    (word == "reply" ? record.lastReply : record.failure) = std::move(result);
  }
  return record;
}

bool WatchStore::Save(const std::string& query, const WatchRecord& record) const {
  if (!MakeDirectories(directory)) return false;
  const std::string path = directory + "/" + FileName(query);
  // Made in the record's own directory because rename cannot cross file systems. No record's name
  // begins with a dot, so the two kinds never clash.
  std::string temporary = directory + "/.new-XXXXXX";
  platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.Valid()) return false;
  // The bytes are synced before the name points at them, or a crash could leave a partial record
  // under the final name. Release gives up ownership, so the descriptor is not closed a second
  // time.
  const bool written = WriteAll(fd.Get(), RecordBytes(query, record)) && ::fsync(fd.Get()) == 0 &&
                       ::close(fd.Release()) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!written) {
    // unlink may overwrite errno, which tells the caller why the save failed.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  // Syncing the directory makes the rename itself last through a crash. The record is already in
  // place, so a failure here does not fail the save.
  platform::UniqueFd parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.Valid()) ::fsync(parent.Get());
  return true;
}

}  // namespace uvovez::app
