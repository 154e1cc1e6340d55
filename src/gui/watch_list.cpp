#include "gui/watch_list.h"

#include <optional>

#include "settings/keys.h"
#include "settings/profile.h"

namespace uvovez::gui {

namespace {

// A hand-edited file cannot make the reader run on for ever.
constexpr std::size_t kMostQueries = 1000;

std::string KeyOf(std::size_t index) { return "QUERY" + std::to_string(index + 1); }

std::optional<std::string> ReadEntry(std::size_t index) {
  return settings::ReadProfileValue(settings::kWatchSection, KeyOf(index), settings::kSettingsFile);
}

bool WriteEntry(std::size_t index, const std::string& query) {
  return settings::WriteProfileValue(settings::kWatchSection, KeyOf(index), query, settings::kSettingsFile);
}

}  // namespace

std::vector<std::string> ReadWatchList() {
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < kMostQueries; ++i) {
    std::optional<std::string> query = ReadEntry(i);
    if (!query || query->empty()) break;
    queries.push_back(std::move(*query));
  }
  return queries;
}

bool WriteWatchList(const std::vector<std::string>& queries) {
  bool written = true;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (ReadEntry(i) == queries[i]) continue;
    written &= WriteEntry(i, queries[i]);
  }
  // Entries left from a longer list are emptied, so none comes back when the list grows.
  for (std::size_t i = queries.size(); i < kMostQueries; ++i) {
    std::optional<std::string> stale = ReadEntry(i);
    if (!stale) break;
    if (!stale->empty()) written &= WriteEntry(i, "");
  }
  return written;
}

}  // namespace uvovez::gui
