// Page access for the B+tree: fetching and checking pages read from disk,
// allocating and freeing pages, overflow chains, reading keys and values.
#include <cstring>

#include "service/store/btree_internal.h"
#include "service/store/store_error.h"

namespace qx::service {

// Pins the page in ref and checks it the first time it is seen. On success ref holds the page;
// when a check fails ref is released again, so the caller has nothing to clean up. The other
// methods here read page fields and items without bounds checks of their own and depend on having
// come through this one.
bool BTree::FetchPage(uint32_t number, PageRef* ref, ErrorState* state) {
  uint8_t* bytes = pager_->RetrievePage(number, state);
  if (bytes == nullptr) return false;
  ref->Reset(pager_.get(), bytes, number);
  // A page already marked skips the tests below, so code that builds a page itself has to mark it,
  // as AllocatePage does.
  if (Pager::IsChecked(bytes)) return true;
  PageView page(bytes, page_size_);
  if (number != 0) {
    // Every page the service wrote carries its database's tag and the page
    // size; a page without them belongs to something else.
    const DatabaseTag tag{LoadLittle<uint32_t>(bytes + header::kTag),
                          LoadLittle<uint32_t>(bytes + header::kTag + 4)};
    // The tag is stored little-endian and the page size in host order, hence the two kinds of
    // load. Comparing the stored number with the requested one catches a page that sits at the
    // wrong place in the file.
    if (tag != tag_ || LoadHost<uint32_t>(bytes + header::kPageSize) != page_size_ ||
        page.number() != number) {
      ref->Release();
      return FailCorrupted(state, kTextDbCorrupted, "page %u does not carry this database's header", number);
    }
    const uint32_t type = page.type();
    // Only tree pages hold items. Overflow and free pages have lower and upper set to 0, which
    // CheckPage would refuse because lower must be at least header::kSize.
    if ((type == kPageLeaf || type == kPageInternal) && !CheckPage(page, state)) {
      ref->Release();
      return false;
    }
  }
  Pager::MarkChecked(bytes);
  return true;
}

// Proves that each item lies between upper and the end of the page and that the page numbers it
// holds are within the file. It does not follow those numbers, so what the target pages contain is
// checked when they are fetched.
bool BTree::CheckPage(PageView page, ErrorState* state) const {
  const uint32_t number = page.number();
  const uint32_t lower = page.lower();
  const uint32_t upper = page.upper();
  // Equal lower and upper pass, as does an upper equal to the page size, which leaves no room for
  // items.
  if (lower < header::kSize || lower % 2 != 0 || upper < lower || upper > page_size_) {
    return FailCorrupted(state, kTextDbCorrupted, "page %u has lower %u and upper %u", number, lower, upper);
  }
  const bool leaf = page.type() == kPageLeaf;
  const uint32_t count = page.count();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = page.slot(i);
    // The item's fixed header must fit in the page before the sizes inside it are read.
    if (offset < upper || uint64_t{offset} + kItemHeaderSize > page_size_) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u: slot %u points at %u", number, i, offset);
    }
    const uint8_t* it = page.bytes() + offset;
    const uint32_t key_size = item::KeySize(it);
    const uint32_t second = item::SecondWord(it);
    const uint8_t flags = item::Flags(it);
    // Summed in 64 bits: a damaged size near 4 GiB would wrap a 32-bit sum to a small number and
    // pass the page size test below.
    uint64_t end = uint64_t{offset} + kItemHeaderSize + key_size;
    bool bad = false;
    // The second word has two meanings. In a leaf it is the number of value bytes stored in the
    // item, so it adds to the end; in an internal page it is the child's page number, which must
    // be above the root, page 1, and adds no bytes.
    if (leaf) {
      end += second;
      bad = (flags & ~(kItemKeyOverflow | kItemValueOverflow)) != 0 ||
            ((flags & kItemValueOverflow) && second != kOverflowReferenceSize);
    } else {
      bad = (flags & ~kItemKeyOverflow) != 0 || second < 2 || second >= pager_->page_count();
    }
    bad = bad || ((flags & kItemKeyOverflow) && key_size != kOverflowReferenceSize) || end > page_size_;
    if (bad) return FailCorrupted(state, kTextDbCorrupted, "page %u: item %u is damaged", number, i);
    // An overflow reference is two host-order words, the first page of the chain and then the full
    // length. A length of 0 is refused.
    auto bad_reference = [&](const uint8_t* ref) {
      const uint32_t first = LoadHost<uint32_t>(ref);
      return first < 2 || first >= pager_->page_count() || LoadHost<uint32_t>(ref + 4) == 0;
    };
    // The references are read only now, after the test above has shown that they have the right
    // size and end within the page. The value's reference follows the stored key bytes.
    if (((flags & kItemKeyOverflow) && bad_reference(it + kItemHeaderSize)) ||
        (leaf && (flags & kItemValueOverflow) && bad_reference(it + kItemHeaderSize + key_size))) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u: item %u has a damaged overflow reference",
                           number, i);
    }
  }
  return true;
}

