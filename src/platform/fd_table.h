// Values kept by descriptor number. Descriptors are small numbers, the lowest free one
// given first, so a table indexed by them finds a value without hashing and holds one
// without an allocation of its own. The table grows in blocks that never move: a value's
// address stays good while other descriptors come and go.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace uvovez::platform {

template <typename T>
class FdTable {
 public:
  T* Find(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd / kBlock) >= blocks.size()) return nullptr;
    Slot& slot = (*blocks[fd / kBlock])[fd % kBlock];
    return slot.used ? &slot.value : nullptr;
  }
  // Takes the place of any value the number has.
  T& Put(int fd, T value) {
    const std::size_t block = static_cast<std::size_t>(fd) / kBlock;
    while (blocks.size() <= block) blocks.push_back(std::make_unique<Block>());
    Slot& slot = (*blocks[block])[fd % kBlock];
    if (!slot.used) ++count;
    slot.used = true;
    slot.value = std::move(value);
    return slot.value;
  }
  // False when the number had no value. What the value held is freed now.
  bool Erase(int fd) {
    if (Find(fd) == nullptr) return false;
    Slot& slot = (*blocks[fd / kBlock])[fd % kBlock];
    slot.used = false;
    slot.value = T{};
    --count;
    return true;
  }
  std::size_t Size() const { return count; }
  // f(fd, value) for each, lowest number first.
  template <typename F>
  void ForEach(F&& f) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      for (std::size_t i = 0; i < kBlock; ++i) {
        Slot& slot = (*blocks[b])[i];
        if (slot.used) f(static_cast<int>(b * kBlock + i), slot.value);
      }
    }
  }
  void Clear() {
    blocks.clear();
    count = 0;
  }

 private:
  static constexpr int kBlock = 256;
  struct Slot {
    T value{};
    bool used = false;
  };
  using Block = std::array<Slot, kBlock>;
  std::vector<std::unique_ptr<Block>> blocks;
  std::size_t count = 0;
};

}  // namespace uvovez::platform
