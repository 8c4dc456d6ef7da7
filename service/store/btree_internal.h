// Pieces shared by the B+tree's source files: the pinned-page handle and the
// item layout helpers. Not part of the tree's interface.
#pragma once

#include <cstring>
#include <vector>

#include "service/store/btree.h"

namespace qx::service {

// A page pinned in the pager's cache for as long as the handle lives.
class BTree::PageRef {
 public:
  PageRef() = default;
  ~PageRef() { Release(); }
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  // The members start out empty, so the Release inside the assignment has nothing to give back.
  PageRef(PageRef&& other) noexcept { *this = std::move(other); }
  PageRef& operator=(PageRef&& other) noexcept {
    // Without this test a self-move would release the page and leave the handle empty.
    if (this != &other) {
      Release();
      pager_ = other.pager_;
      bytes_ = other.bytes_;
      number_ = other.number_;
      dirty_ = other.dirty_;
      // The source must forget the page, or both destructors would release the same pin.
      other.bytes_ = nullptr;
      other.dirty_ = false;
    }
    return *this;
  }

  // Takes over a pin the caller has already obtained and gives back the one held before. The new
  // page starts out clean.
  void Reset(Pager* pager, uint8_t* bytes, uint32_t number) {
    Release();
    pager_ = pager;
    bytes_ = bytes;
    number_ = number;
  }
  void Release() {
    // The pager learns of a change only here, so MarkDirty has to be called before the handle lets
    // go. A second Release does nothing.
    if (bytes_ != nullptr) pager_->ReleasePage(bytes_, dirty_ ? Pager::kReleaseDirty : 0);
    bytes_ = nullptr;
    dirty_ = false;
  }
  explicit operator bool() const { return bytes_ != nullptr; }
  // Needs a held page. The view carries no pin of its own and must not be used after the page is
  // released.
  PageView view() const { return PageView(bytes_, pager_->page_size()); }
  uint8_t* bytes() const { return bytes_; }
  uint32_t number() const { return number_; }
  void MarkDirty() { dirty_ = true; }

 private:
  Pager* pager_ = nullptr;
  uint8_t* bytes_ = nullptr;
  uint32_t number_ = 0;
  bool dirty_ = false;
};

namespace item {

// Leaf item: u32 key size, u32 value size, u8 flags, key, value.
// Internal item: u32 key size, u32 child, u8 flags, key.
inline uint32_t KeySize(const uint8_t* item) { return LoadHost<uint32_t>(item); }
// The meaning depends on the page type: the stored value size in a leaf, the child's page number
// in an internal page.
inline uint32_t SecondWord(const uint8_t* item) { return LoadHost<uint32_t>(item + 4); }
inline uint8_t Flags(const uint8_t* item) { return item[8]; }
inline const uint8_t* KeyBytes(const uint8_t* item) { return item + kItemHeaderSize; }

// The sum is formed in 64 bits, so that two large 32-bit sizes cannot wrap around to a small one.
inline uint32_t LeafSize(const uint8_t* item) {
  return RoundUp4(kItemHeaderSize + uint64_t{KeySize(item)} + SecondWord(item));
}
inline uint32_t InternalSize(const uint8_t* item) {
  return RoundUp4(kItemHeaderSize + uint64_t{KeySize(item)});
}

// The pointer is good only until the next Place or Remove on the page, as Remove shifts item
// bytes. Read what is needed from an item before removing another.
inline const uint8_t* At(PageView page, uint32_t slot) { return page.bytes() + page.slot(slot); }
inline uint8_t* MutableAt(PageView page, uint32_t slot) { return page.bytes() + page.slot(slot); }

inline uint32_t SizeAt(PageView page, uint32_t slot) {
  const uint8_t* it = At(page, slot);
  return page.type() == kPageLeaf ? LeafSize(it) : InternalSize(it);
}

// Key and value are the bytes to store, either the data itself or a MakeReference result, and
// flags must say which. The padding is zero.
inline std::vector<uint8_t> MakeLeaf(Bytes key, Bytes value, uint8_t flags) {
  std::vector<uint8_t> out(RoundUp4(kItemHeaderSize + key.size() + value.size()), 0);
  StoreHost<uint32_t>(out.data(), static_cast<uint32_t>(key.size()));
  StoreHost<uint32_t>(out.data() + 4, static_cast<uint32_t>(value.size()));
  out[8] = flags;
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!key.empty()) std::memcpy(out.data() + kItemHeaderSize, key.data(), key.size());
  if (!value.empty()) std::memcpy(out.data() + kItemHeaderSize + key.size(), value.data(), value.size());
  return out;
}

// SplitPage stores the child number at offset 4 afterwards for separators, which SeparatorFor
// builds with child 0.
inline std::vector<uint8_t> MakeInternal(Bytes key, uint32_t child, uint8_t flags) {
  std::vector<uint8_t> out(RoundUp4(kItemHeaderSize + key.size()), 0);
  StoreHost<uint32_t>(out.data(), static_cast<uint32_t>(key.size()));
  StoreHost<uint32_t>(out.data() + 4, child);
  out[8] = flags;
  if (!key.empty()) std::memcpy(out.data() + kItemHeaderSize, key.data(), key.size());
  return out;
}

inline std::vector<uint8_t> MakeReference(uint32_t first_page, uint32_t total_size) {
  std::vector<uint8_t> out(kOverflowReferenceSize);
  StoreHost<uint32_t>(out.data(), first_page);
  StoreHost<uint32_t>(out.data() + 4, total_size);
  return out;
}

// Adds an item at `slot` of a page that has room for it and its slot.
inline void Place(PageView page, uint32_t slot, Bytes bytes) {
  const uint32_t count = page.count();
  // Items grow down from the page end while slots grow up from the header: with upper at 4096, a
  // 24-byte item lands at 4072.
  const uint32_t upper = page.upper() - static_cast<uint32_t>(bytes.size());
  std::memcpy(page.bytes() + upper, bytes.data(), bytes.size());
  uint8_t* slots = page.bytes() + header::kSize;
  // Opens a gap in the slot array. With 5 items and slot 2, three slots (6 bytes) move up by one;
  // at slot == count nothing moves.
  std::memmove(slots + 2 * (slot + 1), slots + 2 * slot, 2 * (count - slot));
  page.set_slot(slot, static_cast<uint16_t>(upper));
  page.set_upper(upper);
  page.set_lower(static_cast<uint16_t>(page.lower() + 2));
}

// Removes the item at `slot` and closes the gap in the item area.
inline void Remove(PageView page, uint32_t slot) {
  const uint32_t count = page.count();
  const uint32_t offset = page.slot(slot);
  // Must be read before the move below overwrites the item's header.
  const uint32_t size = SizeAt(page, slot);
  const uint32_t upper = page.upper();
  // With upper at 4000 and a 24-byte item at 4040, the 40 bytes in front of it move up to 4024.
  std::memmove(page.bytes() + upper + size, page.bytes() + upper, offset - upper);
  for (uint32_t i = 0; i < count; ++i) {
    // Only items below the removed one have moved, so only their offsets grow by its size; slot
    // order says nothing about position in the item area.
    if (page.slot(i) < offset) page.set_slot(i, static_cast<uint16_t>(page.slot(i) + size));
  }
  uint8_t* slots = page.bytes() + header::kSize;
  std::memmove(slots + 2 * slot, slots + 2 * (slot + 1), 2 * (count - slot - 1));
  page.set_upper(upper + size);
  page.set_lower(static_cast<uint16_t>(page.lower() - 2));
}

}  // namespace item
}  // namespace qx::service
