// Heap::Manager: the allocator interface of the library's class-based users
// (the sorted range set of the lost-partition search), with Heap::Crt over
// malloc, realloc and free. Results are 0 or kOutOfMemory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory/allocator.h"

namespace qx::Heap {

inline constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY

class Manager {
 public:
  virtual ~Manager() = default;
  // Resizes `block` to `size` bytes; 0 frees and empties it.
  virtual int32_t reallocate(size_t size, Block* block, void* reserved = nullptr) = 0;
  virtual int32_t allocate(size_t size, void** out, void* reserved = nullptr) = 0;
  virtual void free(void* pointer, void* reserved = nullptr) = 0;
};

class Crt final : public Manager {
 public:
  int32_t reallocate(size_t size, Block* block, void* reserved = nullptr) override;
  int32_t allocate(size_t size, void** out, void* reserved = nullptr) override;
  void free(void* pointer, void* reserved = nullptr) override;
};

// The one static Crt manager, the default of the range set.
Manager* defaultCrt();

}  // namespace qx::Heap
