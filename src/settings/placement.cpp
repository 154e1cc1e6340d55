/*
 * Converts window placements between stored text and numbers, and moves them through the settings
 * keys. Parsing is all or nothing: numbers are taken one after another from the front of a
 * shrinking view, and the first failure discards those already read. Restoring reads a key and
 * parses it, while saving formats and writes it.
 */
#include "settings/placement.h"

#include <array>
#include <climits>
#include <cstddef>

namespace uvovez::settings {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One integer as "%d" reads it: blanks, an optional sign, at least one digit. A number
// that does not fit in an int is no number.
std::optional<int> ReadNumber(std::string_view& text) {
  std::size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  const std::size_t digitsStart = at;
  long long magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    // Checking after each digit keeps the long long far from overflow. One more than INT_MAX is
    // let through because -2147483648 is valid; the positive 2147483648 is turned away below.
    if (magnitude > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (at == digitsStart) return std::nullopt;
  const long long value = negative ? -magnitude : magnitude;
  if (value > INT_MAX) return std::nullopt;
  // The view moves past the number only on success, and the next read starts right there, so
  // "10-5" yields 10 and then -5.
  text.remove_prefix(at);
  return static_cast<int>(value);
}

// "10 20 30" therefore gives a position of 10, 20 but no rectangle.
template <std::size_t N>
std::optional<std::array<int, N>> ReadNumbers(std::string_view text) {
  if (text.starts_with('X')) return std::nullopt;
  std::array<int, N> numbers{};
  for (int& number : numbers) {
    const std::optional<int> read = ReadNumber(text);
    if (!read) return std::nullopt;
    number = *read;
  }
  return numbers;
}

}  // namespace

std::optional<platform::Rect> ParseWindowRect(std::string_view text) {
  const auto numbers = ReadNumbers<4>(text);
  if (!numbers) return std::nullopt;
  return platform::Rect{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]};
}

std::optional<platform::Point> ParseWindowPosition(std::string_view text) {
  const auto numbers = ReadNumbers<2>(text);
  if (!numbers) return std::nullopt;
  return platform::Point{(*numbers)[0], (*numbers)[1]};
}

std::string FormatWindowRect(const platform::Rect& rect) {
  // Four 32-bit values of up to 11 characters and three blanks take at most 47 bytes, which fits
  // the 49 that a 50-byte key reads back.
  return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
         std::to_string(rect.right) + " " + std::to_string(rect.bottom);
}

std::string FormatWindowPosition(const platform::Point& position) {
  return std::to_string(position.x) + " " + std::to_string(position.y);
}

std::optional<platform::Rect> RestoreWindowRect(const TextKey& key) {
  // With the key absent, the default "X" comes back from ReadText and parses to nullopt.
  return ParseWindowRect(ReadText(key));
}

std::optional<platform::Point> RestoreWindowPosition(const TextKey& key) {
  return ParseWindowPosition(ReadText(key));
}

bool SaveWindowRect(const TextKey& key, const platform::Rect& rect) {
  return WriteText(key, FormatWindowRect(rect));
}

bool SaveWindowPosition(const TextKey& key, const platform::Point& position) {
  return WriteText(key, FormatWindowPosition(position));
}

}  // namespace uvovez::settings
