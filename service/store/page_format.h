// The on-disk layout of "live.db" and "dead.db": the meta page (page 0), the
// 52-byte header of every other page, the slot array and the items.
//
// Integers are in the file's byte order; in the page cache they are always in
// host order (the byte-swap filters convert on the way in and out), so the
// accessors here read and write host order. The tag words at bytes 0-7 are
// always little-endian on disk and in the cache.
#pragma once

#include <cstdint>

#include "common/byte_order.h"

namespace qx::service {

inline constexpr uint32_t kTreeMagic = 0x053162;
inline constexpr uint32_t kTreeVersion = 3;
inline constexpr uint32_t kMetaFlagUniqueKeys = 0x20;
inline constexpr uint32_t kNoStamp = 0xdeadbeef;

// The database-kind tags, as two little-endian words at bytes 0-7 of every
// page (and 52-59 of the meta page). The deep scan recognises our pages by
// them.
struct DatabaseTag {
  uint32_t first = 0;
  uint32_t second = 0;
  bool operator==(const DatabaseTag&) const = default;
};
inline constexpr DatabaseTag kLiveDbTag{0xd18d1092, 0x8102914d};
inline constexpr DatabaseTag kDeadDbTag{0x3fe8cdbc, 0xb5401b11};

// Meta page (page 0) byte positions.
namespace meta {
inline constexpr uint32_t kTag = 0;
inline constexpr uint32_t kWriteTime = 8;
inline constexpr uint32_t kStamp = 12;
inline constexpr uint32_t kVolumeOffset = 16;
inline constexpr uint32_t kPageSize = 24;
inline constexpr uint32_t kMagic = 32;
inline constexpr uint32_t kVersion = 36;
inline constexpr uint32_t kFreeList = 40;
inline constexpr uint32_t kFlags = 48;
inline constexpr uint32_t kTagAgain = 52;
inline constexpr uint32_t kSize = 64;
}  // namespace meta

// Page header byte positions.
namespace header {
inline constexpr uint32_t kTag = 0;
inline constexpr uint32_t kWriteCount = 8;
inline constexpr uint32_t kStamp = 12;
inline constexpr uint32_t kVolumeOffset = 16;
inline constexpr uint32_t kPageSize = 24;
inline constexpr uint32_t kNumber = 32;
inline constexpr uint32_t kPrevious = 36;
inline constexpr uint32_t kNext = 40;
inline constexpr uint32_t kFlags = 44;
inline constexpr uint32_t kLower = 48;
inline constexpr uint32_t kUpper = 50;
inline constexpr uint32_t kSize = 52;  // the slot array starts here
}  // namespace header

enum PageType : uint32_t { kPageFree = 0, kPageInternal = 1, kPageLeaf = 2, kPageOverflow = 4 };
inline constexpr uint32_t kPageTypeMask = 0x1f;
inline constexpr uint32_t kPagePreserve = 0x20;

// Item flags.
inline constexpr uint8_t kItemValueOverflow = 1;
inline constexpr uint8_t kItemKeyOverflow = 2;
// {u32 first page, u32 total size}
inline constexpr uint32_t kOverflowReferenceSize = 8;
// u32 key size, u32 value size or child, u8 flags.
inline constexpr uint32_t kItemHeaderSize = 9;

inline constexpr uint32_t kMinPageSize = 512;
inline constexpr uint32_t kMaxNewPageSize = 65536;
// Existing files may have pages up to this size.
inline constexpr uint32_t kMaxPageSize = 0x100000;
// Slot offsets are 16-bit, so the tree itself handles pages up to 64 KiB.
inline constexpr uint32_t kMaxTreePageSize = 65536;

inline constexpr uint32_t RoundUp4(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

// A view of one cached page (host order).
class PageView {
 public:
  PageView(uint8_t* bytes, uint32_t page_size) : p_(bytes), size_(page_size) {}

  uint8_t* bytes() const { return p_; }
  uint32_t page_size() const { return size_; }

  uint32_t number() const { return LoadHost<uint32_t>(p_ + header::kNumber); }
  uint32_t previous() const { return LoadHost<uint32_t>(p_ + header::kPrevious); }
  uint32_t next() const { return LoadHost<uint32_t>(p_ + header::kNext); }
  uint32_t flags() const { return LoadHost<uint32_t>(p_ + header::kFlags); }
  uint32_t type() const { return flags() & kPageTypeMask; }
  uint16_t lower() const { return LoadHost<uint16_t>(p_ + header::kLower); }
  // The 16-bit field cannot hold 65536: an empty 65536-byte page stores 0,
  // which no other valid page can hold (upper is never below lower >= 52).
  uint32_t upper() const {
    uint32_t v = LoadHost<uint16_t>(p_ + header::kUpper);
    return v == 0 && size_ == 65536 ? 65536 : v;
  }
  // Only meaningful once the page is checked (lower >= 52, upper >= lower).
  uint32_t count() const { return (lower() - header::kSize) / 2; }
  uint32_t free_space() const { return upper() - lower(); }
  uint16_t slot(uint32_t i) const { return LoadHost<uint16_t>(p_ + header::kSize + 2 * i); }

  void set_number(uint32_t v) { StoreHost(p_ + header::kNumber, v); }
  void set_previous(uint32_t v) { StoreHost(p_ + header::kPrevious, v); }
  void set_next(uint32_t v) { StoreHost(p_ + header::kNext, v); }
  void set_flags(uint32_t v) { StoreHost(p_ + header::kFlags, v); }
  void set_lower(uint16_t v) { StoreHost(p_ + header::kLower, v); }
  void set_upper(uint32_t v) { StoreHost(p_ + header::kUpper, static_cast<uint16_t>(v)); }
  void set_slot(uint32_t i, uint16_t v) { StoreHost(p_ + header::kSize + 2 * i, v); }
  void set_write_count(uint32_t v) { StoreHost(p_ + header::kWriteCount, v); }

  // An empty page of the given type: write count 0, no siblings, no items.
  void Initialise(uint32_t number, uint32_t flags);

 private:
  uint8_t* p_;
  uint32_t size_;
};

inline void PageView::Initialise(uint32_t number, uint32_t flags) {
  for (uint32_t i = header::kWriteCount; i < header::kSize; ++i) p_[i] = 0;
  set_number(number);
  set_flags(flags);
  set_lower(static_cast<uint16_t>(header::kSize));
  set_upper(size_);
}

}  // namespace qx::service
