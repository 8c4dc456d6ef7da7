/*
 * Implements the Manager interface over malloc, realloc and free, with one shared static instance.
 */
#include "common/memory/heap_manager.h"

#include <cstdlib>

namespace qx::Heap {

int32_t Crt::reallocate(size_t size, Block* block, void*) {
  if (size == 0) {
    std::free(block->pointer);
    *block = Block{};
    return 0;
  }
  void* moved = std::realloc(block->pointer, size);
  // A failed realloc leaves the old memory valid, so the block is not changed.
  if (moved == nullptr) return kOutOfMemory;
  block->pointer = moved;
  block->size = size;
  return 0;
}

int32_t Crt::allocate(size_t size, void** out, void*) {
  // malloc(0) may return null, which would look like a failure.
  void* memory = std::malloc(size ? size : 1);
  if (memory == nullptr) return kOutOfMemory;
  *out = memory;
  return 0;
}

void Crt::free(void* pointer, void*) { std::free(pointer); }

Manager* defaultCrt() {
  static Crt crt;
  return &crt;
}

}  // namespace qx::Heap
