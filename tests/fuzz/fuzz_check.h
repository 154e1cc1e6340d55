// What the fuzz targets share: a broken property stops the run with a message, so libFuzzer
// keeps the input that broke it (and the replay of kept inputs fails).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace uvovez::fuzz {

inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

}  // namespace uvovez::fuzz
