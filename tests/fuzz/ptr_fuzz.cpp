// Any bytes as the answer to a PTR question: the reader stays inside them and ends, and a
// name it gives is printable ASCII with every backslash starting an escape as dig writes
// it, so no answer can put a control byte or a line end into the file.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "net/ptr_answer.h"

namespace {

using uvovez::fuzz::Require;

void CheckName(const std::string& name) {
  Require(!name.empty(), "a name is never empty");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    Require(c >= 0x21 && c <= 0x7e, "a name is printable ASCII");
    if (c != '\\') continue;
    Require(i + 1 < name.size(), "a backslash starts an escape");
    if (std::strchr(".;\"()@$\\", name[i + 1]) != nullptr) {
      ++i;
      continue;
    }
    Require(i + 3 < name.size() && std::isdigit(name[i + 1]) && std::isdigit(name[i + 2]) && std::isdigit(name[i + 3]),
            "a backslash before a digit starts three of them");
    const int value = std::stoi(name.substr(i + 1, 3));
    Require(value <= 255 && (value < 0x21 || value > 0x7e), "a byte is escaped only when it is not printable");
    i += 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const uvovez::net::PtrAnswer answer = uvovez::net::ReadPtrAnswer(data, size);
  if (answer.outcome == uvovez::net::PtrOutcome::kName) {
    CheckName(answer.name);
  } else {
    Require(answer.name.empty(), "no name without an answer");
  }
  return 0;
}