// Hands out a zeroed page with the given flags, already marked checked and dirty, from the head of
// the free list or from a grown file. Callers set the remaining fields themselves, as
// WriteOverflow does with lower and upper.
bool BTree::AllocatePage(uint32_t flags, PageRef* ref, ErrorState* state) {
  if (first_free_ == 0) {
    // Grow the file by 64 pages at once: one to use, 63 onto the free list.
    uint32_t number = 0;
    uint8_t* bytes = pager_->CreatePage(&number, state);
    if (bytes == nullptr) return false;
    ref->Reset(pager_.get(), bytes, number);
    // This is 0 on this branch, so the last spare page ends the list.
    uint32_t old_first = first_free_;
    uint32_t spare[63];
    int made = 0;
    for (; made < 63; ++made) {
      uint8_t* free_bytes = pager_->CreatePage(&spare[made], state);
      if (free_bytes == nullptr) return false;
      std::memset(free_bytes, 0, page_size_);
      PageView(free_bytes, page_size_).Initialise(spare[made], kPageFree);
      PageView(free_bytes, page_size_).set_lower(0);
      PageView(free_bytes, page_size_).set_upper(0);
      Pager::MarkChecked(free_bytes);
      // The next page of the chain is the next one made; the last one points
      // at the old list.
      PageView(free_bytes, page_size_).set_next(made == 62 ? old_first : spare[made] + 1);
      pager_->ReleasePage(free_bytes, Pager::kReleaseDirty);
    }
    first_free_ = spare[0];
    meta_changed_ = true;
  } else {
    if (!FetchPage(first_free_, ref, state)) return false;
    PageView page = ref->view();
    // Read before the memset below wipes the link.
    const uint32_t next = page.next();
    // A next of 0 is valid and means the list ends here; 1 is the tree's root and can't be free.
    if (page.type() != kPageFree || next == 1 || next >= pager_->page_count()) {
      ref->Release();
      return FailCorrupted(state, kTextDbCorrupted, "the free list is damaged at page %u", first_free_);
    }
    first_free_ = next;
    meta_changed_ = true;
  }
  std::memset(ref->bytes(), 0, page_size_);
  ref->view().Initialise(ref->number(), flags);
  Pager::MarkChecked(ref->bytes());
  ref->MarkDirty();
  return true;
}

// Pushes the page onto the head of the free list, so the page freed last is reused first. The link
// to the next page is overwritten and ref is released, so a caller that walks a chain must copy
// the link beforehand.
bool BTree::FreePage(PageRef& ref, ErrorState*) {
  PageView page = ref.view();
  const uint32_t number = ref.number();
  // Zeroed, so that nothing of a deleted record lingers in a free page.
  std::memset(ref.bytes() + header::kSize, 0, page_size_ - header::kSize);
  page.set_flags(kPageFree);
  page.set_previous(0);
  page.set_lower(0);
  page.set_upper(0);
  page.set_next(first_free_);
  first_free_ = number;
  meta_changed_ = true;
  ref.MarkDirty();
  ref.Release();
  return true;
}

namespace {
// Rounds up to whole pages. With 4000 usable bytes per page, 4000 bytes take one page, 4001 take
// two and 0 take none. The 64-bit size keeps the sum from wrapping for lengths near the 32-bit
// limit.
uint32_t PagesFor(uint64_t size, uint32_t page_size) {
  const uint32_t per_page = page_size - header::kSize;
  return static_cast<uint32_t>((size + per_page - 1) / per_page);
}
}  // namespace

