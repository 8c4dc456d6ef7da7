// BTree: the sorted key/value file behind "live.db" and "dead.db". Keys and
// values are byte strings in fixed-size pages of a Pager: page 0 is the meta
// page, page 1 always the root; leaves hold the items, internal pages hold
// separator keys and child numbers, large keys and values go to overflow
// chains, freed pages to a free list. Every put and delete (and the making of
// a new file) is one pager transaction, unless the caller groups several in
// a batch.
//
// Every page read from disk is checked (kind, counts, offsets, item sizes,
// child numbers, chain lengths) before it is used: a damaged file gives code
// 1001, never a crash or an endless walk.
//
// Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error/error_state.h"
#include "service/store/page_format.h"
#include "service/store/pager.h"

namespace qx::service {

using Bytes = std::span<const uint8_t>;

// Negative, zero or positive like memcmp.
using CompareFunction = int (*)(Bytes a, Bytes b);
// For keys a < b: how many leading bytes of b are needed to stay greater
// than a.
using PrefixFunction = size_t (*)(Bytes a, Bytes b);

// Unsigned bytes over the common length; on an equal prefix the shorter key
// is smaller.
int DefaultCompare(Bytes a, Bytes b);
// The position of the first differing byte plus one; when a is a prefix of b,
// a's length plus one.
size_t DefaultPrefix(Bytes a, Bytes b);

// The C error numbers the tree reports besides the pager's failures.
inline constexpr int kTreeErrorInvalid = 22;   // invalid argument or flag
inline constexpr int kTreeErrorReadOnly = 1;   // write on a read-only tree
inline constexpr int kTreeErrorNotATree = 79;  // not a valid tree file

struct TreeOpenInfo {
  // Both databases keep unique keys; a tree with duplicates is not supported
  // and refused with 22.
  bool allow_duplicates = false;
  uint32_t cache_bytes = 0;
  // 0 means 2; the largest item kept in a page is (page size - 52) / this - 14.
  uint32_t min_keys_per_page = 0;
  CompareFunction compare = nullptr;  // null: DefaultCompare
  PrefixFunction prefix = nullptr;    // null: separators are not shortened
  // 0 (host), 1234 (little-endian) or 4321 (big-endian), for a new file.
  uint32_t byte_order = 0;
  uint64_t volume_offset = 0;
  DatabaseTag tag;
  uint32_t stamp = kNoStamp;
  // Seconds since 1970 for the meta page's write time; null: the system clock.
  uint32_t (*clock)() = nullptr;
};

class BTree {
 public:
  // Scan directions.
  enum class ScanHow { kAtKey = 1, kFirst = 3, kLast = 6, kNext = 7, kPrevious = 9 };

  // Results of Get, Put, Delete and Scan.
  static constexpr int kOk = 0;
  static constexpr int kNotFound = 1;  // also: existed (Put), end (Scan)
  static constexpr int kError = -1;

  // Put flags.
  static constexpr unsigned kPutReplace = 0;
  static constexpr unsigned kPutNoOverwrite = 8;

  // Opens a tree over an open pager (which it then owns): reads and checks
  // the meta page, or writes a new file in one transaction. Null on failure
  // with the state filled (22, 79, or the pager's failure).
  static std::unique_ptr<BTree> Open(std::unique_ptr<Pager> pager, const TreeOpenInfo& info,
                                     ErrorState* state);

  ~BTree();
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  // Commits an open batch and closes the pager. False when the final commit
  // failed; the tree is closed either way.
  bool Close(ErrorState* state);

  int Get(Bytes key, std::vector<uint8_t>* value, ErrorState* state);
  int Put(Bytes key, Bytes value, unsigned flags, ErrorState* state);
  int Delete(Bytes key, ErrorState* state);
  // kAtKey positions at the smallest key not below *key; kNext and kPrevious
  // without a cursor act as kFirst and kLast. Fills key and value.
  int Scan(ScanHow how, std::vector<uint8_t>* key, std::vector<uint8_t>* value, ErrorState* state);

  // Groups the following puts and deletes into one transaction, committed
  // by CommitBatch. A failed operation inside the batch drops the whole batch.
  bool BeginBatch(ErrorState* state);
  bool CommitBatch(ErrorState* state);

  Pager& pager() { return *pager_; }
  uint32_t page_size() const { return page_size_; }
  uint32_t largest_inline_item() const { return max_inline_; }
  bool byte_swapped() const { return byte_swapped_; }
  bool read_only() const { return read_only_; }
  uint32_t first_free_page() const { return first_free_; }
  const DatabaseTag& tag() const { return tag_; }
  uint32_t stamp() const { return stamp_; }
  uint64_t volume_offset() const { return volume_offset_; }
  // The C error number of the last failure that had one (22, 1, 79), else 0.
  int last_errno() const { return last_errno_; }

  // Walks the whole file and checks the tree's invariants: keys in order,
  // every key reachable by search, sibling links, every page used once,
  // tags and page sizes. For tests and for a scrub of a suspect file.
  bool CheckIntegrity(ErrorState* state);

