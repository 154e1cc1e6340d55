// JSON Lines for programs that read a run's results: one object a line, its members in the
// order they were added, nothing but ASCII in the output (every other character escaped),
// so a reader's locale and a terminal cannot change what it gets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uvovez::app {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// RFC 4648 base64 with padding.
std::string Base64(std::string_view bytes);
// A JSON string literal, quotes included. Bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

class JsonLine {
 public:
  JsonLine& Text(std::string_view key, std::string_view value);
  JsonLine& Number(std::string_view key, std::int64_t value);
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& Null(std::string_view key);
  // Bytes as they came: KEY as a string when they are UTF-8, else KEY_base64 in base64, so
  // a reader gets every byte back either way.
  JsonLine& Bytes(std::string_view key, std::string_view bytes);
  // The object and its line end.
  std::string Line() const;

 private:
  void Key(std::string_view key);
  std::string members;
};

}  // namespace uvovez::app
