/*
 * Caches the fixed-size pages of a database file in an LRU list and makes groups of page changes
 * atomic through a journal beside it. Callers pin a page with RetrievePage or CreatePage, change
 * it in host order, and give it back with ReleasePage, which notes whether it is dirty. Between
 * BeginTxn and CommitTxn dirty pages stay in memory; the commit writes them to the journal, marks
 * it committed, writes the database, then clears the mark. A crash after the mark is repaired by
 * an Open that replays the journal. A failed write sets broken_, which stops further page work
 * until the file is closed and opened again.
 */
#include "service/store/pager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "common/byte_order.h"
#include "service/store/journal_format.h"
#include "service/store/page_format.h"
#include "service/store/store_error.h"

namespace qx::service {

namespace {
// Flag bits of Buffer::flags. kDirty means the cached bytes differ from the file, kPinned that a
// caller holds the page and it must not be evicted, kChecked that MarkChecked was called since the
// page was loaded.
constexpr uint32_t kDirty = 1;
constexpr uint32_t kPinned = 2;
constexpr uint32_t kChecked = 8;

// The directory to sync after creating a file: "/a/live.db" gives "/a", "/live.db" gives "/", and
// a bare "live.db" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

// The header in front of each cached page. One allocation holds both, so callers can be handed a
// bare byte pointer and the header is still found from it without a lookup.
struct Pager::Buffer {
  Buffer* previous = nullptr;
  Buffer* next = nullptr;
  uint32_t number = 0;
  uint32_t flags = 0;
  // The page bytes follow in the same allocation.
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(void*) != 8 || sizeof(uint32_t) * 2 + sizeof(void*) * 2 == 24);

// Steps back one header from the page bytes, so `page` must be exactly the pointer that bytes()
// returned, not one into the middle of the page.
Pager::Buffer* Pager::BufferOf(uint8_t* page) { return reinterpret_cast<Buffer*>(page) - 1; }

bool Pager::IsChecked(const uint8_t* page) {
  return (reinterpret_cast<const Buffer*>(page) - 1)->flags & kChecked;
}

void Pager::MarkChecked(uint8_t* page) { BufferOf(page)->flags |= kChecked; }

Pager::Pager(platform::FileSystem& fs) : fs_(fs) {}

Pager::~Pager() { Close(); }

// The two filters must undo each other: a write converts the cached bytes in place with page_out
// and turns them back with page_in. Either both or neither should be set.
void Pager::SetFilters(Filter page_in, Filter page_out) {
  page_in_ = std::move(page_in);
  page_out_ = std::move(page_out);
}

int Pager::descriptor() const { return database_ ? database_->Descriptor() : -1; }

// Marks the pager broken and leaves the error state alone, because its callers have already
// recorded the cause. In `return FailIo(...), Fail(state)` the comma keeps that order.
bool Pager::Fail(ErrorState*) {
  broken_ = true;
  return false;
}

// The low four bits of `mode` are the access level; kReplayJournal is a separate bit. Any failing
// step ends in Close, so a failed open leaves no half-open pager behind.
bool Pager::Open(const std::string& path, unsigned mode, ErrorState* state) {
  if (is_open()) return FailErrno(state, EBUSY, "the page file is open already");
  path_ = path;
  const unsigned access = mode & 0xf;
  const bool replay = (mode & kReplayJournal) != 0;
  if (replay && access == kModeReadOnly)
    return FailErrno(state, EINVAL, "a read-only open cannot replay a journal");
  bool ok = OpenFiles(path, mode, state);
  if (ok) ok = replay ? ReplayJournal(state) : CheckJournal(state);
  // Comes after the replay, which may rewrite page 0 and lengthen the file; geometry read earlier
  // could be out of date. It also sets page_size_, by which Reserve divides.
  if (ok) ok = ReadGeometry(state);
  if (!ok) {
    Close();
    return false;
  }
  broken_ = false;
  read_only_ = access == kModeReadOnly;
  database_reserved_ = journal_reserved_ = 0;
  reserve_unsupported_ = false;
  if (!read_only_) {
    uint64_t size = 0;
    // Reserved now, at the start, before deletions free clusters nearby.
    if (database_->Size(&size).ok()) Reserve(*database_, &database_reserved_, size);
    if (journal_->Size(&size).ok()) Reserve(*journal_, &journal_reserved_, size);
  }
  return true;
}

// Preallocates space ahead of `end`, and only when less than half a grow step is left. With
// 4096-byte pages, a step of 1048576, nothing reserved and `end` 10000, it asks for bytes 8192 to
// 1060864. The next request comes once `end` passes 536576. Failure is not reported, since
// reserving is only a help.
void Pager::Reserve(platform::File& file, uint64_t* reserved, uint64_t end) {
  if (grow_step_ == 0 || reserve_unsupported_ || end + grow_step_ / 2 <= *reserved) return;
  const uint64_t from = std::max(*reserved, end) / page_size_ * page_size_;
  const uint64_t to = (end + grow_step_ + page_size_ - 1) / page_size_ * page_size_;
  const platform::IoStatus status = file.Preallocate(from, to - from);
  if (status.ok()) {
    *reserved = to;
  } else if (status.error() == EOPNOTSUPP || status.error() == ENOSYS) {
    // Remembered for both files until the next Open, so an unsupported call is not repeated at
    // each commit.
    reserve_unsupported_ = true;
  }
  // Else (a full volume) the writes themselves report what they cannot do.
}

bool Pager::OpenFiles(const std::string& path, unsigned mode, ErrorState* state) {
  const unsigned access = mode & 0xf;
  const std::string journal_path = path + ".jrn";
  platform::IoStatus status;
  if (access == kModeReadOnly) {
    // Read-only opens never create anything and never follow a link: the
    // files sit on a volume that other users may write.
    status = fs_.OpenUntrusted(path, &database_);
    if (status.ok()) status = fs_.OpenUntrusted(journal_path, &journal_);
    if (!status.ok()) return FailIo(state, status);
  } else {
    platform::WriteOptions options;
    options.create = access >= kModeCreate;
    options.no_follow = true;
    options.mode = 0600;
    // Must be asked before the opens below, which may create the files; afterwards both names
    // would exist and the directory sync would be skipped.
    const bool had_database = fs_.Exists(path);
    const bool had_journal = fs_.Exists(journal_path);
    status = fs_.OpenForWriting(path, options, &database_);
    if (status.ok()) status = fs_.OpenForWriting(journal_path, options, &journal_);
    if (!status.ok()) return FailIo(state, status);
    // The open alone does not rule out a device or a pipe, so the type is taken from the
    // descriptor itself, not from the name.
    for (platform::File* file : {database_.get(), journal_.get()}) {
      struct stat st {};
      if (::fstat(file->Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FailErrno(state, EINVAL, (file->Path() + " is not a regular file").c_str());
      }
    }
    // A new name must survive a power loss as well as the bytes behind it.
    if (!had_database || !had_journal) {
      status = fs_.SyncDirectory(DirectoryOf(path));
      if (!status.ok()) return FailIo(state, status);
    }
  }
  // One writer, or any number of readers, per database: the lock stands in
  // for the exclusive sharing mode of the writable opens.
  const platform::IoStatus locked = platform::TryLockFile(*database_, /*exclusive=*/access != kModeReadOnly);
  if (!locked.ok()) return FailErrno(state, locked.error(), (path + " is in use by another process").c_str());
  return true;
}

// Used when the caller did not ask for a replay. A committed journal means the database may hold
// only part of a transaction, so the open is refused rather than showing such pages.
bool Pager::CheckJournal(ErrorState* state) {
  uint8_t header[kJournalHeaderSize];
  size_t got = 0;
  platform::IoStatus status = journal_->ReadAt(0, header, sizeof header, &got);
  if (!status.ok()) return FailIo(state, status);
  // An empty journal belongs to a database that never committed anything.
  if (got < sizeof header) return true;
  // State 1 means the transaction never reached its mark: the database was
  // not touched and the records are ignored.
  if (LoadLittle<uint32_t>(header + 4) == static_cast<uint32_t>(JournalState::kCommitted)) {
    setText__cause(state, kErrorJournalCommitted, kTextJournalCommitted);
    return false;
  }
  return true;
}

// Copies a committed journal into the database in two passes, the first only checking. It can be
// repeated: until the last line clears the mark, an interrupted replay leaves the journal
// committed, and the next one writes the same pages to the same places.
bool Pager::ReplayJournal(ErrorState* state) {
  uint64_t journal_size = 0;
  platform::IoStatus status = journal_->Size(&journal_size);
  if (!status.ok()) return FailIo(state, status);
  uint8_t header[kJournalHeaderSize];
  status = platform::ReadExactAt(*journal_, 0, header, sizeof header);
  if (!status.ok()) {
    if (status.is_short_read())
      return FailCorrupted(state, kTextJournalCorrupted, "the journal has no header");
    return FailIo(state, status);
  }
  const uint32_t mark = LoadLittle<uint32_t>(header);
  const uint32_t journal_state = LoadLittle<uint32_t>(header + 4);
  const uint32_t count = LoadLittle<uint32_t>(header + 8);
  if (mark != kJournalMark || journal_state != static_cast<uint32_t>(JournalState::kCommitted)) {
    return FailCorrupted(state, kTextJournalCorrupted, "journal header {%u, %u, %u} is not a committed one",
                         mark, journal_state, count);
  }

  // The page size the database claims, when its header is readable: every
  // record must carry pages of that size.
  uint32_t database_page_size = 0;
  {
    uint8_t db_header[meta::kSize];
    size_t got = 0;
    status = database_->ReadAt(0, db_header, sizeof db_header, &got);
    if (!status.ok()) return FailIo(state, status);
    if (got == sizeof db_header) {
      uint32_t magic = LoadHost<uint32_t>(db_header + meta::kMagic);
      uint32_t size = LoadHost<uint32_t>(db_header + meta::kPageSize);
      // The database may be in the other byte order, in which case the magic reads reversed and
      // the size must be reversed too. An unreadable header is no error here, since page 0 may be
      // among the records to be restored; the size comparison is then left out.
      if (magic == ReverseBytes<uint32_t>(kTreeMagic)) size = ReverseBytes<uint32_t>(size);
      if ((magic == kTreeMagic || magic == ReverseBytes<uint32_t>(kTreeMagic)) && size != 0 && size % 512 == 0 &&
          size <= kMaxPageSize) {
        database_page_size = size;
      }
    }
  }

  uint64_t database_size = 0;
  status = database_->Size(&database_size);
  if (!status.ok()) return FailIo(state, status);

  // First pass: check every record header against the journal's size before
  // a single byte reaches the database.
  uint32_t length = 0;
  uint64_t offset = kJournalHeaderSize;
  // Records lie back to back: with 4096-byte pages they start at 12, 4124 and 8236. The sequence
  // number must equal the index, which catches a record that is not in its place.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t record[kJournalRecordHeaderSize];
    if (offset + sizeof record > journal_size) {
      return FailCorrupted(state, kTextJournalCorrupted, "record %u of %u lies beyond the end of the journal",
                           i, count);
    }
    status = platform::ReadExactAt(*journal_, offset, record, sizeof record);
    if (!status.ok()) {
      if (status.is_short_read())
        return FailCorrupted(state, kTextJournalCorrupted, "record %u is cut short", i);
      return FailIo(state, status);
    }
    const uint32_t sequence = LoadLittle<uint32_t>(record);
    const uint64_t target = LoadLittle<uint64_t>(record + 4);
    const uint32_t record_length = LoadLittle<uint32_t>(record + 12);
    if (sequence != i) {
      return FailCorrupted(state, kTextJournalCorrupted, "record %u carries sequence number %u", i, sequence);
    }
    if (record_length == 0 || record_length % 512 != 0 || record_length > kMaxPageSize ||
        (i > 0 && record_length != length) ||
        (database_page_size != 0 && record_length != database_page_size)) {
      return FailCorrupted(state, kTextJournalCorrupted, "record %u has a page length of %u", i,
                           record_length);
    }
    length = record_length;
    // A transaction appends its new pages right after the file's end, and
    // every one of them is in the journal: no record can lie further out
    // than that. A record beyond would make the replay blow the file up to
    // any size on a volume others may write.
    const uint64_t reachable_pages = (database_size + length - 1) / length + count;
    if (target % length != 0 || target / length >= 0xFFFFFFFFull || target / length >= reachable_pages) {
      return FailCorrupted(state, kTextJournalCorrupted, "record %u points at database offset %llu", i,
                           static_cast<unsigned long long>(target));
    }
    offset += sizeof record + length;
    if (offset > journal_size) {
      return FailCorrupted(state, kTextJournalCorrupted, "record %u is cut short", i);
    }
  }

  // Second pass: write the pages.
  std::vector<uint8_t> page;
  if (count > 0) {
    try {
      page.resize(length);
    } catch (const std::bad_alloc&) {
      return setCode__cause(state, kErrorNoMemory), false;
    }
  }
  offset = kJournalHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t record[kJournalRecordHeaderSize];
    status = platform::ReadExactAt(*journal_, offset, record, sizeof record);
    if (status.ok()) status = platform::ReadExactAt(*journal_, offset + sizeof record, page.data(), length);
    if (!status.ok()) {
      if (status.is_short_read())
        return FailCorrupted(state, kTextJournalCorrupted, "record %u is cut short", i);
      return FailIo(state, status);
    }
    status = database_->WriteAt(LoadLittle<uint64_t>(record + 4), page.data(), length);
    if (!status.ok()) return FailIo(state, status);
    offset += sizeof record + length;
  }
  // The pages must be durable before the mark is cleared, or a power loss could leave a
  // half-written database with nothing to replay.
  status = database_->Sync();
  if (!status.ok()) return FailIo(state, status);
  return WriteJournalHeader(static_cast<uint32_t>(JournalState::kClean), 0, state);
}

// Sets page_size_ and page_count_ from the file. For an empty file it settles the size that new
// pages will have, and page 0 does not exist until CreatePage makes it.
bool Pager::ReadGeometry(ErrorState* state) {
  uint64_t size = 0;
  platform::IoStatus status = database_->Size(&size);
  if (!status.ok()) return FailIo(state, status);
  if (size == 0) {
    // A new file. The size must also be a multiple of 512, or the file could
    // not be opened again.
    if (page_size_ == 0) page_size_ = kDefaultPageSize;
    // Rounds down to a multiple of 512: a requested 5000 becomes 4608. The limits are multiples
    // themselves, so the result stays within them.
    page_size_ = std::clamp(page_size_, kMinPageSize, kMaxNewPageSize) / 512 * 512;
    page_count_ = 0;
    return true;
  }
  uint8_t header[meta::kSize];
  status = platform::ReadExactAt(*database_, 0, header, sizeof header);
  if (!status.ok()) {
    if (status.is_short_read()) {
      return FailCorrupted(state, kTextDbCorrupted, "the file is %llu bytes long, too short for its header",
                           static_cast<unsigned long long>(size));
    }
    return FailIo(state, status);
  }
  uint32_t page_size = LoadHost<uint32_t>(header + meta::kPageSize);
  byte_swapped_ = LoadHost<uint32_t>(header + meta::kMagic) != kTreeMagic;
  if (byte_swapped_) page_size = ReverseBytes<uint32_t>(page_size);
  if (page_size == 0 || page_size % 512 != 0 || page_size > kMaxPageSize) {
    setFormatted__cause(state, kErrorDbCorrupted, "Corrupted header, strange page size %d.",
                        static_cast<int>(page_size));
    return false;
  }
  // Page numbers are 32-bit, and the cast below would otherwise cut the count short.
  if (size / page_size > 0xFFFFFFFFull) {
    return FailCorrupted(state, kTextDbCorrupted, "the file holds more pages than a page number can count");
  }
  page_size_ = page_size;
  page_count_ = static_cast<uint32_t>(size / page_size);
  return true;
}

// Leaves the header possibly still in the system's cache. That is enough for state 1, because
// CommitTxn syncs the journal once the records are in as well.
bool Pager::WriteJournalHeaderNoSync(uint32_t state_word, uint32_t count, ErrorState* state) {
  uint8_t header[kJournalHeaderSize];
  StoreLittle<uint32_t>(header, kJournalMark);
  StoreLittle<uint32_t>(header + 4, state_word);
  StoreLittle<uint32_t>(header + 8, count);
  platform::IoStatus status = journal_->WriteAt(0, header, sizeof header);
  if (!status.ok()) return FailIo(state, status);
  return true;
}

// Returns true only once the header is durable; the steps that set and clear the commit mark
// depend on this.
bool Pager::WriteJournalHeader(uint32_t state_word, uint32_t count, ErrorState* state) {
  if (!WriteJournalHeaderNoSync(state_word, count, state)) return false;
  platform::IoStatus status = journal_->Sync();
  if (!status.ok()) return FailIo(state, status);
  return true;
}

// Returns the page pinned, in host order, from the cache or the file. The pin is a flag and not a
// count: after two retrievals of one page, a single ReleasePage unpins it for both holders.
uint8_t* Pager::RetrievePage(uint32_t number, ErrorState* state) {
  if (!is_open()) return FailErrno(state, EBADF, "the page file is not open"), nullptr;
  if (broken_) return FailCorrupted(state, kTextDbCorrupted, "an earlier write failed"), nullptr;
  if (number >= page_count_) {
    setErrno__cause(state, EINVAL);
    setFormatted__cause(state, kErrorUnspecified, "page %u lies beyond the %u pages of %s", number,
                        page_count_, path_.c_str());
    return nullptr;
  }
  if (auto found = pages_.find(number); found != pages_.end()) {
    Buffer* buffer = found->second;
    // Moving the page to the tail makes it the last candidate for eviction, since AcquireBuffer
    // searches from the head.
    Unlink(buffer);
    LinkAtTail(buffer);
    buffer->flags |= kPinned;
    return buffer->bytes();
  }
  Buffer* buffer = AcquireBuffer(state);
  if (buffer == nullptr) return nullptr;
  buffer->number = number;
  // A recycled buffer still carries the flags of its former page; clearing them also drops
  // kChecked, so this page is checked afresh.
  buffer->flags = 0;
  platform::IoStatus status = platform::ReadExactAt(*database_, static_cast<uint64_t>(number) * page_size_,
                                                    buffer->bytes(), page_size_);
  if (!status.ok()) {
    // The buffer is not yet in the list or in pages_, so freeing it is all the undoing needed.
    FreeBuffer(buffer);
    if (status.is_short_read())
      return FailCorrupted(state, kTextDbCorrupted, "page %u is cut short", number), nullptr;
    return FailIo(state, status), nullptr;
  }
  if (page_in_) page_in_(number, buffer->bytes());
  pages_[number] = buffer;
  LinkAtTail(buffer);
  buffer->flags |= kPinned;
  return buffer->bytes();
}

// Adds a page at the end of the file, in memory only. It comes back pinned but not dirty: the
// caller must fill it and release it with kReleaseDirty for its bytes to be written.
uint8_t* Pager::CreatePage(uint32_t* number, ErrorState* state) {
  if (!is_open()) return FailErrno(state, EBADF, "the page file is not open"), nullptr;
  if (broken_) return FailCorrupted(state, kTextDbCorrupted, "an earlier write failed"), nullptr;
  if (read_only_) return FailErrno(state, EPERM, "the page file is open read-only"), nullptr;
  if (page_count_ == 0xFFFFFFFFu)
    return setText__cause(state, kErrorUnspecified, "Page allocation overflow."), nullptr;
  Buffer* buffer = AcquireBuffer(state);
  if (buffer == nullptr) return nullptr;
  // The count moves only after a buffer is in hand, so a failed allocation uses up no page number.
  buffer->number = page_count_++;
  buffer->flags = kPinned;
  pages_[buffer->number] = buffer;
  LinkAtTail(buffer);
  *number = buffer->number;
  return buffer->bytes();
}

// Accepts null. kReleaseDrop throws the cached copy away with any changes in it; otherwise the
// page is unpinned and stays cached.
void Pager::ReleasePage(uint8_t* page, unsigned flags) {
  if (page == nullptr) return;
  Buffer* buffer = BufferOf(page);
  if (flags == kReleaseDrop) {
    pages_.erase(buffer->number);
    Unlink(buffer);
    FreeBuffer(buffer);
    return;
  }
  // The release flag is merged straight into the buffer flags, so kReleaseDirty must share
  // kDirty's bit. A release without it does not undo an earlier dirty one; WritePage alone clears
  // the bit.
  buffer->flags = (buffer->flags | (flags & kReleaseDirty)) & ~kPinned;
}

// Recycles the least recently used buffer that may go, or allocates one. The limit is soft: when
// the pages are pinned, or dirty inside a transaction, the cache grows past it until TrimCache.
// The result is in neither the list nor pages_, and the caller must set its number and flags.
Pager::Buffer* Pager::AcquireBuffer(ErrorState* state) {
  if (buffer_count_ >= cache_limit_) {
    for (Buffer* buffer = lru_head_; buffer != nullptr; buffer = buffer->next) {
      if (buffer->flags & kPinned) continue;
      // Inside a transaction a dirty page must not reach the database before
      // the commit mark: the cache grows instead.
      if ((buffer->flags & kDirty) && in_transaction_) continue;
      // A dirty page is written before its buffer is reused. On failure it stays cached and dirty,
      // and the pager is broken.
      if ((buffer->flags & kDirty) && !WritePage(buffer, state)) return nullptr;
      pages_.erase(buffer->number);
      Unlink(buffer);
      return buffer;
    }
  }
  void* memory = ::operator new(sizeof(Buffer) + page_size_, std::nothrow);
  if (memory == nullptr) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  ++buffer_count_;
  return new (memory) Buffer();
}

// The buffer must be out of the list first, and its entry in pages_ erased or about to be cleared,
// or both would point at freed memory. The explicit destructor call matches the placement new in
// AcquireBuffer.
void Pager::FreeBuffer(Buffer* buffer) {
  buffer->~Buffer();
  ::operator delete(buffer);
  --buffer_count_;
}

void Pager::LinkAtTail(Buffer* buffer) {
  buffer->next = nullptr;
  buffer->previous = lru_tail_;
  if (lru_tail_ != nullptr) lru_tail_->next = buffer;
  lru_tail_ = buffer;
  if (lru_head_ == nullptr) lru_head_ = buffer;
}

// Ends with both links cleared, so the buffer can go to LinkAtTail or FreeBuffer next.
void Pager::Unlink(Buffer* buffer) {
  if (buffer->previous != nullptr) buffer->previous->next = buffer->next;
  if (buffer->next != nullptr) buffer->next->previous = buffer->previous;
  if (lru_head_ == buffer) lru_head_ = buffer->next;
  if (lru_tail_ == buffer) lru_tail_ = buffer->previous;
  buffer->previous = buffer->next = nullptr;
}

// Writes one page to the database without syncing. Pinned pages are written too, and they keep
// their pin.
bool Pager::WritePage(Buffer* buffer, ErrorState* state) {
  if (page_out_) page_out_(buffer->number, buffer->bytes());
  platform::IoStatus status =
      database_->WriteAt(static_cast<uint64_t>(buffer->number) * page_size_, buffer->bytes(), page_size_);
  // Runs even when the write failed, because callers may hold this page and expect host order.
  if (page_in_) page_in_(buffer->number, buffer->bytes());
  if (!status.ok()) {
    broken_ = true;
    return FailIo(state, status);
  }
  buffer->flags &= ~kDirty;
  return true;
}

bool Pager::SyncPages(ErrorState* state) {
  if (!is_open()) return FailErrno(state, EBADF, "the page file is not open");
  if (broken_) return FailCorrupted(state, kTextDbCorrupted, "an earlier write failed");
  // The highest page first, so that the file reaches its final length in
  // one write; then the rest in LRU order.
  Buffer* highest = nullptr;
  for (Buffer* buffer = lru_head_; buffer != nullptr; buffer = buffer->next) {
    if ((buffer->flags & kDirty) && (highest == nullptr || buffer->number > highest->number))
      highest = buffer;
  }
  if (highest == nullptr) return true;
  // This clears the page's dirty bit, so the loop below passes over it: dirty pages 3, 9 and 5 go
  // out as 9, 3, 5.
  if (!WritePage(highest, state)) return false;
  for (Buffer* buffer = lru_head_; buffer != nullptr; buffer = buffer->next) {
    if ((buffer->flags & kDirty) && !WritePage(buffer, state)) return false;
  }
  platform::IoStatus status = database_->Sync();
  if (!status.ok()) {
    // The dirty bits are cleared by now, so a second call would find nothing to write and report
    // success; broken_ prevents that.
    broken_ = true;
    return FailIo(state, status);
  }
  return true;
}

// Calling it inside an open transaction succeeds and changes nothing. Transactions do not nest:
// the first CommitTxn or AbortTxn ends the one there is.
bool Pager::BeginTxn(ErrorState* state) {
  if (!is_open()) return FailErrno(state, EBADF, "the page file is not open");
  // Checked before the open transaction: a failed commit leaves its
  // transaction open, and nothing may be built on top of it.
  if (broken_) return FailCorrupted(state, kTextDbCorrupted, "an earlier write failed");
  if (in_transaction_) return true;
  if (read_only_) return FailErrno(state, EPERM, "the page file is open read-only");
  // Nothing changed outside a transaction may stay dirty in the cache.
  if (!SyncPages(state)) return false;
  page_count_at_begin_ = page_count_;
  in_transaction_ = true;
  return true;
}

// Succeeds without work when no transaction is open. After a failure the transaction stays open
// and the pager broken; whether its changes survive then depends on whether the commit mark
// reached the journal, which the next Open finds out.
bool Pager::CommitTxn(ErrorState* state) {
  if (!in_transaction_) return true;
  if (broken_) return FailCorrupted(state, kTextDbCorrupted, "an earlier write failed");
  std::vector<Buffer*> dirty;
  for (Buffer* buffer = lru_head_; buffer != nullptr; buffer = buffer->next) {
    if (buffer->flags & kDirty) dirty.push_back(buffer);
  }
  if (dirty.empty()) {
    in_transaction_ = false;
    return true;
  }
  std::vector<uint8_t> record;
  try {
    record.resize(kJournalRecordHeaderSize + page_size_);
  } catch (const std::bad_alloc&) {
    broken_ = true;
    return setCode__cause(state, kErrorNoMemory), false;
  }
  // The count goes in with state 1, before the records: the commit mark
  // then changes nothing but the state word, so even a write torn inside the
  // header gives state 1 (ignored) or state 2 with the right count.
  if (!WriteJournalHeaderNoSync(static_cast<uint32_t>(JournalState::kWriting),
                                static_cast<uint32_t>(dirty.size()), state)) {
    return Fail(state);
  }
  // Each record is a 16-byte header and one page: three dirty pages of 4096 bytes need 12 + 3 *
  // 4112 = 12348 bytes.
  Reserve(*journal_, &journal_reserved_, kJournalHeaderSize + dirty.size() * record.size());
  uint64_t highest = 0;
  // One past the highest page number gives the length in pages; the 64-bit 1 keeps the sum from
  // wrapping.
  for (Buffer* buffer : dirty) highest = std::max<uint64_t>(highest, buffer->number + 1ull);
  Reserve(*database_, &database_reserved_, highest * page_size_);
  uint64_t offset = kJournalHeaderSize;
  uint32_t sequence = 0;
  for (Buffer* buffer : dirty) {
    StoreLittle<uint32_t>(record.data(), sequence);
    StoreLittle<uint64_t>(record.data() + 4, static_cast<uint64_t>(buffer->number) * page_size_);
    StoreLittle<uint32_t>(record.data() + 12, page_size_);
    // The filter converts the cached page in place, so the copy is taken between the two calls and
    // the page is back in host order before anyone reads it again.
    if (page_out_) page_out_(buffer->number, buffer->bytes());
    std::copy(buffer->bytes(), buffer->bytes() + page_size_, record.data() + kJournalRecordHeaderSize);
    if (page_in_) page_in_(buffer->number, buffer->bytes());
    platform::IoStatus status = journal_->WriteAt(offset, record.data(), record.size());
    if (!status.ok()) return FailIo(state, status), Fail(state);
    offset += record.size();
    ++sequence;
  }
  // The records must be durable before the mark that makes them count, or a
  // power loss could keep the mark and lose (or keep stale) records.
  platform::IoStatus status = journal_->Sync();
  if (!status.ok()) return FailIo(state, status), Fail(state);
  if (!WriteJournalHeader(static_cast<uint32_t>(JournalState::kCommitted), sequence, state))
    return Fail(state);
  // Includes the sync of the database, which must precede the clean header: from that header on,
  // the journal no longer protects these pages.
  if (!SyncPages(state)) return Fail(state);
  if (!WriteJournalHeader(static_cast<uint32_t>(JournalState::kClean), 0, state)) return Fail(state);
  in_transaction_ = false;
  TrimCache();
  return true;
}

// Undoes a transaction by forgetting its pages. The file still has the old contents, because
// AcquireBuffer does not evict dirty pages during a transaction, and the next RetrievePage reads
// them again.
void Pager::AbortTxn() {
  if (!in_transaction_) return;
  for (Buffer* buffer = lru_head_; buffer != nullptr;) {
    Buffer* next = buffer->next;
    // Pages created in the transaction go even when clean: their numbers are handed out again
    // after the count is reset, and a stale buffer must not be found under them.
    if ((buffer->flags & kDirty) || buffer->number >= page_count_at_begin_) {
      if (buffer->flags & kPinned) {
        // A caller still holds it: its contents cannot be restored.
        broken_ = true;
      } else {
        pages_.erase(buffer->number);
        Unlink(buffer);
        FreeBuffer(buffer);
      }
    }
    buffer = next;
  }
  page_count_ = page_count_at_begin_;
  in_transaction_ = false;
}

// Brings a cache that grew during a transaction back to its limit, oldest pages first. Pinned and
// dirty pages are kept, so it may stay above the limit.
void Pager::TrimCache() {
  for (Buffer* buffer = lru_head_; buffer != nullptr && buffer_count_ > cache_limit_;) {
    Buffer* next = buffer->next;
    if ((buffer->flags & (kPinned | kDirty)) == 0) {
      pages_.erase(buffer->number);
      Unlink(buffer);
      FreeBuffer(buffer);
    }
    buffer = next;
  }
}

// Frees the buffers whether pinned or dirty, so page pointers still held become invalid and
// unwritten changes are lost; commit or call SyncPages first. It may be called on a pager that is
// already closed.
void Pager::Close() {
  while (lru_head_ != nullptr) {
    Buffer* buffer = lru_head_;
    Unlink(buffer);
    FreeBuffer(buffer);
  }
  pages_.clear();
  database_.reset();
  journal_.reset();
  page_count_ = 0;
  in_transaction_ = false;
  broken_ = false;
}

}  // namespace qx::service
