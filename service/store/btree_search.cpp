// Reading the B+tree: search, get and the scan cursor.
#include "service/store/btree_internal.h"
#include "service/store/store_error.h"

namespace qx::service {

namespace {
// Deeper than this is a damaged file (or a loop in it).
constexpr size_t kMaxDepth = 50;
}  // namespace

// Walks down from the root, page 1, to the leaf where key is or would be. path_ receives the
// internal pages passed, root first, with the slot taken in each; the leaf is not in it. The leaf
// stays referenced in the caller's PageRef, so it can be read without another fetch.
bool BTree::Search(Bytes key, Position* position, PageRef* leaf, ErrorState* state) {
  path_.clear();
  uint32_t number = 1;
  for (size_t depth = 0;; ++depth) {
    if (depth >= kMaxDepth)
      return FailCorrupted(state, kTextDbCorrupted, "the tree is deeper than %zu levels", kMaxDepth);
    PageRef ref;
    if (!FetchPage(number, &ref, state)) return false;
    PageView page = ref.view();
    const uint32_t type = page.type();
    if (type != kPageLeaf && type != kPageInternal) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u is reached as a tree page but has type %u",
                           number, type);
    }
    const uint32_t count = page.count();
    uint32_t base = 0;
    uint32_t probe = 0;
    bool exact = false;
    // Binary search: slots before base have smaller keys, and span counts the slots still open
    // from base on. With 5 slots and a key between slots 2 and 3, the probes are 2, 4 and 3, and
    // base ends at 3.
    for (uint32_t span = count; span != 0; span >>= 1) {
      probe = base + span / 2;
      int c = 0;
      if (!CompareWithSlot(key, page, probe, &c, state)) return false;
      if (c == 0) {
        exact = true;
        break;
      }
      if (c > 0) {
        base = probe + 1;
        // The probed slot is ruled out too, so it leaves the span before the halving; without this
        // an even span would reach one slot too far.
        --span;
      }
    }
    // Without an exact match base is the insertion point, which equals count when key is larger
    // than all keys in the leaf.
    if (type == kPageLeaf) {
      *position = {number, exact ? probe : base, exact};
      *leaf = std::move(ref);
      return true;
    }
    if (count == 0) return FailCorrupted(state, kTextDbCorrupted, "internal page %u has no items", number);
    // The child to follow belongs to the last key not larger than the one sought: a base of 3
    // leads to slot 2. A base of 0 is held at slot 0; it can't occur in a leftmost internal page,
    // whose first slot compares as smaller than every key.
    const uint32_t slot = exact ? probe : (base == 0 ? 0 : base - 1);
    path_.push_back({number, slot});
    number = item::SecondWord(item::At(page, slot));
  }
}

// A missing key is kNotFound and not an error, and state is then left alone here. A null value
// makes this a test for existence.
int BTree::Get(Bytes key, std::vector<uint8_t>* value, ErrorState* state) {
  if (!pager_->is_open()) return FailErrno(state, kTreeErrorInvalid, "the tree is closed"), kError;
  Position position;
  PageRef leaf;
  if (!Search(key, &position, &leaf, state)) return kError;
  if (!position.exact) return kNotFound;
  if (value != nullptr && !LeafValue(leaf.view(), position.slot, value, state)) return kError;
  return kOk;
}

// Moves the cursor and returns the item it lands on. For kAtKey, key is both input and output: it
// is replaced by the first key at or after the one given.
int BTree::Scan(ScanHow how, std::vector<uint8_t>* key, std::vector<uint8_t>* value, ErrorState* state) {
  if (!pager_->is_open()) return FailErrno(state, kTreeErrorInvalid, "the tree is closed"), kError;
  switch (how) {
    case ScanHow::kFirst:
      return ScanFirstOrLast(true, key, value, state);
    case ScanHow::kLast:
      return ScanFirstOrLast(false, key, value, state);
    case ScanHow::kAtKey: {
      if (key == nullptr) return FailTree(state, kTreeErrorInvalid, "a positioned scan needs a key"), kError;
      Position position;
      PageRef leaf;
      // The slot may be one past the leaf's last item; ScanFrom then goes on to the next leaf.
      if (!Search(Bytes(*key), &position, &leaf, state)) return kError;
      leaf.Release();
      return ScanFrom(position.page, position.slot, true, key, value, state);
    }
    case ScanHow::kNext:
    case ScanHow::kPrevious: {
      const bool forward = how == ScanHow::kNext;
      // Without a cursor, kNext starts at the first item and kPrevious at the last.
      if (!cursor_.set) return ScanFirstOrLast(forward, key, value, state);
      // An equal generation means the remembered page and slot still name the same item, which
      // saves a search.
      if (cursor_.generation == generation_) {
        return ScanFrom(cursor_.page, int64_t{cursor_.slot} + (forward ? 1 : -1), forward, key, value, state);
      }
      // The tree changed since the cursor was set (its item may even be
      // gone): find the cursor's key again and step from there.
      Position position;
      PageRef leaf;
      const std::vector<uint8_t> saved = cursor_.key;
      if (!Search(Bytes(saved), &position, &leaf, state)) return kError;
      leaf.Release();
      int64_t slot = position.slot;
      // If the key is gone, its slot already holds the next larger one, so only an exact match
      // steps forward. Suppose the cursor was on d in b, d, f and d was deleted: the search gives
      // slot 1, so kNext reads f there and kPrevious reads b in slot 0.
      if (forward && position.exact) ++slot;
      if (!forward) --slot;
      return ScanFrom(position.page, slot, forward, key, value, state);
    }
  }
  return FailTree(state, kTreeErrorInvalid, "unknown scan direction"), kError;
}

