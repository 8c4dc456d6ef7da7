// Changing the B+tree: put with overflow items and page splits, delete with
// freeing of emptied pages.
#include <algorithm>
#include <cstring>

#include "service/store/btree_internal.h"
#include "service/store/store_error.h"

namespace qx::service {

int BTree::Put(Bytes key, Bytes value, unsigned flags, ErrorState* state) {
  if (!pager_->is_open()) return FailErrno(state, kTreeErrorInvalid, "the tree is closed"), kError;
  if (flags != kPutReplace && flags != kPutNoOverwrite)
    return FailTree(state, kTreeErrorInvalid, "bad put flags"), kError;
  if (key.size() > UINT32_MAX || value.size() > UINT32_MAX) {
    return FailTree(state, kTreeErrorInvalid, "key or value too large"), kError;
  }
  if (!BeginChange(state)) return kError;
  return EndChange(PutInTransaction(key, value, flags, state), state);
}

int BTree::Delete(Bytes key, ErrorState* state) {
  if (!pager_->is_open()) return FailErrno(state, kTreeErrorInvalid, "the tree is closed"), kError;
  if (!BeginChange(state)) return kError;
  return EndChange(DeleteInTransaction(key, state), state);
}

bool BTree::TryHint(Bytes key, uint32_t item_size, Position* position, PageRef* leaf, bool* hinted,
                    ErrorState* state) {
  *hinted = false;
  if (hint_order_ == InsertOrder::kNone) return true;
  if (hint_page_ < 2 || hint_page_ >= pager_->page_count()) {
    hint_order_ = InsertOrder::kNone;
    return true;
  }
  PageRef ref;
  if (!FetchPage(hint_page_, &ref, state)) return false;
  PageView page = ref.view();
  // The page is checked again every time: it may have been freed or reused
  // since. A leaf without a next page is the rightmost one, and a key not
  // below its last key belongs there (likewise at the left end).
  const bool forward = hint_order_ == InsertOrder::kForward;
  if (page.type() != kPageLeaf || page.count() == 0 || page.free_space() < item_size + 2 ||
      (forward ? page.next() : page.previous()) != 0) {
    return true;
  }
  const uint32_t probe = forward ? page.count() - 1 : 0;
  int c = 0;
  if (!CompareWithSlot(key, page, probe, &c, state)) return false;
  if (forward ? c < 0 : c > 0) return true;
  *position = {hint_page_, c == 0 ? probe : (forward ? page.count() : 0), c == 0};
  *leaf = std::move(ref);
  path_.clear();
  *hinted = true;
  return true;
}

void BTree::UpdateHint(const PageRef& leaf, uint32_t slot) {
  const PageView page = leaf.view();
  hint_page_ = leaf.number();
  if (page.next() == 0 && slot + 1 == page.count()) {
    hint_order_ = InsertOrder::kForward;
  } else if (page.previous() == 0 && slot == 0) {
    hint_order_ = InsertOrder::kBackward;
  } else {
    hint_order_ = InsertOrder::kNone;
  }
}

int BTree::PutInTransaction(Bytes key, Bytes value, unsigned flags, ErrorState* state) {
  // Which parts go to overflow chains: the key when it alone is too large,
  // then the value, then the key after all.
  bool key_overflow = key.size() > max_inline_;
  const auto inline_size = [&](bool k, bool v) {
    return (k ? kOverflowReferenceSize : key.size()) + (v ? kOverflowReferenceSize : value.size());
  };
  bool value_overflow = inline_size(key_overflow, false) > max_inline_;
  if (inline_size(key_overflow, value_overflow) > max_inline_) key_overflow = true;
  const uint32_t item_size = RoundUp4(kItemHeaderSize + inline_size(key_overflow, value_overflow));

  Position position;
  PageRef leaf;
  bool hinted = false;
  if (!TryHint(key, item_size, &position, &leaf, &hinted, state)) return kError;
  if (!hinted && !Search(key, &position, &leaf, state)) return kError;
  bool existed = false;
  if (position.exact) {
    if (flags & kPutNoOverwrite) return kNotFound;
    // Only the leaf item goes: the leaf stays even when it becomes empty,
    // since the new item lands in it at once.
    if (!RemoveLeafItem(leaf.view(), position.slot, state)) return kError;
    leaf.MarkDirty();
    existed = true;
  }

  std::vector<uint8_t> key_ref;
  std::vector<uint8_t> value_ref;
  if (key_overflow) {
    uint32_t first = 0;
    if (!WriteOverflow(key, &first, state)) return kError;
    key_ref = item::MakeReference(first, static_cast<uint32_t>(key.size()));
  }
  if (value_overflow) {
    uint32_t first = 0;
    if (!WriteOverflow(value, &first, state)) return kError;
    value_ref = item::MakeReference(first, static_cast<uint32_t>(value.size()));
  }
  const uint8_t item_flags =
      (key_overflow ? kItemKeyOverflow : 0) | (value_overflow ? kItemValueOverflow : 0);
  std::vector<uint8_t> new_item = item::MakeLeaf(key_overflow ? Bytes(key_ref) : key,
                                                 value_overflow ? Bytes(value_ref) : value, item_flags);
  const bool fits = leaf.view().free_space() >= new_item.size() + 2;
  if (!InsertItem(leaf, position.slot, new_item, path_.size(), state)) return kError;
  if (fits) {
    UpdateHint(leaf, position.slot);
  } else {
    hint_order_ = InsertOrder::kNone;  // the item went to a page of the split
  }
  return existed ? kNotFound : kOk;
}

bool BTree::RemoveLeafItem(PageView page, uint32_t slot, ErrorState* state) {
  const uint8_t* it = item::At(page, slot);
  const uint8_t flags = item::Flags(it);
  const uint8_t* key = item::KeyBytes(it);
  const uint8_t* value = key + item::KeySize(it);
  if ((flags & kItemKeyOverflow) &&
      !FreeOverflow(LoadHost<uint32_t>(key), LoadHost<uint32_t>(key + 4), state)) {
    return false;
  }
  if ((flags & kItemValueOverflow) &&
      !FreeOverflow(LoadHost<uint32_t>(value), LoadHost<uint32_t>(value + 4), state)) {
    return false;
  }
  item::Remove(page, slot);
  return true;
}

bool BTree::InsertItem(PageRef& page, uint32_t slot, const std::vector<uint8_t>& bytes, size_t level,
                       ErrorState* state) {
  PageView view = page.view();
  if (view.free_space() >= bytes.size() + 2) {
    item::Place(view, slot, Bytes(bytes));
    page.MarkDirty();
    return true;
  }
  return SplitPage(page, slot, bytes, level, state);
}

namespace {

struct SplitItem {
  Bytes bytes;
  bool overflow_key;
};

// Where the items of a full page plus the new one divide: the left page takes
// items until half the usable space is used (an overflow key is passed over
// up to three times, so that it is seldom promoted), never the old page's
// last item, and never more than fits once the new item is behind it. The
// result always leaves both pages within their space.
size_t ChooseSplit(const std::vector<SplitItem>& items, size_t new_slot, uint32_t capacity) {
  const size_t n = items.size();
  size_t k = n;
  uint64_t used = 0;
  int skipped = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t size = items[i].bytes.size() + 2;
    const bool is_new = i == new_slot;
    const bool last_old = !is_new && (i < new_slot ? i : i - 1) == n - 2;
    if (i > 0 && (last_old || (i > new_slot && used + size >= capacity))) {
      k = i;
      break;
    }
    used += size;
    if (used >= capacity / 2) {
      if (items[i].overflow_key && skipped < 3) {
        ++skipped;
        continue;
      }
      k = i + 1;
      break;
    }
  }
  k = std::clamp<size_t>(k, 1, n - 1);
  auto fits = [&](size_t split) {
    uint64_t left = 0, right = 0;
    for (size_t i = 0; i < n; ++i) (i < split ? left : right) += items[i].bytes.size() + 2;
    return left <= capacity && right <= capacity;
  };
  if (fits(k)) return k;
  for (size_t distance = 1; distance < n; ++distance) {
    if (k > distance && k - distance >= 1 && fits(k - distance)) return k - distance;
    if (k + distance <= n - 1 && fits(k + distance)) return k + distance;
  }
  return k;  // unreachable for items within the inline limit
}

void Fill(PageView page, const std::vector<SplitItem>& items, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) item::Place(page, static_cast<uint32_t>(i - from), items[i].bytes);
}

}  // namespace

