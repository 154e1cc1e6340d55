// libFuzzer target: any bytes as a response file must expand without a crash, a hang or
// output beyond the bound.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "templates/expand.h"
#include "templates/fixed_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool inEmptyDirectory = [] {
    char directory[] = "/tmp/uvovez-fuzz-XXXXXX";
    return ::mkdtemp(directory) != nullptr && ::chdir(directory) == 0;
  }();
  if (!inEmptyDirectory) std::abort();
  // No slashes: inclusions stay in the empty directory instead of reaching devices.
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