// Collects a chain into out, which ends up exactly size bytes long. The number of pages comes from
// size and not from the links, so a chain that loops still ends. After a failure out may hold only
// part of the data.
bool BTree::ReadOverflow(uint32_t first, uint32_t size, std::vector<uint8_t>* out, ErrorState* state) {
  const uint32_t pages = PagesFor(size, page_size_);
  // The chain cannot be longer than the file: no allocation from a size the
  // file cannot back.
  if (pages > pager_->page_count()) {
    return FailCorrupted(state, kTextDbCorrupted, "an overflow chain of %u bytes is longer than the file",
                         size);
  }
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    return setCode__cause(state, kErrorNoMemory), false;
  }
  const uint32_t per_page = page_size_ - header::kSize;
  uint32_t number = first;
  uint32_t copied = 0;
  for (uint32_t i = 0; i < pages; ++i) {
    // A chain that ends too early arrives here with a number of 0 and is reported as damaged.
    if (number < 2 || number >= pager_->page_count()) {
      return FailCorrupted(state, kTextDbCorrupted, "an overflow chain leads to page %u", number);
    }
    PageRef ref;
    if (!FetchPage(number, &ref, state)) return false;
    if (ref.view().type() != kPageOverflow) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u of an overflow chain is not an overflow page",
                           number);
    }
    // The last page holds the remainder: 9000 bytes at 4000 per page are copied as 4000, 4000 and
    // 1000.
    const uint32_t part = std::min(per_page, size - copied);
    std::memcpy(out->data() + copied, ref.bytes() + header::kSize, part);
    copied += part;
    number = ref.view().next();
  }
  return true;
}

// Splits data over newly allocated pages and returns the first page's number, or 0 for empty data.
// The length is not stored in the chain, so the caller has to keep it for ReadOverflow and
// FreeOverflow.
bool BTree::WriteOverflow(Bytes data, uint32_t* first, ErrorState* state) {
  const uint32_t per_page = page_size_ - header::kSize;
  PageRef previous;
  size_t written = 0;
  *first = 0;
  while (written < data.size()) {
    PageRef ref;
    if (!AllocatePage(kPageOverflow, &ref, state)) return false;
    PageView page = ref.view();
    page.set_lower(0);
    page.set_upper(0);
    const size_t part = std::min<size_t>(per_page, data.size() - written);
    std::memcpy(ref.bytes() + header::kSize, data.data() + written, part);
    written += part;
    // A page can be linked only once its successor has a number, so the previous page stays
    // referenced for one more round.
    if (previous) {
      previous.view().set_next(ref.number());
    } else {
      *first = ref.number();
    }
    previous = std::move(ref);
  }
  return true;
}

// Frees as many pages as size calls for, so size must be the length the chain was written with. A
// preserved chain counts as success with nothing freed.
bool BTree::FreeOverflow(uint32_t first, uint32_t size, ErrorState* state) {
  const uint32_t pages = PagesFor(size, page_size_);
  uint32_t number = first;
  for (uint32_t i = 0; i < pages; ++i) {
    if (number < 2 || number >= pager_->page_count()) {
      return FailCorrupted(state, kTextDbCorrupted, "an overflow chain leads to page %u", number);
    }
    PageRef ref;
    if (!FetchPage(number, &ref, state)) return false;
    if (ref.view().type() != kPageOverflow) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u of an overflow chain is not an overflow page",
                           number);
    }
    // A chain whose key an internal page shares is never freed.
    if (i == 0 && (ref.view().flags() & kPagePreserve)) return true;
    // FreePage replaces this link with the free list's head, so it is saved first.
    const uint32_t next = ref.view().next();
    if (!FreePage(ref, state)) return false;
    number = next;
  }
  return true;
}

