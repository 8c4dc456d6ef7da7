/*
 * Puts all memory traffic through a single virtual resize, which allocates, reallocates or frees
 * depending on the block and the new size. The byte buffer and the item array describe their
 * storage as a Block, let the allocator resize it, and store the new pointer and capacity only
 * after success. A failed growth therefore leaves the old contents and sizes in place and reports
 * kErrorNoMemory.
 */
#include "common/memory/allocator.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace qx {

void* Allocator::allocate(size_t size) {
  Block block;
  return resize(block, size) ? block.pointer : nullptr;
}

void Allocator::release(void* pointer, size_t size) {
  if (pointer == nullptr) return;
  Block block{pointer, size};
  resize(block, 0);
}

namespace {

class CrtAllocator final : public Allocator {
 public:
  bool resize(Block& block, size_t newSize) override {
    // Handled apart because realloc with size 0 does not behave the same on every platform.
    if (newSize == 0) {
      std::free(block.pointer);
      block = Block{};
      return true;
    }
    void* moved = block.pointer ? std::realloc(block.pointer, newSize) : std::malloc(newSize);
    // A failed realloc keeps the old memory alive, so the untouched block still owns it.
    if (moved == nullptr) return false;
    block.pointer = moved;
    block.size = newSize;
    return true;
  }
};

CrtAllocator theGlobalAllocator;

}  // namespace

Allocator* globalAllocator() { return &theGlobalAllocator; }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : allocator(other.allocator), data(other.data), capacity(other.capacity), length(other.length) {
  other.data = nullptr;
  other.capacity = 0;
  other.length = 0;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    releaseBytes();
    // The allocator moves along with the data, since the bytes must go back to the one that
    // supplied them.
    allocator = other.allocator;
    data = std::exchange(other.data, nullptr);
    capacity = std::exchange(other.capacity, 0);
    length = std::exchange(other.length, 0);
  }
  return *this;
}

void ByteBuffer::releaseBytes() {
  if (data) allocator->release(data, capacity);
  data = nullptr;
  capacity = 0;
  length = 0;
}

uint8_t* reserveBytes__buffer(ByteBuffer* buffer, uint64_t wanted, ErrorState* state) {
  // The test for capacity 0 makes an empty buffer allocate even when wanted is 0; otherwise its
  // null data would look like a failure to the caller.
  if (buffer->capacity != 0 && buffer->capacity >= wanted) return buffer->data;
  // Adds about 40 percent: wanted 100 gives 100 + 39 = 139, while wanted 5 gives 6 and is raised
  // to 16. Near the limit the surplus is clamped, so a request that itself fits is still served.
  uint64_t grown = wanted + wanted * 102 / 256;
  if (grown < 16) grown = 16;
  if (grown > kMaxContainerBytes) grown = kMaxContainerBytes;
  if (wanted > kMaxContainerBytes) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  Block block{buffer->data, buffer->capacity};
  if (!buffer->allocator->resize(block, static_cast<size_t>(grown))) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  buffer->data = static_cast<uint8_t*>(block.pointer);
  buffer->capacity = static_cast<uint32_t>(grown);
  return buffer->data;
}

bool appendBytes__buffer(ByteBuffer* buffer, const void* bytes, size_t count, ErrorState* state) {
  uint64_t wanted = uint64_t{buffer->length} + count;
  if (reserveBytes__buffer(buffer, wanted, state) == nullptr) return false;
  if (count) std::memcpy(buffer->data + buffer->length, bytes, count);
  buffer->length = static_cast<uint32_t>(wanted);
  return true;
}

ItemArray* reserveItems__array(ItemArray* array, Allocator* allocator, uint64_t wanted, Cause** causeSlot) {
  if (wanted <= array->capacity && array->data != nullptr) return array;
  // The surplus comes from the old capacity, not from wanted: capacity 16 and wanted 17 give 17 +
  // 6 = 23.
  uint64_t capacity = wanted + uint64_t{array->capacity} * 102 / 256;
  if (capacity < 16) capacity = 16;
  uint64_t bytes = capacity * array->itemSize;
  bool fits = wanted <= UINT32_MAX && capacity <= UINT32_MAX && bytes <= kMaxContainerBytes;
  Block block{array->data, size_t{array->capacity} * array->itemSize};
  // A zero item size asks for 1 byte, because a resize to 0 would free the block instead.
  if (!fits || !allocator->resize(block, static_cast<size_t>(bytes == 0 ? 1 : bytes))) {
    if (causeSlot) {
      if (*causeSlot) (*causeSlot)->release();
      *causeSlot = staticCause__cause(kErrorNoMemory);
    }
    return nullptr;
  }
  array->data = block.pointer;
  array->capacity = static_cast<uint32_t>(capacity);
  return array;
}

void releaseItems__array(ItemArray* array, Allocator* allocator) {
  if (array->data) allocator->release(array->data, size_t{array->capacity} * array->itemSize);
  array->data = nullptr;
  array->count = 0;
  array->capacity = 0;
}

}  // namespace qx