  struct LeafItem {
    std::vector<uint8_t> key;
    std::vector<uint8_t> value;
  };
  // Every item of page `page` when it is a leaf (overflow parts assembled);
  // nothing for other pages. For walks in page order that keep no page
  // pinned between calls. A damaged page fails with 1001.
  bool ReadLeafPage(uint32_t page, std::vector<LeafItem>* items, ErrorState* state);

  // Reads one leaf item (overflow parts assembled), for page-by-page walks.
  bool ReadLeafItem(uint32_t page, uint32_t slot, std::vector<uint8_t>* key, std::vector<uint8_t>* value,
                    ErrorState* state);

  class PageRef;

 private:
  struct PathStep {
    uint32_t page;
    uint32_t slot;
  };
  struct Position {
    uint32_t page = 0;
    uint32_t slot = 0;
    bool exact = false;
  };
  struct Cursor {
    bool set = false;
    std::vector<uint8_t> key;
    uint32_t page = 0;
    uint32_t slot = 0;
    uint64_t generation = 0;
  };

  BTree(std::unique_ptr<Pager> pager, const TreeOpenInfo& info);

  bool ReadMeta(ErrorState* state);
  bool CreateFile(ErrorState* state);
  bool WriteMeta(ErrorState* state);
  void InstallFilters();

  // Transactions around one change.
  bool BeginChange(ErrorState* state);
  int EndChange(int result, ErrorState* state);

  bool FetchPage(uint32_t number, PageRef* ref, ErrorState* state);
  bool CheckPage(PageView page, ErrorState* state) const;
  bool AllocatePage(uint32_t flags, PageRef* ref, ErrorState* state);
  bool FreePage(PageRef& ref, ErrorState* state);

  bool ReadOverflow(uint32_t first, uint32_t size, std::vector<uint8_t>* out, ErrorState* state);
  bool WriteOverflow(Bytes data, uint32_t* first, ErrorState* state);
  bool FreeOverflow(uint32_t first, uint32_t size, ErrorState* state);
  bool MarkPreserved(uint32_t first, ErrorState* state);

  // The key of a slot (overflow assembled into `scratch`).
  bool SlotKey(PageView page, uint32_t slot, std::vector<uint8_t>* scratch, Bytes* key, ErrorState* state);
  bool LeafValue(PageView page, uint32_t slot, std::vector<uint8_t>* out, ErrorState* state);
  bool CompareWithSlot(Bytes key, PageView page, uint32_t slot, int* result, ErrorState* state);

  // Finds the leaf for key; fills path_ with the internal pages passed.
  bool Search(Bytes key, Position* position, PageRef* leaf, ErrorState* state);
  // The insertion-order hint: *hinted when the hinted page takes the key
  // (with room for `item_size`) without a search.
  bool TryHint(Bytes key, uint32_t item_size, Position* position, PageRef* leaf, bool* hinted,
               ErrorState* state);
  void UpdateHint(const PageRef& leaf, uint32_t slot);
  int PutInTransaction(Bytes key, Bytes value, unsigned flags, ErrorState* state);
  int DeleteInTransaction(Bytes key, ErrorState* state);
  bool RemoveLeafItem(PageView page, uint32_t slot, ErrorState* state);
  bool InsertItem(PageRef& page, uint32_t slot, const std::vector<uint8_t>& item, size_t level,
                  ErrorState* state);
  bool SplitPage(PageRef& page, uint32_t slot, const std::vector<uint8_t>& item, size_t level,
                 ErrorState* state);
  bool SeparatorFor(PageView left, PageView right, bool shorten, std::vector<uint8_t>* item,
                    ErrorState* state);
  bool RemoveFromParent(size_t level, ErrorState* state);

  int ScanFirstOrLast(bool first, std::vector<uint8_t>* key, std::vector<uint8_t>* value, ErrorState* state);
  int ScanFrom(uint32_t page, int64_t slot, bool forward, std::vector<uint8_t>* key,
               std::vector<uint8_t>* value, ErrorState* state);

  bool FailTree(ErrorState* state, int err, const char* what);

  std::unique_ptr<Pager> pager_;
  CompareFunction compare_;
  PrefixFunction prefix_;
  uint32_t (*clock_)();
  uint32_t page_size_ = 0;
  uint32_t max_inline_ = 0;
  uint32_t min_keys_ = 2;
  uint32_t first_free_ = 0;
  uint32_t first_free_at_begin_ = 0;
  uint64_t volume_offset_ = 0;
  DatabaseTag tag_;
  uint32_t stamp_ = kNoStamp;
  bool byte_swapped_ = false;
  bool read_only_ = false;
  bool meta_changed_ = false;
  bool in_batch_ = false;
  int last_errno_ = 0;
  uint64_t generation_ = 0;
  // Where the last put went when it was the rightmost leaf's last slot
  // (forward) or the leftmost leaf's first (backward): the next put in the
  // same direction tries that page before a search.
  enum class InsertOrder { kNone, kForward, kBackward };
  InsertOrder hint_order_ = InsertOrder::kNone;
  uint32_t hint_page_ = 0;
  std::vector<PathStep> path_;
  Cursor cursor_;
};

}  // namespace qx::service
