// Reads the answer to a PTR question from its bytes as they came. c-ares 1.18 keeps the last
// PTR record of an answer and refuses a name with a byte outside its host-name characters;
// a reverse lookup wants the first, and whatever the server said.
#pragma once

#include <cstddef>
#include <string>

namespace uvovez::net {

enum class PtrOutcome { kName, kNoName, kMalformed };

struct PtrAnswer {
  PtrOutcome outcome = PtrOutcome::kMalformed;
  std::string name;
};

// The first PTR record, in the answer's order, for the question's name or for the name a
// CNAME of it leads to (a delegation of part of a reverse zone). The name is written as
// dig writes it, without the root's dot: bytes outside printable ASCII as \DDD in decimal
// ("a\032b.test" for a blank), and . ; " ( ) @ $ \ within a label after a backslash.
PtrAnswer ReadPtrAnswer(const unsigned char* message, std::size_t length);

}  // namespace uvovez::net
