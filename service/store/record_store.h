// RecordStore: the two databases of one protected volume in its hidden
// folder: "live.db" (a LiveRecord per file and folder seen on the volume)
// and "dead.db" (a DeadRecord per deleted file, with the runs it had).
//
// Sound where a crash could lose a deletion: a file moves to "dead.db"
// before its live record goes, a folder's children are handled before the
// folder's own record, a journal is set aside, deleted or renamed together
// with its database, and compaction keeps the original unless the whole
// copy succeeded.
//
// Thread-safe: every operation holds the store's lock, so the statistics
// thread, the record enumeration on a request's thread and the changes on
// the vault's queue may use one store together. The statistics pass and the
// cursor take the lock one page at a time and interleave with changes.
// live_tree() and dead_tree() bypass the lock (tests only).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error/error_state.h"
#include "common/error/log_sink.h"
#include "platform/file/file.h"
#include "service/store/btree.h"
#include "service/store/pinned_folder.h"
#include "service/store/records.h"

namespace qx::service {

struct StoreParameters {
  // Page size of new files: the cluster size on NTFS, the sector size on FAT.
  uint32_t unit = 4096;
  // Where the volume starts on its disk.
  uint64_t volume_offset = 0;
  // Open shared and read-only (mode 0): nothing is created or replayed.
  bool read_only = false;
  // Space each database file and journal keeps reserved ahead of its use
  // (see Pager; 0: none). The vault sizes it by its volume.
  uint64_t grow_step = 0;
};

// The reservation step for a volume of `volume_bytes`: a thousandth of the
// volume, at least 64 KiB and at most 8 MiB.
uint64_t GrowStepFor(uint64_t volume_bytes);

// Which databases a set-aside or a corruption report names.
inline constexpr unsigned kLiveDbBit = 1;
inline constexpr unsigned kDeadDbBit = 2;

// A "live.db" above this size is deleted and recreated at open.
inline constexpr uint64_t kMaxLiveDbSize = 0x80000000ull;

class RecordStore {
 public:
  explicit RecordStore(platform::FileSystem& fs = platform::PosixFileSystem(), LogSink* log = nullptr);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Opens both databases in `hidden_folder`. With `recover`, the folder is
  // made when missing and databases that do not open are set aside and made
  // anew (created_anew() then says so).
  [[nodiscard]] bool Open(const std::string& hidden_folder, const StoreParameters& parameters, bool recover,
                          ErrorState* state);
  void Close();
  bool is_open() const {
    std::lock_guard lock(mutex_);
    return live_ != nullptr && dead_ != nullptr;
  }
  bool created_anew() const { return created_anew_; }

  // Records an existing file or folder; *was_new tells a new key from a
  // replaced record.
  [[nodiscard]] bool Insert(const LiveKey& key, const LiveRecord& record, bool* was_new, ErrorState* state);

  // Groups the following Inserts into one transaction of "live.db" (a
  // folder's walk): one durable commit for many records instead of one
  // each. A failed Insert drops the records inserted since BeginInserts,
  // and later Inserts commit one by one again; EndInserts commits.
  [[nodiscard]] bool BeginInserts(ErrorState* state);
  [[nodiscard]] bool EndInserts(ErrorState* state);

  // Records a deletion at `deletion_time` (Unix seconds). A file with runs
  // moves to "dead.db"; a file without runs just goes. A folder's direct
  // files move, its direct subfolders' record paths are appended to
  // `subfolders` for the caller to delete in turn, then the folder goes.
  // An unknown key is success; its direct children, if any are left from an
  // interrupted removal of a folder of that name, are handled like a
  // folder's. *wrote (when given) says whether anything was written.
  [[nodiscard]] bool Remove(const LiveKey& key, uint32_t deletion_time, std::vector<std::string>* subfolders,
                            ErrorState* state, bool* wrote = nullptr);

  // The recorded key of `key` where names are matched ignoring ASCII case
  // (FAT): `key` itself when recorded, else the first of its folder's
  // recorded names that equals its name ignoring case, else `key`.
  [[nodiscard]] bool ResolveIgnoringCase(const LiveKey& key, LiveKey* recorded, ErrorState* state);

  // Compaction: keeps the dead records deleted at or after `sentinel`
  // (Unix seconds, 64-bit) and rewrites both databases.
  [[nodiscard]] bool EraseOutdated(uint64_t sentinel, ErrorState* state);

  struct Statistics {
    uint32_t live_files = 0;
    uint32_t live_folders = 0;
    uint32_t dead_records = 0;
    unsigned corrupt = 0;  // kLiveDbBit, kDeadDbBit
  };
  // Counts every record; a record that does not decode or a damaged page
  // marks its database corrupt (false, code 25 with "Pellisk live.db is
  // corrupted." and/or "Pellisk dead.db is corrupted."). Any other failure
  // of a walk (a read error) is false with its cause and marks nothing.
  // Stops early (true, partial counts) once `stop` is set.
  [[nodiscard]] bool ComputeStatistics(const std::atomic<bool>& stop, Statistics* statistics,
                                       ErrorState* state);

  // Closes, sets aside the databases named by `bits` (0: each that does not
  // open) and opens again with recovery.
  [[nodiscard]] bool Recreate(unsigned bits, ErrorState* state);