bool BTree::SplitPage(PageRef& page, uint32_t slot, const std::vector<uint8_t>& bytes, size_t level,
                      ErrorState* state) {
  // Work from a copy of the old page: the page itself is rebuilt.
  std::vector<uint8_t> old(page.bytes(), page.bytes() + page_size_);
  PageView old_view(old.data(), page_size_);
  const uint32_t type = old_view.type();
  const uint32_t old_count = old_view.count();
  std::vector<SplitItem> items;
  items.reserve(old_count + 1);
  for (uint32_t i = 0; i < old_count; ++i) {
    if (i == slot) items.push_back({Bytes(bytes), (bytes[8] & kItemKeyOverflow) != 0});
    const uint8_t* it = item::At(old_view, i);
    items.push_back({Bytes(it, item::SizeAt(old_view, i)), (item::Flags(it) & kItemKeyOverflow) != 0});
  }
  if (slot >= old_count) items.push_back({Bytes(bytes), (bytes[8] & kItemKeyOverflow) != 0});

  const uint32_t capacity = page_size_ - header::kSize;
  const bool is_root = page.number() == 1;
  // A page of a damaged file may claim to be full while holding almost
  // nothing, or hold items larger than this tree makes: refuse to split what
  // cannot be divided into two pages.
  if (items.size() < 2) {
    return FailCorrupted(state, kTextDbCorrupted, "page %u is full but holds %u items", page.number(),
                         old_count);
  }
  size_t split;
  if (!is_root && old_view.next() == 0 && slot == old_count) {
    // Appending past the end of the rightmost page: the new item alone
    // opens the new right page, so sequential inserts fill pages fully.
    split = old_count;
  } else {
    split = ChooseSplit(items, slot, capacity);
  }
  {
    uint64_t left = 0, right = 0;
    for (size_t i = 0; i < items.size(); ++i) (i < split ? left : right) += items[i].bytes.size() + 2;
    if (split == 0 || split >= items.size() || left > capacity || right > capacity) {
      return FailCorrupted(state, kTextDbCorrupted, "the items of page %u do not fit two pages",
                           page.number());
    }
  }

  PageRef right;
  if (!AllocatePage(type, &right, state)) return false;
  Fill(right.view(), items, split, items.size());

  if (is_root) {
    // The root keeps page number 1: both halves move to new pages and the
    // root becomes an internal page over them.
    PageRef left;
    if (!AllocatePage(type, &left, state)) return false;
    Fill(left.view(), items, 0, split);
    left.view().set_next(right.number());
    right.view().set_previous(left.number());
    std::vector<uint8_t> separator;
    if (!SeparatorFor(left.view(), right.view(), false, &separator, state)) return false;
    StoreHost<uint32_t>(separator.data() + 4, right.number());
    PageView root = page.view();
    const uint32_t write_count = LoadHost<uint32_t>(page.bytes() + header::kWriteCount);
    std::memset(page.bytes() + header::kSize, 0, page_size_ - header::kSize);
    root.Initialise(1, kPageInternal);
    root.set_write_count(write_count);
    std::vector<uint8_t> leftmost = item::MakeInternal(Bytes(), left.number(), 0);
    item::Place(root, 0, Bytes(leftmost));
    item::Place(root, 1, Bytes(separator));
    page.MarkDirty();
    return true;
  }

  // The old page becomes the left half; the new page goes after it.
  const uint32_t old_next = old_view.next();
  right.view().set_previous(page.number());
  right.view().set_next(old_next);
  if (old_next != 0) {
    PageRef next;
    if (!FetchPage(old_next, &next, state)) return false;
    next.view().set_previous(right.number());
    next.MarkDirty();
  }
  PageView left = page.view();
  std::memset(page.bytes() + header::kSize, 0, page_size_ - header::kSize);
  left.set_lower(header::kSize);
  left.set_upper(page_size_);
  left.set_next(right.number());
  Fill(left, items, 0, split);
  page.MarkDirty();

  const bool shorten = prefix_ != nullptr && type == kPageLeaf && (old_view.previous() != 0 || slot > 1);
  std::vector<uint8_t> separator;
  if (!SeparatorFor(left, right.view(), shorten, &separator, state)) return false;
  StoreHost<uint32_t>(separator.data() + 4, right.number());
  right.Release();
  page.Release();

  if (level == 0) return FailCorrupted(state, kTextDbCorrupted, "a page below the root has no parent");
  const PathStep parent_step = path_[level - 1];
  PageRef parent;
  if (!FetchPage(parent_step.page, &parent, state)) return false;
  return InsertItem(parent, parent_step.slot + 1, separator, level - 1, state);
}

