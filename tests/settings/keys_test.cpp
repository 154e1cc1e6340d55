#include "settings/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace uvovez::settings {
namespace {

struct Entry {
  const char* file;
  const char* section;
  const char* name;
  const char* description;
  bool defaultInRange;
};

Entry Describe(const AnyKey& key) {
  struct Visitor {
    Entry operator()(const IntKey* k) const {
      return {k->file, k->section, k->name, k->description,
              k->range.least <= k->defaultValue && k->defaultValue <= k->range.most};
    }
    Entry operator()(const SwitchKey* k) const { return {k->file, k->section, k->name, k->description, true}; }
    Entry operator()(const TextKey* k) const { return {k->file, k->section, k->name, k->description, true}; }
  };
  return std::visit(Visitor{}, key);
}

// The manuals list kAllKeys: a key declared in keys.h but left out of it, listed twice,
// without a line to say what it is, or with a default its own range refuses would be
// documented wrong.
TEST(AllKeys, HoldsEveryKeyOnceWithItsDescription) {
  std::ifstream header(UVOVEZ_SOURCE_DIR "/src/settings/keys.h");
  ASSERT_TRUE(header);
  std::ostringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  static const std::regex declaration(R"(\ninline constexpr (IntKey|SwitchKey|TextKey) k\w+\{)");
  const auto declared = std::distance(std::sregex_iterator(source.begin(), source.end(), declaration),
                                      std::sregex_iterator());
  EXPECT_EQ(static_cast<std::size_t>(declared), std::size(kAllKeys));

  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const AnyKey& key : kAllKeys) {
    const Entry entry = Describe(key);
    SCOPED_TRACE(std::string(entry.section) + " " + entry.name);
    EXPECT_TRUE(seen.insert({entry.file, entry.section, entry.name}).second) << "listed twice";
    EXPECT_NE(std::string(entry.description), "");
    EXPECT_TRUE(entry.defaultInRange);
  }
}

}  // namespace
}  // namespace uvovez::settings
