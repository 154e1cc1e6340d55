// The interpreter reads its input one byte at a time; files are read in large blocks
// underneath, so that costs no system call per byte.
#pragma once

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace uvovez::templates {

class Input {
 public:
  virtual ~Input() = default;
  // The next byte (0 to 255), or -1 at the end.
  virtual int Next() = 0;
  // The bytes to be had now without reading more (perhaps none), for a reader that takes
  // runs of ordinary bytes at once; Consume(n) takes the first n of them.
  virtual std::string_view Buffered() { return {}; }
  virtual void Consume(std::size_t /*count*/) {}
};

class TextInput : public Input {
 public:
  explicit TextInput(std::string_view text) : text(text) {}
  int Next() override { return position < text.size() ? static_cast<unsigned char>(text[position++]) : -1; }
  std::string_view Buffered() override { return text.substr(position); }
  void Consume(std::size_t count) override { position += count; }
  std::size_t Position() const { return position; }

 private:
  std::string_view text;
  std::size_t position = 0;
};

class FileInput : public Input {
 public:
  // Binary, and never waiting: a pipe or device without data reads as ended.
  explicit FileInput(const std::string& path);
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  bool IsOpen() const { return fd.Valid(); }
  int Next() override;
  std::string_view Buffered() override { return std::string_view(block + position, filled - position); }
  void Consume(std::size_t count) override { position += count; }

 private:
  platform::UniqueFd fd;
  char block[16384];
  std::size_t filled = 0;
  std::size_t position = 0;
};

}  // namespace uvovez::templates