// Flags only the first page of the chain, which is the one FreeOverflow looks at.
bool BTree::MarkPreserved(uint32_t first, ErrorState* state) {
  PageRef ref;
  if (!FetchPage(first, &ref, state)) return false;
  if (ref.view().type() != kPageOverflow) {
    return FailCorrupted(state, kTextDbCorrupted, "page %u of an overflow chain is not an overflow page",
                         first);
  }
  ref.view().set_flags(ref.view().flags() | kPagePreserve);
  ref.MarkDirty();
  return true;
}

// Yields the key without copying it when it is stored in the page. The result then points into the
// page, otherwise into scratch, so it lasts only while the page stays referenced and scratch is
// unchanged.
bool BTree::SlotKey(PageView page, uint32_t slot, std::vector<uint8_t>* scratch, Bytes* key,
                    ErrorState* state) {
  const uint8_t* it = item::At(page, slot);
  if (item::Flags(it) & kItemKeyOverflow) {
    const uint8_t* ref = item::KeyBytes(it);
    if (!ReadOverflow(LoadHost<uint32_t>(ref), LoadHost<uint32_t>(ref + 4), scratch, state)) return false;
    *key = Bytes(*scratch);
  } else {
    *key = Bytes(item::KeyBytes(it), item::KeySize(it));
  }
  return true;
}

bool BTree::LeafValue(PageView page, uint32_t slot, std::vector<uint8_t>* out, ErrorState* state) {
  const uint8_t* it = item::At(page, slot);
  // KeySize is the size as stored, so this is also right for an overflow key, where the value
  // follows the reference.
  const uint8_t* value = item::KeyBytes(it) + item::KeySize(it);
  if (item::Flags(it) & kItemValueOverflow) {
    return ReadOverflow(LoadHost<uint32_t>(value), LoadHost<uint32_t>(value + 4), out, state);
  }
  out->assign(value, value + item::SecondWord(it));
  return true;
}

// Sets result to the order of key relative to the slot's key, positive when key is the larger one.
// The return value tells only whether the comparison could be made.
bool BTree::CompareWithSlot(Bytes key, PageView page, uint32_t slot, int* result, ErrorState* state) {
  // The first key of a leftmost internal page stands for "smaller than
  // everything", so inserting a new smallest key never touches it.
  if (slot == 0 && page.type() == kPageInternal && page.previous() == 0) {
    *result = 1;
    return true;
  }
  std::vector<uint8_t> scratch;
  Bytes slot_key;
  if (!SlotKey(page, slot, &scratch, &slot_key, state)) return false;
  *result = compare_(key, slot_key);
  return true;
}

// Copies out all items of a leaf. A page that is not a leaf gives an empty list and success,
// unlike in ReadLeafItem, where it is an error.
bool BTree::ReadLeafPage(uint32_t page_number, std::vector<LeafItem>* items, ErrorState* state) {
  items->clear();
  PageRef ref;
  if (!FetchPage(page_number, &ref, state)) return false;
  PageView page = ref.view();
  // FetchPage does not examine the header of page 0, so its type can't be relied on here.
  if (page_number == 0 || page.type() != kPageLeaf) return true;
  items->resize(page.count());
  for (uint32_t slot = 0; slot < page.count(); ++slot) {
    std::vector<uint8_t> scratch;
    Bytes key;
    if (!SlotKey(page, slot, &scratch, &key, state)) return false;
    (*items)[slot].key.assign(key.begin(), key.end());
    if (!LeafValue(page, slot, &(*items)[slot].value, state)) return false;
  }
  return true;
}

// Copies one item; a null key or value skips that half, along with its overflow chain.
bool BTree::ReadLeafItem(uint32_t page_number, uint32_t slot, std::vector<uint8_t>* key,
                         std::vector<uint8_t>* value, ErrorState* state) {
  PageRef ref;
  if (!FetchPage(page_number, &ref, state)) return false;
  PageView page = ref.view();
  if (page.type() != kPageLeaf || slot >= page.count()) {
    return FailErrno(state, kTreeErrorInvalid, "no such leaf item");
  }
  if (key != nullptr) {
    std::vector<uint8_t> scratch;
    Bytes k;
    if (!SlotKey(page, slot, &scratch, &k, state)) return false;
    key->assign(k.begin(), k.end());
  }
  return value == nullptr || LeafValue(page, slot, value, state);
}

}  // namespace qx::service