// Follows the first or last child down to a leaf, without comparing keys or touching path_.
int BTree::ScanFirstOrLast(bool first, std::vector<uint8_t>* key, std::vector<uint8_t>* value,
                           ErrorState* state) {
  uint32_t number = 1;
  for (size_t depth = 0;; ++depth) {
    if (depth >= kMaxDepth) {
      return FailCorrupted(state, kTextDbCorrupted, "the tree is deeper than %zu levels", kMaxDepth), kError;
    }
    PageRef ref;
    if (!FetchPage(number, &ref, state)) return kError;
    PageView page = ref.view();
    if (page.type() == kPageLeaf) {
      const uint32_t count = page.count();
      ref.Release();
      // An empty leaf gives slot -1 for a backward scan, which ScanFrom takes as a move to the
      // previous leaf.
      return ScanFrom(number, first ? 0 : int64_t{count} - 1, first, key, value, state);
    }
    if (page.type() != kPageInternal || page.count() == 0) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u is no usable tree page", number), kError;
    }
    const uint32_t child = item::SecondWord(item::At(page, first ? 0 : page.count() - 1));
    if (child == 0 || child == number) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u points at page %u as its child", number, child),
             kError;
    }
    number = child;
  }
}

// Returns the item at slot, or the nearest one in the scan's direction if slot lies just outside
// the leaf: -1 going backward, count going forward. Empty leaves are passed over. The cursor
// changes only when an item has been read, so reaching the end or failing leaves it where it was.
int BTree::ScanFrom(uint32_t number, int64_t slot, bool forward, std::vector<uint8_t>* key,
                    std::vector<uint8_t>* value, ErrorState* state) {
  // Each step moves to another leaf; a damaged chain cannot make more steps
  // than there are pages.
  for (uint64_t steps = 0; steps <= pager_->page_count(); ++steps) {
    PageRef ref;
    if (!FetchPage(number, &ref, state)) return kError;
    PageView page = ref.view();
    if (page.type() != kPageLeaf) {
      return FailCorrupted(state, kTextDbCorrupted, "the leaf chain leads to page %u of type %u", number,
                           page.type()),
             kError;
    }
    const int64_t count = page.count();
    if (slot < 0 && !forward) {
      // fall through to the previous leaf
    } else if (slot >= 0 && slot < count) {
      std::vector<uint8_t> k;
      std::vector<uint8_t> scratch;
      Bytes slot_key;
      if (!SlotKey(page, static_cast<uint32_t>(slot), &scratch, &slot_key, state)) return kError;
      k.assign(slot_key.begin(), slot_key.end());
      if (value != nullptr && !LeafValue(page, static_cast<uint32_t>(slot), value, state)) return kError;
      cursor_.set = true;
      cursor_.key = k;
      cursor_.page = number;
      cursor_.slot = static_cast<uint32_t>(slot);
      cursor_.generation = generation_;
      if (key != nullptr) *key = std::move(k);
      return kOk;
    }
    const uint32_t next = forward ? page.next() : page.previous();
    if (next == 0) return kNotFound;
    // Page 1 is the root and has no siblings, so a link to it is damage.
    if (next == number || next < 2) {
      return FailCorrupted(state, kTextDbCorrupted, "leaf %u links to page %u", number, next), kError;
    }
    number = next;
    if (forward) {
      slot = 0;
    } else {
      // A backward step enters a leaf at its last item, so its count is needed first. An empty
      // leaf gives -1 and the next round moves on.
      PageRef previous;
      if (!FetchPage(number, &previous, state)) return kError;
      slot = int64_t{previous.view().count()} - 1;
    }
  }
  return FailCorrupted(state, kTextDbCorrupted, "the leaf chain has a loop"), kError;
}

}  // namespace qx::service
