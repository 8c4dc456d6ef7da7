// Pager: the page file under the B+tree. Hands out pinned pages by number
// from a small LRU cache, appends pages at the end of the file, and makes all
// changes between BeginTxn and CommitTxn durable as one transaction through a
// roll-forward journal beside the database (path + ".jrn").
//
// Commit order: journal records, flush, commit mark, flush, database pages,
// flush, clear the mark, flush. A crash before the mark leaves the database
// as before the transaction; after it, the next writable open with
// kReplayJournal rewrites the pages. Replay checks every record before it
// writes a byte.
//
// With a grow step set, both files keep at least half a step of space
// reserved past what they use (fallocate, the file's size unchanged; from the
// writable open on): the store lives on the volume it protects, and a file
// that took a cluster at each commit would take the clusters of the very
// files whose deletions it records. Where the file system cannot reserve,
// files grow as they are written.
//
// Not thread-safe: one thread at a time uses a pager and the tree above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/error/error_state.h"
#include "platform/file/file.h"

namespace qx::service {

class Pager {
 public:
  // Open modes (low four bits) and flags.
  static constexpr unsigned kModeReadOnly = 0;   // shared, both files must exist
  static constexpr unsigned kModeReadWrite = 1;  // exclusive, both files must exist
  static constexpr unsigned kModeCreate = 2;     // exclusive, files made when missing
  static constexpr unsigned kReplayJournal = 0x100;

  // Release flags.
  static constexpr unsigned kReleaseDirty = 1;
  static constexpr unsigned kReleaseDrop = 4;

  static constexpr uint32_t kDefaultCacheLimit = 0x80000;
  static constexpr uint32_t kDefaultPageSize = 4096;

  // Called with (page number, page bytes). Page-in runs after a page is read
  // and after a cached page was written; page-out runs before a page is
  // written to the journal or the database.
  using Filter = std::function<void(uint32_t, uint8_t*)>;

  explicit Pager(platform::FileSystem& fs = platform::PosixFileSystem());
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // For a new (empty) file; 0 means 4096, then clamped to 512..65536.
  void SetPageSize(uint32_t size) { page_size_ = size; }
  void SetCacheLimit(uint32_t pages) { cache_limit_ = pages; }
  void SetFilters(Filter page_in, Filter page_out);
  // A new file is to be written in the other byte order.
  void SetByteSwapped(bool swapped) { byte_swapped_ = swapped; }
  // Bytes reserved at a time past the end of each file (0: none).
  void SetGrowStep(uint64_t bytes) { grow_step_ = bytes; }

  uint32_t page_size() const { return page_size_; }
  uint32_t page_count() const { return page_count_; }
  bool byte_swapped() const { return byte_swapped_; }
  bool read_only() const { return read_only_; }
  bool broken() const { return broken_; }
  bool is_open() const { return database_ != nullptr; }
  bool in_transaction() const { return in_transaction_; }
  const std::string& path() const { return path_; }
  // Buffers currently allocated (for tests of the cache bound).
  uint32_t buffer_count() const { return buffer_count_; }
  // The database file's descriptor, -1 when closed.
  int descriptor() const;

  bool Open(const std::string& path, unsigned mode, ErrorState* state);

  // A pinned page, or null. Page numbers at or beyond the page count fail.
  uint8_t* RetrievePage(uint32_t number, ErrorState* state);
  // A new page at the end (pinned, contents undefined, not yet dirty).
  uint8_t* CreatePage(uint32_t* number, ErrorState* state);
  // Unpins; kReleaseDirty marks it dirty; kReleaseDrop (alone) frees the
  // buffer at once, dropping any change.
  void ReleasePage(uint8_t* page, unsigned flags);

  // The tree marks pages it has checked so that a cached page is checked
  // once per read from disk.
  static bool IsChecked(const uint8_t* page);
  static void MarkChecked(uint8_t* page);

  // Writes every dirty page and flushes the database file.
  bool SyncPages(ErrorState* state);

  bool BeginTxn(ErrorState* state);
  bool CommitTxn(ErrorState* state);
  // Drops every change made since BeginTxn (all pages must be unpinned) and
  // closes the transaction; for operations that fail before they commit.
  void AbortTxn();

  // Frees every buffer without writing, closes both files.
  void Close();

 private:
  struct Buffer;

  bool OpenFiles(const std::string& path, unsigned mode, ErrorState* state);
  bool CheckJournal(ErrorState* state);
  bool ReplayJournal(ErrorState* state);
  bool ReadGeometry(ErrorState* state);
  // Writes the 12-byte header and flushes the journal.
  bool WriteJournalHeader(uint32_t state_word, uint32_t count, ErrorState* state);
  bool WriteJournalHeaderNoSync(uint32_t state_word, uint32_t count, ErrorState* state);
  bool WritePage(Buffer* buffer, ErrorState* state);
  Buffer* AcquireBuffer(ErrorState* state);
  void FreeBuffer(Buffer* buffer);
  void LinkAtTail(Buffer* buffer);
  void Unlink(Buffer* buffer);
  void TrimCache();
  bool Fail(ErrorState* state);  // sets broken
  // Reserves space in `file` so that writes up to `end` take none of their
  // own (see the file comment). Never fails: the writes will say.
  void Reserve(platform::File& file, uint64_t* reserved, uint64_t end);

  static Buffer* BufferOf(uint8_t* page);

  platform::FileSystem& fs_;
  std::unique_ptr<platform::File> database_;
  std::unique_ptr<platform::File> journal_;
  std::string path_;

  Buffer* lru_head_ = nullptr;  // least recently used
  Buffer* lru_tail_ = nullptr;
  std::unordered_map<uint32_t, Buffer*> pages_;
  uint32_t buffer_count_ = 0;
  uint32_t cache_limit_ = kDefaultCacheLimit;

  uint32_t page_count_ = 0;
  uint32_t page_size_ = kDefaultPageSize;
  uint32_t page_count_at_begin_ = 0;
  bool broken_ = false;
  bool read_only_ = false;
  bool byte_swapped_ = false;
  bool in_transaction_ = false;

  uint64_t grow_step_ = 0;
  uint64_t database_reserved_ = 0;  // bytes known reserved (or written) from 0
  uint64_t journal_reserved_ = 0;
  bool reserve_unsupported_ = false;

  Filter page_in_;
  Filter page_out_;
};

}  // namespace qx::service
