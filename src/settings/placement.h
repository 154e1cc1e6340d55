// The stored forms of window placements. A main or daemon window is stored as its
// rectangle, "left top right bottom"; the DNS dialog as its position, "left top". A value
// whose first byte is a capital 'X' means that nothing is stored. A value that does not
// hold the integers its form needs restores nothing, so no placement is ever made from
// numbers that were not there; extra text after them is ignored, which lets a stored
// rectangle be read as a position.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "settings/keys.h"

namespace uvovez::settings {

std::optional<platform::Rect> ParseWindowRect(std::string_view text);
std::optional<platform::Point> ParseWindowPosition(std::string_view text);

std::string FormatWindowRect(const platform::Rect& rect);
std::string FormatWindowPosition(const platform::Point& position);

// Read the key (into its 50-byte buffer) and parse it.
std::optional<platform::Rect> RestoreWindowRect(const TextKey& key);
std::optional<platform::Point> RestoreWindowPosition(const TextKey& key);

bool SaveWindowRect(const TextKey& key, const platform::Rect& rect);
bool SaveWindowPosition(const TextKey& key, const platform::Point& position);

}  // namespace uvovez::settings
