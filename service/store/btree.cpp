// The B+tree's life cycle: open (read and check the meta page, or make a new
// file), the byte-order filters, the meta page, transactions, close.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "service/store/btree_internal.h"
#include "service/store/store_error.h"

namespace qx::service {

// Orders keys by unsigned bytes, and a key that is the beginning of another sorts first: "ab"
// before "abc". The stored order depends on this, so a file must be opened with the comparison it
// was built with.
int DefaultCompare(Bytes a, Bytes b) {
  const size_t common = std::min(a.size(), b.size());
  // Empty keys may have a null data pointer, which memcmp must not be given even for length 0.
  if (common > 0) {
    int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Tells how many leading bytes of `b` are enough to set it apart from `a`, given that `a` sorts
// first. "abc" and "abx" differ at index 2 and give 3; "ab" and "abcd" also give 3, one byte past
// the shorter key.
size_t DefaultPrefix(Bytes a, Bytes b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return i + 1;
  }
  return a.size() < b.size() ? a.size() + 1 : a.size();
}

namespace {

uint32_t SystemClock() { return static_cast<uint32_t>(std::time(nullptr)); }

// Reverses the integers of one page in place. `outgoing`: the page is in
// host order now and goes to the file; otherwise it just came from the file.
// Positions inside the page are read in host order, so before the reversal
// on the way out and after it on the way in. Out-of-range positions of a
// damaged page are skipped; the page check rejects the page afterwards.
void ReversePage(uint32_t number, uint8_t* p, uint32_t page_size, bool outgoing) {
  if (number == 0) {
    // The tags are missing from this list, and from the page header's below, because they are
    // stored little-endian whatever the file's byte order.
    for (uint32_t at : {meta::kWriteTime, meta::kStamp, meta::kPageSize, meta::kMagic, meta::kVersion,
                        meta::kFreeList, meta::kFlags}) {
      ReverseInPlace<uint32_t>(p + at);
    }
    ReverseInPlace<uint64_t>(p + meta::kVolumeOffset);
    return;
  }
  auto reverse_header = [&] {
    for (uint32_t at : {header::kWriteCount, header::kStamp, header::kPageSize, header::kNumber,
                        header::kPrevious, header::kNext, header::kFlags}) {
      ReverseInPlace<uint32_t>(p + at);
    }
    ReverseInPlace<uint64_t>(p + header::kVolumeOffset);
    ReverseInPlace<uint16_t>(p + header::kLower);
    ReverseInPlace<uint16_t>(p + header::kUpper);
  };
  // The type and bounds read next must be in host order, so the header is turned first on the way
  // in and last on the way out.
  if (!outgoing) reverse_header();
  const uint32_t type = LoadHost<uint32_t>(p + header::kFlags) & kPageTypeMask;
  const uint32_t lower = LoadHost<uint16_t>(p + header::kLower);
  // Only leaf and internal pages have slots; for other types just the header is turned. The bounds
  // on `lower` keep the slot loop inside the page when the header is damaged.
  if ((type == kPageLeaf || type == kPageInternal) && lower >= header::kSize && lower <= page_size) {
    for (uint32_t slot_at = header::kSize; slot_at + 2 <= lower; slot_at += 2) {
      if (!outgoing) ReverseInPlace<uint16_t>(p + slot_at);
      const uint32_t offset = LoadHost<uint16_t>(p + slot_at);
      if (outgoing) ReverseInPlace<uint16_t>(p + slot_at);
      // The slot itself has been turned by now; only the item it points at is passed over when its
      // header would run past the page end.
      if (uint64_t{offset} + kItemHeaderSize > page_size) continue;
      uint8_t* it = p + offset;
      if (!outgoing) {
        ReverseInPlace<uint32_t>(it);
        ReverseInPlace<uint32_t>(it + 4);
      }
      // Read between the two reversals, the one moment when the size is in host order in both
      // directions. The flags are a single byte and need no turning.
      const uint32_t key_size = LoadHost<uint32_t>(it);
      const uint8_t flags = it[8];
      if (outgoing) {
        ReverseInPlace<uint32_t>(it);
        ReverseInPlace<uint32_t>(it + 4);
      }
      // The position is 64 bits wide because a damaged key size can be near 4 GiB, and a 32-bit
      // sum would wrap round to a place inside the page.
      auto reverse_reference = [&](uint64_t at) {
        if (at + kOverflowReferenceSize <= page_size) {
          ReverseInPlace<uint32_t>(p + at);
          ReverseInPlace<uint32_t>(p + at + 4);
        }
      };
      if (flags & kItemKeyOverflow) reverse_reference(uint64_t{offset} + kItemHeaderSize);
      if (type == kPageLeaf && (flags & kItemValueOverflow)) {
        // A leaf's value follows its key, so its reference starts key_size bytes after the item
        // header.
        reverse_reference(uint64_t{offset} + kItemHeaderSize + key_size);
      }
    }
  }
  if (outgoing) reverse_header();
}

}  // namespace

BTree::BTree(std::unique_ptr<Pager> pager, const TreeOpenInfo& info)
    : pager_(std::move(pager)),
      compare_(info.compare ? info.compare : DefaultCompare),
      prefix_(info.prefix),
      clock_(info.clock ? info.clock : SystemClock) {}

BTree::~BTree() {
  // The store closes its trees itself and logs what fails; a tree destroyed
  // open is a copy being thrown away (a compaction's failed temporary file),
  // whose changes are dropped on purpose.
  ErrorState discarded;
  Close(&discarded);
}

// Returns false in every case, so callers can return its result directly. The error number also
// stays in last_errno_.
bool BTree::FailTree(ErrorState* state, int err, const char* what) {
  last_errno_ = err;
  if (err == kTreeErrorNotATree) {
    // errno 79 means something else on Linux; say what the tree means by it.
    setFormatted__cause(state, kErrorUnspecified, "%s: not a valid tree file (error %d).", what, err);
    return false;
  }
  return FailErrno(state, err, what);
}

// Takes over the pager; on failure it is destroyed with the unfinished tree. The byte order has to
// be settled before the filters are installed, and the filters before the first page is read, or
// the meta page would be decoded in the wrong order.
std::unique_ptr<BTree> BTree::Open(std::unique_ptr<Pager> pager, const TreeOpenInfo& info,
                                   ErrorState* state) {
  if (pager == nullptr || !pager->is_open()) {
    setErrno__cause(state, EINVAL);
    return nullptr;
  }
  // 0 asks for the default of 2, while an explicit 1 is refused below.
  const uint32_t min_keys = info.min_keys_per_page == 0 ? 2 : info.min_keys_per_page;
  if (info.allow_duplicates || min_keys < 2 ||
      (info.byte_order != 0 && info.byte_order != 1234 && info.byte_order != 4321)) {
    FailErrno(state, kTreeErrorInvalid, "invalid tree options");
    return nullptr;
  }
  std::unique_ptr<BTree> tree(new BTree(std::move(pager), info));
  Pager& p = *tree->pager_;
  tree->min_keys_ = min_keys;
  tree->read_only_ = p.read_only();
  const bool new_file = p.page_count() == 0;
  if (new_file) {
    if (tree->read_only_) {
      tree->FailTree(state, kTreeErrorNotATree, "an empty file opened read-only");
      return nullptr;
    }
    const bool host_little = std::endian::native == std::endian::little;
    // Only a new file follows the requested order, and 0 means the host's own. For an existing
    // file the pager's answer is used and the option has no effect.
    const bool swapped =
        (info.byte_order == 1234 && !host_little) || (info.byte_order == 4321 && host_little);
    p.SetByteSwapped(swapped);
  }
  tree->byte_swapped_ = p.byte_swapped();
  tree->page_size_ = p.page_size();
  if (tree->page_size_ > kMaxTreePageSize) {
    tree->FailTree(state, kTreeErrorNotATree, "pages larger than 64 KiB");
    return nullptr;
  }
  tree->InstallFilters();
  if (!new_file) {
    if (!tree->ReadMeta(state)) return nullptr;
  } else {
    tree->volume_offset_ = info.volume_offset;
    tree->tag_ = info.tag;
    tree->stamp_ = info.stamp;
  }
  const uint32_t cache_pages =
      static_cast<uint32_t>((uint64_t{info.cache_bytes} + tree->page_size_ - 1) / tree->page_size_);
  // Rounded up to whole pages, then raised to at least 5: a 10000-byte cache with 4096-byte pages
  // comes to 3 pages and so becomes 5.
  p.SetCacheLimit(std::max<uint32_t>(5, cache_pages));
  // The largest item kept inside a page. With 4000 bytes left after the header, 2 keys per page
  // give 4000 / 2 - 14 = 1986, while 100 keys give 40 - 14 = 26, which is raised to 30.
  tree->max_inline_ = std::max<uint32_t>(30, (tree->page_size_ - header::kSize) / min_keys - 14);
  // Two largest items and their slots must fit one page, or a split could
  // not place them.
  tree->max_inline_ = std::min(tree->max_inline_, (tree->page_size_ - header::kSize) / 2 - 14);
  if (new_file && !tree->CreateFile(state)) return nullptr;
  return tree;
}

// Page size and byte order are copied into the filters, but the tag, stamp and volume offset are
// read through `this` at each write. They must be, since Open fills them in only after this call.
// The tree therefore has to outlive the pager's use of the filters.
void BTree::InstallFilters() {
  const uint32_t page_size = page_size_;
  const bool swapped = byte_swapped_;
  Pager::Filter page_in;
  if (swapped) {
    page_in = [page_size](uint32_t number, uint8_t* p) { ReversePage(number, p, page_size, false); };
  }
  Pager::Filter page_out = [this, page_size, swapped](uint32_t number, uint8_t* p) {
    // Page 0 has another layout, and WriteMeta fills in its fields itself.
    if (number != 0) {
      StoreLittle<uint32_t>(p + header::kTag, tag_.first);
      StoreLittle<uint32_t>(p + header::kTag + 4, tag_.second);
      StoreHost<uint32_t>(p + header::kWriteCount, LoadHost<uint32_t>(p + header::kWriteCount) + 1);
      StoreHost<uint32_t>(p + header::kStamp, stamp_);
      StoreHost<uint64_t>(p + header::kVolumeOffset, volume_offset_);
      StoreHost<uint32_t>(p + header::kPageSize, page_size);
    }
    // Comes last, because the fields above are stored in host order and have to be turned with the
    // rest of the page.
    if (swapped) ReversePage(number, p, page_size, true);
  };
  pager_->SetFilters(std::move(page_in), std::move(page_out));
}

bool BTree::ReadMeta(ErrorState* state) {
  // Page 0 is the meta page and page 1 the root, so a usable file has at least two pages.
  if (pager_->page_count() < 2) return FailTree(state, kTreeErrorNotATree, "a file without a root page");
  uint8_t* page = pager_->RetrievePage(0, state);
  if (page == nullptr) return false;
  // Every field is copied out first, as the page is given back before the checks and must not be
  // touched after that.
  const uint32_t magic = LoadHost<uint32_t>(page + meta::kMagic);
  const uint32_t version = LoadHost<uint32_t>(page + meta::kVersion);
  const uint32_t flags = LoadHost<uint32_t>(page + meta::kFlags);
  const uint32_t page_size = LoadHost<uint32_t>(page + meta::kPageSize);
  const uint32_t first_free = LoadHost<uint32_t>(page + meta::kFreeList);
  volume_offset_ = LoadHost<uint64_t>(page + meta::kVolumeOffset);
  tag_ = {LoadLittle<uint32_t>(page + meta::kTag), LoadLittle<uint32_t>(page + meta::kTag + 4)};
  stamp_ = LoadHost<uint32_t>(page + meta::kStamp);
  // Page 0 leaves the cache without being written.
  pager_->ReleasePage(page, Pager::kReleaseDrop);
  // Unknown flags are refused here, since they may stand for a layout this code does not know. The
  // missing unique-keys flag gets its own message below.
  if (magic != kTreeMagic || version != kTreeVersion || (flags & ~kMetaFlagUniqueKeys) != 0) {
    return FailTree(state, kTreeErrorNotATree, "the meta page has a wrong magic, version or flags");
  }
  if (!(flags & kMetaFlagUniqueKeys)) {
    return FailTree(state, kTreeErrorNotATree, "a tree with duplicate keys is not supported");
  }
  if (page_size != page_size_)
    return FailTree(state, kTreeErrorNotATree, "the meta page's page size disagrees");
  // Page 1 is the root and can never be free, and a free page must lie inside the file. With 10
  // pages, 0 and 2 to 9 pass.
  if (first_free == 1 || first_free >= pager_->page_count()) {
    return FailCorrupted(state, kTextDbCorrupted, "the free list starts at page %u of %u", first_free,
                         pager_->page_count());
  }
  first_free_ = first_free;
  return true;
}

// Both pages are made in one transaction, so a failure part way is rolled back as a whole. Errors
// collect in `inner` and are moved to the caller's state before FailTree adds its own.
bool BTree::CreateFile(ErrorState* state) {
  ErrorState inner;
  bool ok = pager_->BeginTxn(&inner);
  if (ok) {
    uint32_t number = 0;
    uint8_t* meta_page = pager_->CreatePage(&number, &inner);
    // The numbers are fixed by the format: the first page created must be 0, the meta page, and
    // the next must be 1, the root. Any other number fails the creation.
    ok = meta_page != nullptr && number == 0;
    if (meta_page != nullptr) {
      // Clears the whole page, as WriteMeta resets only the first meta::kSize bytes.
      std::memset(meta_page, 0, page_size_);
      Pager::MarkChecked(meta_page);
      pager_->ReleasePage(meta_page, Pager::kReleaseDirty);
    }
    meta_changed_ = true;
    ok = ok && WriteMeta(&inner);
    uint8_t* root = ok ? pager_->CreatePage(&number, &inner) : nullptr;
    ok = root != nullptr && number == 1;
    if (root != nullptr) {
      std::memset(root, 0, page_size_);
      PageView(root, page_size_).Initialise(1, kPageLeaf);
      Pager::MarkChecked(root);
      pager_->ReleasePage(root, Pager::kReleaseDirty);
    }
    if (ok) {
      ok = pager_->CommitTxn(&inner);
    } else {
      pager_->AbortTxn();
    }
  }
  if (!ok) {
    moveState__cause(state, &inner);
    return FailTree(state, kTreeErrorNotATree, "cannot create the tree file");
  }
  return true;
}

// Rebuilds the meta fields from the tree's members, so these must be current when it is called. It
// needs an open transaction, and host order is right here because the outgoing filter turns the
// page if necessary.
bool BTree::WriteMeta(ErrorState* state) {
  uint8_t* page = pager_->RetrievePage(0, state);
  if (page == nullptr) return false;
  std::memset(page, 0, meta::kSize);
  StoreLittle<uint32_t>(page + meta::kTag, tag_.first);
  StoreLittle<uint32_t>(page + meta::kTag + 4, tag_.second);
  StoreHost<uint32_t>(page + meta::kWriteTime, clock_());
  StoreHost<uint32_t>(page + meta::kStamp, stamp_);
  StoreHost<uint64_t>(page + meta::kVolumeOffset, volume_offset_);
  StoreHost<uint32_t>(page + meta::kPageSize, page_size_);
  StoreHost<uint32_t>(page + meta::kMagic, kTreeMagic);
  StoreHost<uint32_t>(page + meta::kVersion, kTreeVersion);
  StoreHost<uint32_t>(page + meta::kFreeList, first_free_);
  StoreHost<uint32_t>(page + meta::kFlags, kMetaFlagUniqueKeys);
  StoreLittle<uint32_t>(page + meta::kTagAgain, tag_.first);
  StoreLittle<uint32_t>(page + meta::kTagAgain + 4, tag_.second);
  pager_->ReleasePage(page, Pager::kReleaseDirty);
  return true;
}

// Starts a transaction for a single change, or joins the one a batch has open. Pair it with
// EndChange, which commits or rolls back.
bool BTree::BeginChange(ErrorState* state) {
  if (read_only_) return FailTree(state, kTreeErrorReadOnly, "the tree is open read-only");
  if (in_batch_) return true;
  if (!pager_->BeginTxn(state)) return false;
  // Not reached inside a batch, so the value stays that of the batch's start, which is what an
  // abort has to restore.
  first_free_at_begin_ = first_free_;
  return true;
}

// A negative result rolls back the transaction, and within a batch that undoes the earlier changes
// too and ends the batch. Other results are passed through to the caller once the change is
// committed or left to the batch.
int BTree::EndChange(int result, ErrorState* state) {
  ++generation_;
  if (result < 0) {
    hint_order_ = InsertOrder::kNone;  // its page may be gone with the change
    pager_->AbortTxn();
    first_free_ = first_free_at_begin_;
    in_batch_ = false;
    return kError;
  }
  // Inside a batch the meta page and the commit wait for CommitBatch.
  if (in_batch_) return result;
  if (meta_changed_ && !WriteMeta(state)) {
    pager_->AbortTxn();
    first_free_ = first_free_at_begin_;
    return kError;
  }
  if (!pager_->CommitTxn(state)) return kError;
  return result;
}

bool BTree::BeginBatch(ErrorState* state) {
  if (in_batch_) return true;
  if (!BeginChange(state)) return false;
  // Set only after BeginChange, which would otherwise see an open batch and return without
  // starting a transaction. A second BeginBatch joins the first, so batches do not nest.
  in_batch_ = true;
  return true;
}

// Also returns true when no batch is open, which includes a batch that a failed change has already
// ended; that failure is reported by the change itself.
bool BTree::CommitBatch(ErrorState* state) {
  if (!in_batch_) return true;
  // Cleared first, or EndChange would take the batch for still open and return without committing.
  in_batch_ = false;
  return EndChange(kOk, state) == kOk;
}

// Commits a batch that is still open, then closes the pager even if the commit failed; the result
// tells of the commit. Closing again does nothing and returns true.
bool BTree::Close(ErrorState* state) {
  if (pager_ == nullptr || !pager_->is_open()) return true;
  bool ok = CommitBatch(state);
  // Every change was committed (and so written) already: close writes
  // nothing, so no page reaches the file outside a transaction.
  pager_->Close();
  return ok;
}

}  // namespace qx::service