bool BTree::SeparatorFor(PageView left, PageView right, bool shorten, std::vector<uint8_t>* out,
                         ErrorState* state) {
  const uint8_t* first = item::At(right, 0);
  const uint8_t flags = item::Flags(first) & kItemKeyOverflow;
  Bytes key(item::KeyBytes(first), item::KeySize(first));
  if (flags & kItemKeyOverflow) {
    // The internal page shares the chain: it must never be freed with the
    // leaf item.
    if (!MarkPreserved(LoadHost<uint32_t>(key.data()), state)) return false;
  } else if (shorten && left.count() > 0) {
    std::vector<uint8_t> scratch;
    Bytes last;
    if (!SlotKey(left, left.count() - 1, &scratch, &last, state)) return false;
    const size_t needed = prefix_(last, key);
    if (needed < key.size() && RoundUp4(kItemHeaderSize + needed) < RoundUp4(kItemHeaderSize + key.size())) {
      key = key.first(needed);
    }
  }
  *out = item::MakeInternal(key, 0, flags);
  return true;
}

int BTree::DeleteInTransaction(Bytes key, ErrorState* state) {
  hint_order_ = InsertOrder::kNone;
  Position position;
  PageRef leaf;
  if (!Search(key, &position, &leaf, state)) return kError;
  if (!position.exact) return kNotFound;
  if (!RemoveLeafItem(leaf.view(), position.slot, state)) return kError;
  leaf.MarkDirty();
  if (leaf.view().count() > 0 || leaf.number() == 1) return kOk;

  // An empty leaf leaves the tree: unlink it from its siblings, free it and
  // remove its item from the parent (and so on up).
  PageView page = leaf.view();
  const uint32_t previous = page.previous();
  const uint32_t next = page.next();
  if (previous != 0) {
    PageRef sibling;
    if (!FetchPage(previous, &sibling, state)) return kError;
    sibling.view().set_next(next);
    sibling.MarkDirty();
  }
  if (next != 0) {
    PageRef sibling;
    if (!FetchPage(next, &sibling, state)) return kError;
    sibling.view().set_previous(previous);
    sibling.MarkDirty();
  }
  if (!FreePage(leaf, state)) return kError;
  return RemoveFromParent(path_.size(), state) ? kOk : kError;
}