  uint32_t live_files() const {
    std::lock_guard lock(mutex_);
    return live_files_;
  }
  uint32_t live_folders() const {
    std::lock_guard lock(mutex_);
    return live_folders_;
  }
  uint32_t dead_records() const {
    std::lock_guard lock(mutex_);
    return dead_records_;
  }

  BTree* live_tree() { return live_.get(); }
  BTree* dead_tree() { return dead_.get(); }
  const std::string& hidden_folder() const { return folder_; }
  // The path through which the store reaches a database file (kLiveDbBit or
  // kDeadDbBit; add ".jrn" for its journal).
  std::string database_path(unsigned database_bit) const {
    std::lock_guard lock(mutex_);
    return PathOf(database_bit == kLiveDbBit ? "live.db" : "dead.db");
  }

  // The mark of a process that records into this store ("in_use" in the
  // hidden folder): set when monitoring starts, cleared when the vault
  // closes with nothing left to record. Found set at the start, it tells
  // that the last process ended without closing (a crash, a kill) and the
  // changes it held but had not yet recorded are lost: the caller rescans.
  // *was_set says whether the mark was there already.
  [[nodiscard]] bool SetInUseMark(bool* was_set, ErrorState* state);
  [[nodiscard]] bool ClearInUseMark(ErrorState* state);

  // The records of page `page` of one database when it is a leaf (nothing
  // for other pages), and the database's page count, under the lock: the
  // page-order walks of the statistics pass and the record enumeration.
  [[nodiscard]] bool ReadLeafPage(unsigned database_bit, uint32_t page, std::vector<BTree::LeafItem>* items,
                                  uint32_t* page_count, bool* byte_swapped, ErrorState* state);

  // The record path of an item: folder + '/' + name ("/" + name in the root).
  static std::string RecordPath(const LiveKey& key);

 private:
  [[nodiscard]] std::unique_ptr<BTree> OpenTree(const std::string& name, bool live, uint32_t page_size,
                                                uint32_t stamp, uint64_t volume_offset, ErrorState* state,
                                                bool new_swapped = false);
  [[nodiscard]] bool OpenDatabases(ErrorState* state);
  [[nodiscard]] bool SetAside(unsigned bits, ErrorState* state);
  // A database file is locked by another process (another vaultd).
  bool HeldElsewhere() const;
  [[nodiscard]] bool OpenFilesLocked(bool recover, ErrorState* state);
  // Calls `visit` with each live record directly in `folder` (key order)
  // until it answers false; false only when the scan failed.
  [[nodiscard]] bool ForEachChildLocked(
      const std::string& folder, ErrorState* state,
      const std::function<bool(LiveKey&, const std::vector<uint8_t>&)>& visit);
  [[nodiscard]] bool MoveToDead(const std::vector<uint8_t>& live_key, const LiveKey& key,
                                const LiveRecord& record, uint32_t deletion_time, ErrorState* state);
  // Closes both trees; a batch still open is committed, and a commit that
  // fails is logged (its records are lost).
  void CloseTreesLocked();
  [[nodiscard]] bool Compact(bool live, uint64_t sentinel, ErrorState* state);
  // Through the pinned folder: never through a link planted meanwhile.
  std::string PathOf(const std::string& name) const { return pinned_.Below(name); }
  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[nodiscard]] bool OpenLocked(const std::string& hidden_folder, const StoreParameters& parameters,
                                bool recover, ErrorState* state);
  void CloseLocked();

  // Recursive: Recreate reopens through the same steps as Open.
  mutable std::recursive_mutex mutex_;
  platform::FileSystem& fs_;
  LogSink* log_;
  std::string folder_;
  PinnedFolder pinned_;
  StoreParameters parameters_;
  std::unique_ptr<BTree> live_;
  std::unique_ptr<BTree> dead_;
  bool created_anew_ = false;
  bool counts_kept_ = false;  // the counts below describe the databases of folder_
  bool inserting_ = false;    // inside BeginInserts; the counts at its start:
  uint32_t batch_files_ = 0;
  uint32_t batch_folders_ = 0;
  uint32_t live_files_ = 0;
  uint32_t live_folders_ = 0;
  uint32_t dead_records_ = 0;
};

// The dead-record cursor of the record enumeration: reads "dead.db" page by
// page into a flat batch and hands out one record at a time, keeping no page
// pinned between records (records moved by a split meanwhile may be missed
// or seen twice).
class DeadRecordCursor {
 public:
  enum class Result { kRecord, kEnd, kError };

  explicit DeadRecordCursor(RecordStore& store) : store_(store) {}
  [[nodiscard]] Result First(DeadRecord* record, ErrorState* state);
  [[nodiscard]] Result Next(DeadRecord* record, ErrorState* state);

 private:
  RecordStore& store_;
  uint32_t next_page_ = 1;
  std::vector<uint8_t> batch_;
  size_t position_ = 0;
  // The content checks of the batch's records, in order (the flat form
  // holds none).
  std::vector<std::optional<KindedContentCheck>> checks_;
  size_t index_ = 0;
};

// Runs of a FAT volume in sectors from the volume start: start =
// (cluster x cluster size + data offset) / sector size, length = clusters x
// cluster size / sector size. Holes (start UINT64_MAX) stay holes.
std::vector<Run> FatRunsInSectors(const std::vector<Run>& cluster_runs, uint32_t cluster_size,
                                  uint64_t data_offset, uint32_t sector_size);

}  // namespace qx::service
