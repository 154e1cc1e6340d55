// libFuzzer target: any bytes as a response file must expand without a crash, a hang or
// output beyond the bound.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>

#include "templates/expand.h"
#include "templates/fixed_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A directory of its own with a few files to include: one that includes itself three
  // times, one in plain mode, one with a conditional.
  static bool inOwnDirectory = [] {
    char directory[] = "/tmp/uvovez-fuzz-XXXXXX";
    if (::mkdtemp(directory) == nullptr || ::chdir(directory) != 0) return false;
    const std::pair<const char*, const char*> files[] = {
        {"a", "%r\\ia!\\ia!\\ia!"}, {"b", "%x%r\\t%X%v"}, {"c", "%?VERBOSE:\"\\ib!\"\\ia!\""}};
    for (const auto& [name, text] : files) {
      FILE* file = std::fopen(name, "wb");
      if (file == nullptr) return false;
      std::fputs(text, file);
      std::fclose(file);
    }
    return true;
  }();
  if (!inOwnDirectory) std::abort();
  // No slashes: inclusions stay in that directory instead of reaching devices.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::replace(text.begin(), text.end(), '/', '_');
  uvovez::testing::FixedFacts facts;
  facts.maxResponse = 65536;
  facts.now = uvovez::testing::kFifthOfJuly;
  uvovez::testing::FixedRequest request;
  request.request = "/W joe";
  request.userName = "joe";
  const std::string reply = uvovez::templates::ExpandText(request, facts, text);
  if (reply.size() > facts.maxResponse) std::abort();
  return 0;
}
