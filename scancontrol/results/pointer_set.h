// PointerSet: a set of object addresses in one flat table (open addressing,
// linear probing), 8 bytes a slot at most half full. The results model keeps
// one for the files it has listed, so telling a file that comes again costs
// constant time and little memory even at 10^6 files.
//
// The table grows without a pause: the user-interface thread inserts the
// files of a running scan, and moving half a million addresses at once held
// it for a tenth of a second or more. A grown table takes the old one's
// entries a few cells per insert instead, the old table answering for the
// ones not yet moved. A large table's pages are all mapped as it is made,
// in one call: touched one fault at a time by the moves' scattered writes,
// the 4096 pages of a 16 MiB table cost the thread 30 to 70 ms within the
// next thousand inserts (far more under virtualisation).
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace qx {

class PointerSet {
 public:
  // False when the pointer was there already. Null is never stored.
  bool Insert(const void* pointer) {
    if (!pointer) return false;
    if (Find(table_, pointer) || (old_.cells && Find(old_, pointer))) return false;
    if (2 * (size_ + 1) > table_.count) Grow();
    Place(table_, pointer);
    ++size_;
    MoveSome();
    return true;
  }
  bool Contains(const void* pointer) const {
    return pointer && (Find(table_, pointer) || (old_.cells && Find(old_, pointer)));
  }
  void Clear() {
    table_ = Table();
    old_ = Table();
    moved_ = 0;
    size_ = 0;
  }
  size_t Size() const { return size_; }
  // Whether entries of a smaller table are still being moved (for tests).
  bool Moving() const { return old_.cells != nullptr; }

 private:
  // Old-table slots moved per insert: the old table holds at most half as
  // many entries as the new one has cells, so it is empty well before the
  // new one is half full.
  static constexpr size_t kMovedPerInsert = 16;

  // Tables from this size on are mapped whole and given back to the system
  // when dropped; smaller ones come from the heap.
  static constexpr size_t kMappedFromBytes = size_t(1) << 20;

  static void* MakeCells(size_t count) {
    const size_t bytes = count * sizeof(const void*);
    if (bytes < kMappedFromBytes) return std::calloc(count, sizeof(const void*));
    // Anonymous pages come zeroed; MAP_POPULATE maps them all now.
    void* cells = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return cells == MAP_FAILED ? nullptr : cells;
  }
  struct FreeCells {
    FreeCells() noexcept : count(0) {}
    explicit FreeCells(size_t cells) noexcept : count(cells) {}
    size_t count;
    void operator()(const void** cells) const {
      const size_t bytes = count * sizeof(const void*);
      if (bytes < kMappedFromBytes)
        std::free(cells);
      else
        munmap(cells, bytes);
    }
  };
  struct Table {
    std::unique_ptr<const void*[], FreeCells> cells;
    size_t count = 0;
  };

  static size_t Hash(const void* pointer) {
    // Fibonacci hashing: allocations are aligned, so the low bits alone
    // would crowd the table.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(pointer) * 0x9E3779B97F4A7C15ull) >> 20);
  }
  static bool Find(const Table& table, const void* pointer) {
    if (!table.count) return false;
    const size_t mask = table.count - 1;
    for (size_t at = Hash(pointer) & mask;; at = (at + 1) & mask) {
      if (table.cells[at] == pointer) return true;
      if (!table.cells[at]) return false;
    }
  }
  static void Place(Table& table, const void* pointer) {
    const size_t mask = table.count - 1;
    size_t at = Hash(pointer) & mask;
    while (table.cells[at]) at = (at + 1) & mask;
    table.cells[at] = pointer;
  }
  void Grow() {
    // A grow never comes while entries are still moving (see
    // kMovedPerInsert), but finish any move first all the same.
    while (old_.cells) MoveSome();
    const size_t count = table_.count ? 2 * table_.count : 64;
    auto* cells = static_cast<const void**>(MakeCells(count));
    if (!cells) throw std::bad_alloc();
    old_ = std::move(table_);
    table_.cells = std::unique_ptr<const void*[], FreeCells>(cells, FreeCells(count));
    table_.count = count;
    moved_ = 0;
  }
  void MoveSome() {
    if (!old_.cells) return;
    const size_t end = moved_ + kMovedPerInsert < old_.count ? moved_ + kMovedPerInsert : old_.count;
    for (; moved_ < end; ++moved_)
      if (const void* pointer = old_.cells[moved_]) Place(table_, pointer);
    if (moved_ == old_.count) old_ = Table();
  }

  Table table_;
  // The table being emptied into table_: its cells below moved_ are in
  // table_ already; it stays whole so that its probe chains hold.
  Table old_;
  size_t moved_ = 0;
  size_t size_ = 0;
};

}  // namespace qx
