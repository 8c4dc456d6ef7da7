/*
 * Implements three allocators that trade individual frees for one bulk release. The chunk arena
 * and the scratch arena hand out storage by advancing through a region, and growing a block there
 * copies it and abandons the old place. The tracked pool instead puts a linked header in front of
 * each block, so a plain block can be resized or freed alone. Blocks from the arenas and the pool
 * become invalid once the owner's bulk release has run.
 */
#include "common/memory/arenas.h"

#include <cstring>

namespace qx {

namespace {
// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays. Sizes within 7 of the maximum wrap to
// 0, which callers detect by comparing the result with the input.
constexpr size_t alignUp(size_t size) { return (size + 7) & ~size_t{7}; }
}  // namespace

// ---- chunk arena ----

bool ChunkArena::take(size_t size, Block* block) {
  if (block->pointer != nullptr && block->size >= size) return true;  // large enough already
  size_t needed = alignUp(size);
  if (needed < size) return false;
  if (current_ == nullptr || freeBytes_ < needed) {
    if (allocator_ == nullptr) return false;
    // Rounds up to whole units including the header. With a 24-byte header, 5000 bytes need 5024,
    // so two units or 8000 bytes are allocated and 7976 are free before the block is taken.
    uint64_t units = (uint64_t{needed} + kHeaderSize + kChunkUnit - 1) / kChunkUnit;
    uint64_t chunkSize = units * kChunkUnit;
    if (chunkSize > kMaxContainerBytes) return false;
    auto* chunk = static_cast<ChunkHeader*>(allocator_->allocate(static_cast<size_t>(chunkSize)));
    if (chunk == nullptr) return false;
    chunk->size = static_cast<uint32_t>(chunkSize);
    chunk->cursor = reinterpret_cast<uint8_t*>(chunk) + kHeaderSize;
    // current_ is the last chunk of the list, so linking behind it keeps the order of addition.
    // Space left in the previous chunk is not used again.
    if (current_) {
      chunk->next = current_->next;
      current_->next = chunk;
    } else {
      chunk->next = nullptr;
      first_ = chunk;
    }
    current_ = chunk;
    freeBytes_ = static_cast<uint32_t>(chunkSize - kHeaderSize);
  }
  uint8_t* storage = current_->cursor;
  // The block is smaller than the request here, so its old bytes fit into the new storage.
  if (block->pointer && block->size) std::memcpy(storage, block->pointer, block->size);
  block->pointer = storage;
  block->size = size;
  current_->cursor += needed;
  freeBytes_ -= static_cast<uint32_t>(needed);
  return true;
}

bool ChunkArena::resize(Block& block, size_t newSize) {
  if (newSize == 0) {
    block = Block{};
    return true;
  }
  if (block.pointer && newSize <= block.size) {
    // The freed tail is forgotten: growing the block again later takes fresh storage, even if the
    // old place would have been large enough.
    block.size = newSize;  // shrinking never moves
    return true;
  }
  return take(newSize, &block);
}

void ChunkArena::releaseChunks() {
  for (ChunkHeader* chunk = first_; chunk;) {
    // Read before the release, because the link lives inside the chunk being freed.
    ChunkHeader* next = chunk->next;
    allocator_->release(chunk, chunk->size);
    chunk = next;
  }
  first_ = current_ = nullptr;
  freeBytes_ = 0;
}

uint32_t ChunkArena::chunkCount() const {
  uint32_t count = 0;
  for (ChunkHeader* chunk = first_; chunk; chunk = chunk->next) ++count;
  return count;
}

void* allocBlock__arena(ChunkArena* arena, size_t size, Block* block, Cause** causeSlot) {
  if (!arena->take(size, block)) {
    if (causeSlot) {
      if (*causeSlot) (*causeSlot)->release();
      *causeSlot = staticCause__cause(kErrorNoMemory);
    }
    return nullptr;
  }
  return block->pointer;
}

// ---- scratch arena ----

ScratchArena::ScratchArena(void* fixedBuffer, size_t fixedSize, Allocator* allocator)
    : fixed_(static_cast<uint8_t*>(fixedBuffer)), fixedSize_(fixedBuffer ? fixedSize : 0),
      freeBytes_(fixedBuffer ? fixedSize : 0), allocator_(allocator) {
  // Keep handed-out storage 8-byte aligned.
  size_t misalignment = reinterpret_cast<uintptr_t>(fixed_) & 7;
  // An address ending in 3 skips 5 bytes. A buffer shorter than the skip keeps its size, but it is
  // below 8 bytes and each request takes at least 8, so nothing is served from it.
  if (misalignment && fixedSize_ >= 8 - misalignment) {
    fixed_ += 8 - misalignment;
    fixedSize_ -= 8 - misalignment;
    freeBytes_ = fixedSize_;
  }
}

bool reserveBlock__arena(ScratchArena* arena, size_t size, Block* block, ErrorState* state) {
  if (size == 0) {
    *block = Block{};
    return true;
  }
  if (block->pointer && block->size >= size) {
    block->size = size;
    return true;
  }
  size_t needed = alignUp(size);
  uint8_t* storage;
  if (needed >= size && arena->freeBytes_ >= needed) {
    // The used part lies in front: with 256 bytes in total and 240 free, the next block starts at
    // offset 16.
    storage = arena->fixed_ + (arena->fixedSize_ - arena->freeBytes_);
    arena->freeBytes_ -= needed;
  } else {
    // Large requests leave the fixed buffer's free space alone, so a later smaller one can still
    // use it. The header in front links the block for reset, and the comparison with size catches
    // a wrapped sum.
    size_t total = sizeof(ScratchArena::OverflowHeader) + size;
    void* memory = total > size && arena->allocator_ ? arena->allocator_->allocate(total) : nullptr;
    if (memory == nullptr) {
      setCode__cause(state, kErrorNoMemory);
      return false;
    }
    auto* header = static_cast<ScratchArena::OverflowHeader*>(memory);
    header->size = total;
    header->next = arena->overflow_;
    arena->overflow_ = header;
    ++arena->overflowCount_;
    storage = reinterpret_cast<uint8_t*>(header + 1);
  }
  if (block->pointer && block->size) std::memcpy(storage, block->pointer, block->size);
  block->pointer = storage;
  block->size = size;
  return true;
}

bool ScratchArena::resize(Block& block, size_t newSize) { return reserveBlock__arena(this, newSize, &block, nullptr); }

void ScratchArena::reset() {
  // Only overflow blocks go back to the allocator; the fixed buffer belongs to the caller and
  // merely counts as free again.
  for (OverflowHeader* header = overflow_; header;) {
    OverflowHeader* next = header->next;
    allocator_->release(header, header->size);
    header = next;
  }
  overflow_ = nullptr;
  overflowCount_ = 0;
  freeBytes_ = fixedSize_;
}

void resetScratch__arena(ScratchArena* arena) { arena->reset(); }

// ---- tracked pool ----

void TrackedPool::append(PlainHeader* header) {
  if (plainHead_ == nullptr) {
    header->next = header->previous = header;
    plainHead_ = header;
  } else {
    // In the circular list the head's previous is the tail, so appending needs no walk.
    PlainHeader* tail = plainHead_->previous;
    header->previous = tail;
    header->next = plainHead_;
    tail->next = header;
    plainHead_->previous = header;
  }
  ++plainCount_;
}

void TrackedPool::unlink(PlainHeader* header) {
  if (header->next == header) {
    plainHead_ = nullptr;
  } else {
    header->previous->next = header->next;
    header->next->previous = header->previous;
    if (plainHead_ == header) plainHead_ = header->next;
  }
  --plainCount_;
}

bool TrackedPool::resize(Block& block, size_t newSize) {
  if (newSize == 0) {
    if (block.pointer) {
      // The header sits directly before the caller's bytes. Its own size, not block.size, decides
      // how much is returned to the allocator.
      auto* header = static_cast<PlainHeader*>(block.pointer) - 1;
      unlink(header);
      allocator_->release(header, sizeof(PlainHeader) + header->size);
    }
    block = Block{};
    return true;
  }
  size_t total = sizeof(PlainHeader) + newSize;
  if (total < newSize) return false;
  if (block.pointer == nullptr) {
    auto* header = static_cast<PlainHeader*>(allocator_->allocate(total));
    if (header == nullptr) return false;
    header->size = newSize;
    append(header);
    block = Block{header + 1, newSize};
    return true;
  }
  auto* header = static_cast<PlainHeader*>(block.pointer) - 1;
  // Taken off the list first because reallocation may move the header and leave its neighbours
  // pointing at freed memory. Either outcome appends it again, so a resized block ends up at the
  // tail.
  unlink(header);
  Block raw{header, sizeof(PlainHeader) + header->size};
  if (!allocator_->resize(raw, total)) {
    append(header);
    return false;
  }
  header = static_cast<PlainHeader*>(raw.pointer);
  header->size = newSize;
  append(header);
  block = Block{header + 1, newSize};
  return true;
}

// These blocks live on their own list behind a larger header, so they must not be passed to
// resize, which would step back by a PlainHeader. They are not part of plainCount, and a null
// callback is accepted.
void* TrackedPool::allocateWithCallback(size_t size, void (*callback)(void*), void* argument) {
  size_t total = sizeof(CallbackHeader) + size;
  if (total < size) return nullptr;
  auto* header = static_cast<CallbackHeader*>(allocator_->allocate(total));
  if (header == nullptr) return nullptr;
  header->size = size;
  header->callback = callback;
  header->argument = argument;
  if (callbackHead_ == nullptr) {
    header->next = header->previous = header;
    callbackHead_ = header;
  } else {
    CallbackHeader* tail = callbackHead_->previous;
    header->previous = tail;
    header->next = callbackHead_;
    tail->next = header;
    callbackHead_->previous = header;
  }
  return header + 1;
}

void TrackedPool::release() {
  if (callbackHead_) {
    CallbackHeader* header = callbackHead_;
    do {
      // Callbacks run in allocation order while all blocks still exist, so one may read another
      // block of the pool. The next link is read afterwards, so a callback block added meanwhile
      // also gets its turn.
      if (header->callback) header->callback(header->argument);
      header = header->next;
    } while (header != callbackHead_);
    header = callbackHead_;
    // Cutting the circle gives the freeing loop an end; without it the loop would come back to
    // freed headers.
    callbackHead_->previous->next = nullptr;
    while (header) {
      CallbackHeader* next = header->next;
      allocator_->release(header, sizeof(CallbackHeader) + header->size);
      header = next;
    }
    callbackHead_ = nullptr;
  }
  if (plainHead_) {
    plainHead_->previous->next = nullptr;
    for (PlainHeader* header = plainHead_; header;) {
      PlainHeader* next = header->next;
      allocator_->release(header, sizeof(PlainHeader) + header->size);
      header = next;
    }
    plainHead_ = nullptr;
    plainCount_ = 0;
  }
}

}  // namespace qx