bool BTree::RemoveFromParent(size_t level, ErrorState* state) {
  if (level == 0) return FailCorrupted(state, kTextDbCorrupted, "a page below the root has no parent");
  const PathStep step = path_[level - 1];
  PageRef parent;
  if (!FetchPage(step.page, &parent, state)) return false;
  PageView page = parent.view();
  if (page.type() != kPageInternal || step.slot >= page.count()) {
    return FailCorrupted(state, kTextDbCorrupted, "page %u changed under a delete", step.page);
  }
  if (step.slot == 0 && page.count() > 1) {
    // The first key of an internal page must stay at or below every key of
    // its subtree: search sends keys below it to the first child, and a
    // later split there would put a smaller separator after it. So the
    // first item keeps its key and takes over the second item's child.
    const uint32_t next_child = item::SecondWord(item::At(page, 1));
    item::Remove(page, 1);
    StoreHost<uint32_t>(item::MutableAt(page, 0) + 4, next_child);
  } else {
    item::Remove(page, step.slot);
  }
  parent.MarkDirty();
  if (page.count() > 0) return true;
  if (parent.number() == 1) {
    // The root is never freed: it becomes an empty leaf.
    const uint32_t write_count = LoadHost<uint32_t>(parent.bytes() + header::kWriteCount);
    std::memset(parent.bytes() + header::kSize, 0, page_size_ - header::kSize);
    page.Initialise(1, kPageLeaf);
    page.set_write_count(write_count);
    return true;
  }
  const uint32_t previous = page.previous();
  const uint32_t next = page.next();
  if (previous != 0) {
    PageRef sibling;
    if (!FetchPage(previous, &sibling, state)) return false;
    sibling.view().set_next(next);
    sibling.MarkDirty();
  }
  if (next != 0) {
    PageRef sibling;
    if (!FetchPage(next, &sibling, state)) return false;
    sibling.view().set_previous(previous);
    sibling.MarkDirty();
  }
  if (!FreePage(parent, state)) return false;
  return RemoveFromParent(level - 1, state);
}

}  // namespace qx::service
