// Allocator: the one way the support library gets memory, and the growable
// byte buffer and item array built on it.
//
// Growth arithmetic is done in 64 bits and refuses anything above 4 GiB, so a
// size never wraps into a smaller allocation. None of these structures is
// thread-safe; the owner locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error/error_state.h"

namespace qx {

// A block of memory handed out by an Allocator.
struct Block {
  void* pointer = nullptr;
  size_t size = 0;
};

class Allocator {
 public:
  // Allocates when block.pointer is null, reallocates otherwise, frees when
  // newSize is 0 (the block becomes {null, 0}). On failure the block is left
  // as it was and the answer is false.
  virtual bool resize(Block& block, size_t newSize) = 0;

  // Convenience forms over resize.
  void* allocate(size_t size);
  void release(void* pointer, size_t size);

 protected:
  ~Allocator() = default;
};

// The stateless allocator over malloc, realloc and free; the default of every
// component.
Allocator* globalAllocator();

// The largest size a buffer or array of the library grows to.
inline constexpr uint64_t kMaxContainerBytes = UINT32_MAX;

// A growable byte buffer. It owns its data: the destructor frees it through
// its allocator. Moving hands the data over.
struct ByteBuffer {
  Allocator* allocator = globalAllocator();
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;

  ByteBuffer() = default;
  explicit ByteBuffer(Allocator* owner) : allocator(owner) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() { releaseBytes(); }

  // Frees the data; capacity and length become 0.
  void releaseBytes();
};

// Makes the buffer hold at least `wanted` bytes: when the capacity is 0 or
// below `wanted` it grows to wanted + wanted * 102 / 256 bytes, at least 16.
// The length is not changed. Answers the data, or null with code 29 (the
// buffer left as it was).
uint8_t* reserveBytes__buffer(ByteBuffer* buffer, uint64_t wanted, ErrorState* state);

// Appends bytes (growing as above); false with code 29 when memory runs out.
bool appendBytes__buffer(ByteBuffer* buffer, const void* bytes, size_t count, ErrorState* state);

// An array of fixed-size items. Owned by its user, who frees `data` through
// the allocator given to reserveItems__array.
struct ItemArray {
  void* data = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint32_t itemSize = 0;
};

// Makes room for `wanted` items: new capacity = max(16, wanted + capacity *
// 102 / 256). On failure the cause slot's old cause is released, the slot gets
// the static cause of code 29, and the answer is null.
ItemArray* reserveItems__array(ItemArray* array, Allocator* allocator, uint64_t wanted, Cause** causeSlot);

// Frees the array's items through `allocator` and empties it.
void releaseItems__array(ItemArray* array, Allocator* allocator);

}  // namespace qx
