// PointerSet: a set of object addresses in one flat table (open addressing,
// linear probing), 8 bytes a slot at most half full. The results model keeps
// one for the files it has listed, so telling a file that comes again costs
// constant time and little memory even at 10^6 files.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace qx {

class PointerSet {
 public:
  // False when the pointer was there already. Null is never stored.
  bool Insert(const void* pointer) {
    if (!pointer) return false;
    if (2 * (size_ + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = Hash(pointer) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == pointer) return false;
      if (!slots_[at]) {
        slots_[at] = pointer;
        ++size_;
        return true;
      }
    }
  }
  void Clear() {
    std::vector<const void*>().swap(slots_);
    size_ = 0;
  }
  size_t Size() const { return size_; }

 private:
  static size_t Hash(const void* pointer) {
    // Fibonacci hashing: allocations are aligned, so the low bits alone
    // would crowd the table.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(pointer) * 0x9E3779B97F4A7C15ull) >> 20);
  }
  void Grow() {
    std::vector<const void*> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), nullptr);
    size_ = 0;
    for (const void* pointer : old)
      if (pointer) Insert(pointer);
  }

  std::vector<const void*> slots_;
  size_t size_ = 0;
};

}  // namespace qx
