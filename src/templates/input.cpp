#include "templates/input.h"

#include "templates/context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_read.h"

namespace uvovez::templates {

FileInput::FileInput(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (!fd.Valid()) return;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || S_ISDIR(info.st_mode)) fd.Reset();
}

std::unique_ptr<Input> SystemFacts::OpenFile(const std::string& name) {
  auto file = std::make_unique<FileInput>(name);
  if (!file->IsOpen()) return nullptr;
  return file;
}

int FileInput::Next() {
  if (position == filled) {
    if (!fd.Valid()) return -1;
    const ssize_t got = platform::ReadSome(fd.Get(), block, sizeof block);
    if (got <= 0) {
      fd.Reset();
      return -1;
    }
    filled = static_cast<std::size_t>(got);
    position = 0;
  }
  return static_cast<unsigned char>(block[position++]);
}

}  // namespace uvovez::templates
