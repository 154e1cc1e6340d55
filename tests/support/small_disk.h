// A disk that really fills up: a small tmpfs mounted on a directory of the test's, in a
// private mount namespace of the test process, so no other process sees it. Only root can
// make one; Problem() says why there is none, for the test to skip with.
#pragma once

#include <cstddef>
#include <string>

namespace uvovez::testing {

class SmallDisk {
 public:
  // directory is made when missing; the test process stays in its own mount namespace.
  SmallDisk(std::string directory, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& Problem() const { return problem; }
  // Takes every byte left with a file of its own, so the next write that needs a new block
  // fails with ENOSPC; Free gives them back.
  void Fill() const;
  void Free() const;

 private:
  std::string directory;
  std::string problem;
};

}  // namespace uvovez::testing
