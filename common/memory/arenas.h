// Arena allocators: many small allocations made cheap.
//
//  - ChunkArena: a bump allocator over 4000-byte-multiple chunks; blocks are
//    never freed one by one, the owner frees all chunks at once.
//  - ScratchArena: short-lived conversions served from a fixed buffer
//    (usually on the caller's stack), falling back to the heap for large ones.
//  - TrackedPool: individually resizable blocks that are all freed, after
//    their release callbacks ran, when the pool is released.
//
// Blocks are handed out 8-byte aligned. None of these is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error/error_state.h"
#include "common/memory/allocator.h"

namespace qx {

class ChunkArena final : public Allocator {
 public:
  struct ChunkHeader {
    uint32_t size;
    ChunkHeader* next;
    uint8_t* cursor;
  };
  // Chunks are multiples of this size that fit the request and the header.
  static constexpr uint32_t kChunkUnit = 4000;
  static constexpr uint32_t kHeaderSize = (sizeof(ChunkHeader) + 7) & ~size_t{7};

  // With no allocator the arena can only hand out what it has (nothing).
  explicit ChunkArena(Allocator* allocator = globalAllocator()) : allocator_(allocator) {}
  ~ChunkArena() { releaseChunks(); }
  ChunkArena(const ChunkArena&) = delete;
  ChunkArena& operator=(const ChunkArena&) = delete;

  // Grows a block to `newSize` by copying it into fresh arena storage (the
  // old bytes are abandoned); shrinking only lowers the size; 0 sets the
  // block to {null, 0}. False when no chunk can be added.
  bool resize(Block& block, size_t newSize) override;

  // Frees every chunk through the allocator; blocks handed out become invalid.
  void releaseChunks();

  uint32_t chunkCount() const;
  uint32_t freeBytes() const { return freeBytes_; }
  // The chunks in the order they were added. The blocks of a chunk lie from
  // kHeaderSize to its cursor in the order they were handed out, each taking
  // its size rounded up to 8 bytes, so an owner can walk them.
  const ChunkHeader* firstChunk() const { return first_; }

 private:
  friend void* allocBlock__arena(ChunkArena*, size_t, Block*, Cause**);
  bool take(size_t size, Block* block);

  Allocator* allocator_;
  ChunkHeader* first_ = nullptr;
  ChunkHeader* current_ = nullptr;
  uint32_t freeBytes_ = 0;
};

// Makes `block` hold `size` bytes in the chunk arena (copying its old bytes
// when it must move) and answers its storage; null with the static cause of
// code 29 in `causeSlot` (releasing the slot's old cause) when no chunk can be
// added.
void* allocBlock__arena(ChunkArena* arena, size_t size, Block* block, Cause** causeSlot);

class ScratchArena final : public Allocator {
 public:
  ScratchArena(void* fixedBuffer, size_t fixedSize, Allocator* allocator = globalAllocator());
  ~ScratchArena() { reset(); }
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

  bool resize(Block& block, size_t newSize) override;
  // Frees every overflow block and makes the whole fixed buffer free again.
  void reset();

  uint32_t overflowCount() const { return overflowCount_; }
  size_t freeFixedBytes() const { return freeBytes_; }

 private:
  friend bool reserveBlock__arena(ScratchArena*, size_t, Block*, ErrorState*);
  struct OverflowHeader {
    OverflowHeader* next;
    size_t size;
  };

  uint8_t* fixed_;
  size_t fixedSize_;
  size_t freeBytes_;
  Allocator* allocator_;
  OverflowHeader* overflow_ = nullptr;
  uint32_t overflowCount_ = 0;
};

// Makes `block` hold `size` bytes: 0 empties it; a block that already covers
// `size` only gets the smaller length; otherwise new storage from the fixed
// buffer, else from an overflow block, with the old bytes copied. False with
// code 29 when memory runs out.
bool reserveBlock__arena(ScratchArena* arena, size_t size, Block* block, ErrorState* state);
// Frees every overflow block and makes the fixed buffer free again.
void resetScratch__arena(ScratchArena* arena);
inline void releaseArena__arena(ScratchArena* arena) { resetScratch__arena(arena); }

class TrackedPool final : public Allocator {
 public:
  explicit TrackedPool(Allocator* allocator = globalAllocator()) : allocator_(allocator) {}
  ~TrackedPool() { release(); }
  TrackedPool(const TrackedPool&) = delete;
  TrackedPool& operator=(const TrackedPool&) = delete;

  // Allocates, reallocates or (size 0) frees a plain block of the pool.
  bool resize(Block& block, size_t newSize) override;
  // A block whose `callback(argument)` runs when the pool is released.
  void* allocateWithCallback(size_t size, void (*callback)(void* argument), void* argument);
  // Runs every callback, then frees every block.
  void release();

  uint32_t plainCount() const { return plainCount_; }

 private:
  struct alignas(16) PlainHeader {
    PlainHeader* next;
    PlainHeader* previous;
    size_t size;
  };
  struct alignas(16) CallbackHeader {
    CallbackHeader* next;
    CallbackHeader* previous;
    size_t size;
    void* argument;
    void (*callback)(void*);
  };
  void append(PlainHeader* header);
  void unlink(PlainHeader* header);

  Allocator* allocator_;
  PlainHeader* plainHead_ = nullptr;  // circular, doubly linked
  uint32_t plainCount_ = 0;
  CallbackHeader* callbackHead_ = nullptr;  // circular, doubly linked
};

// Runs the pool's callbacks and frees all its blocks.
inline void releaseArena__arena(TrackedPool* pool) { pool->release(); }

}  // namespace qx
