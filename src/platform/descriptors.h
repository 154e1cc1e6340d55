// The process's open-descriptor budget: every request, connection and lookup takes one.
#pragma once

#include <vector>

#include "platform/unique_fd.h"

namespace uvovez::platform {

// Raises the soft limit on open descriptors to the hard one (the usual soft 1024 is far
// below what many slots or connections need); returns the soft limit in force.
long RaiseDescriptorLimit();
// The soft limit in force now.
long DescriptorLimit();
// In a child about to run another program: the soft limit the process started with, since
// programs that use select() break on descriptors above 1024.
void RestoreDescriptorLimit();

// Descriptors open now; -1 when they cannot be counted.
int OpenDescriptorCount();

// Descriptors 0 to 2 that are closed are opened on /dev/null, so that no socket or file
// opened later takes their number (a reply would else be written into a socket). Returns
// whether standard output was open.
bool GuardStandardDescriptors();

// A few descriptors held in reserve: given back when the table is full, so that work under
// way (answering a connection opens its files) can finish and free more.
class SpareDescriptors {
 public:
  explicit SpareDescriptors(int count) : wanted(count) {}
  ~SpareDescriptors() { Release(); }
  SpareDescriptors(const SpareDescriptors&) = delete;
  SpareDescriptors& operator=(const SpareDescriptors&) = delete;

  // True when all are held (taken now, or before); else none is held.
  bool Take();
  void Release();

 private:
  int wanted;
  std::vector<UniqueFd> held;
};

}  // namespace uvovez::platform
