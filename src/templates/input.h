// The interpreter reads its input one byte at a time; files are read in large blocks
// underneath, so that costs no system call per byte.
#pragma once

#include <string>
#include <string_view>

namespace uvovez::templates {

class Input {
 public:
  virtual ~Input() = default;
  // The next byte (0 to 255), or -1 at the end.
  virtual int Next() = 0;
};

class TextInput : public Input {
 public:
  explicit TextInput(std::string_view text) : text(text) {}
  int Next() override { return position < text.size() ? static_cast<unsigned char>(text[position++]) : -1; }

 private:
  std::string_view text;
  std::size_t position = 0;
};

class FileInput : public Input {
 public:
  // Binary, and never waiting: a pipe or device without data reads as ended.
  explicit FileInput(const std::string& path);
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  bool IsOpen() const { return fd >= 0; }
  int Next() override;

 private:
  int fd = -1;
  char block[16384];
  std::size_t filled = 0;
  std::size_t position = 0;
};

}  // namespace uvovez::templates
