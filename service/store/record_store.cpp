#include "service/store/record_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <functional>

#include "service/settings/volume_prefs.h"
#include "service/store/record_text.h"
#include "service/store/store_error.h"

namespace qx::service {

namespace {

constexpr const char* kLiveDb = "live.db";
constexpr const char* kDeadDb = "dead.db";
constexpr const char* kInUseMark = "in_use";

// FILETIME of now, high and low halves exclusive-or'ed: the stamp of new
// files and the number of set-aside copies.
uint32_t TimeStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t file_time = FileTimeFromTimespec(now);
  return static_cast<uint32_t>(file_time >> 32) ^ static_cast<uint32_t>(file_time);
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

uint64_t GrowStepFor(uint64_t volume_bytes) {
  return std::clamp<uint64_t>(volume_bytes / 1024, uint64_t{64} << 10, uint64_t{8} << 20);
}

RecordStore::RecordStore(platform::FileSystem& fs, LogSink* log) : fs_(fs), log_(log), pinned_(fs) {}

RecordStore::~RecordStore() { Close(); }

void RecordStore::Warn(const char* format, ...) {
  if (log_ == nullptr) return;
  va_list args;
  va_start(args, format);
  log_->writeFormatted(LogLevel::Warning, format, args);
  va_end(args);
}

std::string RecordStore::RecordPath(const LiveKey& key) {
  if (key.folder.empty() || key.folder == "/") return "/" + key.name;
  return key.folder + "/" + key.name;
}

std::unique_ptr<BTree> RecordStore::OpenTree(const std::string& name, bool live, uint32_t page_size,
                                             uint32_t stamp, uint64_t volume_offset, ErrorState* state,
                                             bool new_swapped) {
  const std::string path = PathOf(name);
  auto pager = std::make_unique<Pager>(fs_);
  pager->SetPageSize(page_size);
  pager->SetGrowStep(parameters_.grow_step);
  const unsigned mode = parameters_.read_only ? Pager::kModeReadOnly : Pager::kModeCreate;
  if (!pager->Open(path, mode, state)) {
    // A committed journal is replayed by a writable open; a read-only open
    // cannot and fails.
    if (state == nullptr || state->code != kErrorJournalCommitted || parameters_.read_only) return nullptr;
    state->clear();
    if (!pager->Open(path, mode | Pager::kReplayJournal, state)) return nullptr;
  }
  TreeOpenInfo info;
  info.tag = live ? kLiveDbTag : kDeadDbTag;
  info.volume_offset = volume_offset;
  info.stamp = stamp;
  // A new file takes the asked byte order; an existing one keeps its own.
  const bool swapped = pager->page_count() == 0 ? new_swapped : pager->byte_swapped();
  if (pager->page_count() == 0 && new_swapped) {
    info.byte_order = std::endian::native == std::endian::little ? 4321 : 1234;
  }
  if (live) {
    info.compare = swapped ? CompareLiveKeysSwapped : CompareLiveKeys;
  } else {
    info.prefix = DefaultPrefix;
  }
  return BTree::Open(std::move(pager), info, state);
}

bool RecordStore::OpenDatabases(ErrorState* state) {
  struct stat st {};
  const std::string live_path = PathOf(kLiveDb);
  if (!parameters_.read_only && fs_.LinkStatus(live_path, &st).ok() &&
      static_cast<uint64_t>(st.st_size) > kMaxLiveDbSize) {
    Warn("Size of %s is too big (%lld), daemon will recreate it.", (folder_ + "/" + kLiveDb).c_str(),
         static_cast<long long>(st.st_size));
    // The journal goes with it: replayed into a fresh file it would scatter
    // old pages there.
    fs_.Remove(live_path);
    fs_.Remove(live_path + ".jrn");
    created_anew_ = true;
  }
  const uint32_t stamp = TimeStamp();
  live_ = OpenTree(kLiveDb, true, parameters_.unit, stamp, parameters_.volume_offset, state);
  if (live_ == nullptr) return false;
  dead_ = OpenTree(kDeadDb, false, parameters_.unit, stamp, parameters_.volume_offset, state);
  if (dead_ == nullptr) {
    live_.reset();
    return false;
  }
  return true;
}

bool RecordStore::Open(const std::string& hidden_folder, const StoreParameters& parameters, bool recover,
                       ErrorState* state) {
  std::lock_guard lock(mutex_);
  return OpenLocked(hidden_folder, parameters, recover, state);
}

bool RecordStore::OpenLocked(const std::string& hidden_folder, const StoreParameters& parameters,
                             bool recover, ErrorState* state) {
  CloseLocked();
  std::string folder = hidden_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The counts survive a close and a reopen of the same databases (the
  // vault closes its files while idle); anything else starts them anew.
  const bool reopening = counts_kept_ && folder == folder_;
  counts_kept_ = false;
  folder_ = folder;
  parameters_ = parameters;
  created_anew_ = false;
  if (OpenFilesLocked(recover, state)) {
    if (!reopening || created_anew_) live_files_ = live_folders_ = dead_records_ = 0;
    counts_kept_ = true;
    return true;
  }
  // A failed open holds nothing: not even the folder, which would keep its
  // volume from unmounting.
  CloseLocked();
  return false;
}

bool RecordStore::OpenFilesLocked(bool recover, ErrorState* state) {
  if (recover && !parameters_.read_only && !PrepareHiddenFolder(folder_, state)) return false;
  if (!pinned_.Pin(folder_, state)) return false;
  if (OpenDatabases(state)) return true;
  if (!recover || parameters_.read_only) return false;
  // A database another process holds open is in use, not damaged: setting
  // it aside would take it from under its owner.
  if (HeldElsewhere()) return false;
  if (log_ != nullptr && state != nullptr) {
    Warn("Can't open Pellisk, try to backup files and reopen.");
    log_->spellCause(LogLevel::Warning, state->cause);
  }
  if (state != nullptr) state->clear();
  if (!SetAside(0, state) || !OpenDatabases(state)) return false;
  created_anew_ = true;
  return true;
}

bool RecordStore::HeldElsewhere() const {
  for (const char* name : {kLiveDb, kDeadDb}) {
    std::unique_ptr<platform::File> file;
    if (!fs_.OpenUntrusted(PathOf(name), &file).ok()) continue;
    if (platform::TryLockFile(*file, /*exclusive=*/false).error() == EWOULDBLOCK) return true;
  }
  return false;
}

void RecordStore::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void RecordStore::CloseTreesLocked() {
  inserting_ = false;  // a batch still open is committed by the tree's close
  for (std::unique_ptr<BTree>* tree : {&live_, &dead_}) {
    ErrorState closing;
    if (*tree && !(*tree)->Close(&closing)) {
      Warn("Pellisk could not commit %s while closing it.", tree == &live_ ? kLiveDb : kDeadDb);
      if (log_ != nullptr) log_->spellCause(LogLevel::Warning, closing.cause);
    }
    tree->reset();
  }
}

void RecordStore::CloseLocked() {
  CloseTreesLocked();
  pinned_.Release();
}

bool RecordStore::SetAside(unsigned bits, ErrorState* state) {
  const std::string number = std::to_string(TimeStamp());
  for (const bool live : {true, false}) {
    const unsigned bit = live ? kLiveDbBit : kDeadDbBit;
    if (bits != 0 && !(bits & bit)) continue;
    const char* name = live ? kLiveDb : kDeadDb;
    if (bits == 0) {
      // Only what does not open goes.
      ErrorState probe;
      if (OpenTree(name, live, parameters_.unit, TimeStamp(), parameters_.volume_offset, &probe) != nullptr)
        continue;
    }
    const std::string path = PathOf(name);
    const std::string aside = PathOf(number + "-" + name);
    if (fs_.Exists(path)) {
      platform::IoStatus status = fs_.Rename(path, aside);
      if (!status.ok()) return FailIo(state, status);
    }
    // A journal must never stay beside a database it does not belong to:
    // moved with it, or deleted when it cannot be moved.
    if (fs_.Exists(path + ".jrn") && !fs_.Rename(path + ".jrn", aside + ".jrn").ok()) {
      platform::IoStatus status = fs_.Remove(path + ".jrn");
      if (!status.ok()) return FailIo(state, status);
    }
  }
  platform::IoStatus status = fs_.SyncDirectory(pinned_.access_path());
  if (!status.ok()) return FailIo(state, status);
  return true;
}

bool RecordStore::Recreate(unsigned bits, ErrorState* state) {
  std::lock_guard lock(mutex_);
  if (folder_.empty()) return FailErrno(state, EBADF, "the record store was never opened");
  if (!pinned_.pinned() && !pinned_.Pin(folder_, state)) return false;
  // The trees close; the folder stays pinned for the set-aside.
  CloseTreesLocked();
  if (!SetAside(bits, state)) return false;
  const StoreParameters parameters = parameters_;
  const std::string folder = folder_;
  counts_kept_ = false;
  if (!OpenLocked(folder, parameters, true, state)) return false;
  created_anew_ = true;
  return true;
}

bool RecordStore::Insert(const LiveKey& key, const LiveRecord& record, bool* was_new, ErrorState* state) {
  std::lock_guard lock(mutex_);
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  const bool swapped = live_->byte_swapped();
  std::vector<uint8_t> key_bytes, value;
  if (!EncodeLiveKey(key, swapped, &key_bytes, state) || !EncodeLiveRecord(record, swapped, &value, state))
    return false;
  const int result = live_->Put(key_bytes, value, BTree::kPutReplace, state);
  if (result < 0) {
    // The tree dropped the whole batch, and the counts go back with it.
    if (inserting_) {
      inserting_ = false;
      live_files_ = batch_files_;
      live_folders_ = batch_folders_;
    }
    return false;
  }
  if (was_new != nullptr) *was_new = result == BTree::kOk;
  if (result == BTree::kOk) ++(record.kind == kLiveKindFile ? live_files_ : live_folders_);
  return true;
}

bool RecordStore::BeginInserts(ErrorState* state) {
  std::lock_guard lock(mutex_);
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  if (inserting_) return true;
  if (!live_->BeginBatch(state)) return false;
  inserting_ = true;
  batch_files_ = live_files_;
  batch_folders_ = live_folders_;
  return true;
}

bool RecordStore::EndInserts(ErrorState* state) {
  std::lock_guard lock(mutex_);
  if (!inserting_) return true;
  inserting_ = false;
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  if (live_->CommitBatch(state)) return true;
  live_files_ = batch_files_;
  live_folders_ = batch_folders_;
  return false;
}

bool RecordStore::MoveToDead(const std::vector<uint8_t>& live_key, const LiveKey& key,
                             const LiveRecord& record, uint32_t deletion_time, ErrorState* state) {
  // The dead record first: a crash between the two leaves a stale live
  // record (harmless), never a deletion without its record.
  // A file whose runs hold no data (none, or only holes) has nothing to
  // bring back and leaves no dead record.
  if (FirstDataRun(record.runs) != nullptr) {
    DeadRecord dead{key.folder, key.name, record.size, deletion_time, record.runs, record.content_check};
    std::vector<uint8_t> dead_key, dead_value;
    if (!EncodeDeadRecord(dead, dead_->byte_swapped(), &dead_key, &dead_value, state)) return false;
    const int result = dead_->Put(dead_key, dead_value, BTree::kPutReplace, state);
    if (result < 0) return false;
    if (result == BTree::kOk) ++dead_records_;
  }
  if (live_->Delete(live_key, state) < 0) return false;
  if (live_files_ > 0) --live_files_;
  return true;
}

bool RecordStore::ResolveIgnoringCase(const LiveKey& key, LiveKey* recorded, ErrorState* state) {
  std::lock_guard lock(mutex_);
  *recorded = key;
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  const bool swapped = live_->byte_swapped();
  std::vector<uint8_t> key_bytes, value;
  if (!EncodeLiveKey(key, swapped, &key_bytes, state)) return false;
  const int found = live_->Get(key_bytes, &value, state);
  if (found < 0) return false;
  if (found == BTree::kOk) return true;
  return ForEachChildLocked(key.folder, state, [&](LiveKey& child, const std::vector<uint8_t>&) {
    if (!EqualIgnoringAsciiCase(child.name, key.name)) return true;
    *recorded = std::move(child);
    return false;
  });
}

bool RecordStore::ForEachChildLocked(const std::string& folder, ErrorState* state,
                                     const std::function<bool(LiveKey&, const std::vector<uint8_t>&)>& visit) {
  // A folder's own records sort together: one scan from its first key.
  const bool swapped = live_->byte_swapped();
  std::vector<uint8_t> child_key, child_value;
  if (!EncodeLiveKey({folder, ""}, swapped, &child_key, state)) return false;
  int r = live_->Scan(BTree::ScanHow::kAtKey, &child_key, &child_value, state);
  while (r == BTree::kOk) {
    LiveKey decoded;
    if (!DecodeLiveKey(child_key, swapped, &decoded, state)) return false;
    if (decoded.folder != folder || !visit(decoded, child_value)) return true;
    r = live_->Scan(BTree::ScanHow::kNext, &child_key, &child_value, state);
  }
  return r >= 0;
}

bool RecordStore::Remove(const LiveKey& key, uint32_t deletion_time, std::vector<std::string>* subfolders,
                         ErrorState* state, bool* wrote) {
  std::lock_guard lock(mutex_);
  bool unasked = false;
  bool& written = wrote != nullptr ? *wrote : unasked;
  written = false;
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  const bool swapped = live_->byte_swapped();
  std::vector<uint8_t> key_bytes, value;
  if (!EncodeLiveKey(key, swapped, &key_bytes, state)) return false;
  const int found = live_->Get(key_bytes, &value, state);
  if (found < 0) {
    setText__cause(state, kErrorUnspecified, "Pellisk can't get data from sfdb.");
    return false;
  }
  LiveRecord record;
  if (found == BTree::kOk) {
    if (!DecodeLiveRecord(value, swapped, &record, state)) return false;
    if (record.kind != kLiveKindFolder)
      return written = MoveToDead(key_bytes, key, record, deletion_time, state);
  }

  // A folder: its direct children first (collected before any change), the
  // folder's own record last, so that repeating an interrupted removal
  // finishes it. An unknown name is looked at as a folder too: a removal
  // whose last commit reached the disk but reported a failure leaves the
  // folder's record gone and its subfolders still there, and the repeated
  // event must still hand them out, or their files' deletions are lost.
  const std::string folder_path = RecordPath(key);
  std::vector<std::pair<LiveKey, LiveRecord>> children;
  bool decoded = true;
  const bool scanned =
      ForEachChildLocked(folder_path, state, [&](LiveKey& child_key, const std::vector<uint8_t>& child_value) {
        LiveRecord child;
        decoded = DecodeLiveRecord(child_value, swapped, &child, state);
        if (decoded) children.emplace_back(std::move(child_key), std::move(child));
        return decoded;
      });
  if (!scanned || !decoded) return false;
  for (const auto& [child_key_fields, child] : children) {
    if (child.kind == kLiveKindFolder) {
      if (subfolders != nullptr) subfolders->push_back(RecordPath(child_key_fields));
      continue;
    }
    std::vector<uint8_t> encoded;
    if (!EncodeLiveKey(child_key_fields, swapped, &encoded, state)) return false;
    if (!MoveToDead(encoded, child_key_fields, child, deletion_time, state)) return false;
    written = true;
  }
  if (found == BTree::kNotFound) return true;
  if (live_->Delete(key_bytes, state) < 0) return false;
  written = true;
  if (live_folders_ > 0) --live_folders_;
  return true;
}

bool RecordStore::Compact(bool live, uint64_t sentinel, ErrorState* state) {
  BTree* old_tree = live ? live_.get() : dead_.get();
  const char* name = live ? kLiveDb : kDeadDb;
  const std::string temporary_name = live ? "live.tmp" : "dead.tmp";
  const std::string temporary = PathOf(temporary_name);
  fs_.Remove(temporary);
  fs_.Remove(temporary + ".jrn");
  const bool swapped = old_tree->byte_swapped();
  // The copy keeps the old file's byte order: its records are copied as
  // they are stored.
  std::unique_ptr<BTree> copy = OpenTree(temporary_name, live, old_tree->page_size(), old_tree->stamp(),
                                         old_tree->volume_offset(), state, swapped);
  if (copy == nullptr) return false;
  uint32_t files = 0, folders = 0, kept = 0;
  bool ok = true;
  std::vector<BTree::LeafItem> items;
  const uint32_t pages = old_tree->pager().page_count();
  // The copy commits every thousand records: one transaction per record
  // would cost four flushes each.
  ok = copy->BeginBatch(state);
  for (uint32_t page = 1; ok && page < pages; ++page) {
    ok = old_tree->ReadLeafPage(page, &items, state);
    for (size_t i = 0; ok && i < items.size(); ++i) {
      if (live) {
        LiveRecord record;
        ok = DecodeLiveRecord(items[i].value, swapped, &record, state);
        if (!ok) break;
        ++(record.kind == kLiveKindFile ? files : folders);
      } else {
        DeadRecord record;
        ok = DecodeDeadRecord(items[i].key, items[i].value, swapped, &record, state);
        if (!ok || uint64_t{record.deletion_time} < sentinel) continue;
      }
      ok = copy->Put(items[i].key, items[i].value, BTree::kPutReplace, state) >= 0;
      ++kept;
      if (ok && kept % 1000 == 0) ok = copy->CommitBatch(state) && copy->BeginBatch(state);
    }
  }
  ok = ok && copy->Close(state);
  copy.reset();
  if (!ok) {
    // Whatever failed, the original stays as it is.
    fs_.Remove(temporary);
    fs_.Remove(temporary + ".jrn");
    return false;
  }
  // The old tree holds no change of its own: compaction runs under the lock
  // with no batch open.
  ErrorState closing;
  if (!old_tree->Close(&closing)) {
    Warn("Pellisk could not close %s for its compaction.", name);
    if (log_ != nullptr) log_->spellCause(LogLevel::Warning, closing.cause);
  }
  (live ? live_ : dead_).reset();
  // Both journals are clean after their trees closed, so whichever pairs
  // with whichever database during the two renames, nothing is replayed.
  const std::string path = PathOf(name);
  platform::IoStatus status = fs_.Rename(temporary + ".jrn", path + ".jrn");
  if (status.ok()) status = fs_.Rename(temporary, path);
  if (status.ok()) status = fs_.SyncDirectory(pinned_.access_path());
  std::unique_ptr<BTree> reopened =
      OpenTree(name, live, parameters_.unit, TimeStamp(), parameters_.volume_offset, state);
  if (reopened == nullptr) {
    // Half a store must not look open: every later call fails cleanly until
    // the vault opens it again with recovery.
    CloseLocked();
    counts_kept_ = false;
    return false;
  }
  (live ? live_ : dead_) = std::move(reopened);
  if (!status.ok()) return FailIo(state, status);
  if (live) {
    live_files_ = files;
    live_folders_ = folders;
  } else {
    dead_records_ = kept;
  }
  return true;
}

bool RecordStore::EraseOutdated(uint64_t sentinel, ErrorState* state) {
  std::lock_guard lock(mutex_);
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  if (parameters_.read_only) return FailErrno(state, EPERM, "the record store is open read-only");
  const bool dead_ok = Compact(false, sentinel, state);
  ErrorState live_state;
  // A failed reopen closed the store: nothing more to compact.
  const bool live_ok = is_open() && Compact(true, 0, dead_ok ? state : &live_state);
  return dead_ok && live_ok;
}

bool RecordStore::SetInUseMark(bool* was_set, ErrorState* state) {
  std::lock_guard lock(mutex_);
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  const std::string path = PathOf(kInUseMark);
  struct stat st {};
  *was_set = fs_.LinkStatus(path, &st).ok();
  if (*was_set) return true;
  platform::WriteOptions options;
  options.exclusive = true;
  options.no_follow = true;
  options.mode = 0600;
  std::unique_ptr<platform::File> file;
  platform::IoStatus status = fs_.OpenForWriting(path, options, &file);
  // The mark must outlive a power cut as well as a crash.
  if (status.ok()) status = fs_.SyncDirectory(pinned_.access_path());
  return status.ok() || FailIo(state, status);
}

bool RecordStore::ClearInUseMark(ErrorState* state) {
  std::lock_guard lock(mutex_);
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  platform::IoStatus status = fs_.Remove(PathOf(kInUseMark));
  if (status.error() == ENOENT) return true;
  if (status.ok()) status = fs_.SyncDirectory(pinned_.access_path());
  return status.ok() || FailIo(state, status);
}

bool RecordStore::ReadLeafPage(unsigned database_bit, uint32_t page, std::vector<BTree::LeafItem>* items,
                               uint32_t* page_count, bool* byte_swapped, ErrorState* state) {
  std::lock_guard lock(mutex_);
  items->clear();
  BTree* tree = database_bit == kLiveDbBit ? live_.get() : dead_.get();
  if (tree == nullptr) return FailErrno(state, EBADF, "the record store is not open");
  *page_count = tree->pager().page_count();
  *byte_swapped = tree->byte_swapped();
  if (page == 0 || page >= *page_count) return true;
  return tree->ReadLeafPage(page, items, state);
}

bool RecordStore::ComputeStatistics(const std::atomic<bool>& stop, Statistics* statistics,
                                    ErrorState* state) {
  *statistics = {};
  if (!is_open()) return FailErrno(state, EBADF, "the record store is not open");
  std::vector<BTree::LeafItem> items;
  ErrorState failure;  // why a walk stopped
  for (const bool live : {true, false}) {
    const unsigned bit = live ? kLiveDbBit : kDeadDbBit;
    bool aborted = false;
    bool corrupt = false;
    ErrorState walk;
    uint32_t pages = 2;
    bool swapped = false;
    // One page at a time under the lock: changes may come in between, and
    // the counts then drift by what they changed (the next pass recounts).
    for (uint32_t page = 1; page < pages && !aborted; ++page) {
      if (stop.load()) return true;
      if (!ReadLeafPage(bit, page, &items, &pages, &swapped, &walk)) {
        // Only damage marks the file: a failing disk or a store closed
        // meanwhile must not get good records set aside.
        aborted = true;
        corrupt = walk.code == kErrorDbCorrupted;
        break;
      }
      for (const auto& item : items) {
        if (live) {
          LiveRecord record;
          aborted = !DecodeLiveRecord(item.value, swapped, &record, &walk);
          if (!aborted) ++(record.kind == kLiveKindFile ? statistics->live_files : statistics->live_folders);
        } else {
          DeadRecord record;
          aborted = !DecodeDeadRecord(item.key, item.value, swapped, &record, &walk);
          if (!aborted) ++statistics->dead_records;
        }
        if (aborted) {
          corrupt = true;
          break;
        }
      }
    }
    if (aborted) {
      if (corrupt) statistics->corrupt |= bit;
      Warn(live ? "Pellisk aborts calculating statistics for live.db."
                : "Pellisk aborts calculating statistics for dead.db.");
      if (log_ != nullptr) log_->spellCause(LogLevel::Warning, walk.cause);
      if (failure.code == 0) failure = std::move(walk);
      if (live) break;  // dead.db is walked only after live.db succeeded
    }
  }
  if (statistics->corrupt != 0) {
    if (statistics->corrupt & kLiveDbBit)
      setText__cause(state, kErrorUnspecified, "Pellisk live.db is corrupted.");
    if (statistics->corrupt & kDeadDbBit)
      setText__cause(state, kErrorUnspecified, "Pellisk dead.db is corrupted.");
    return false;
  }
  if (failure.code != 0) {
    moveState__cause(state, &failure);
    return false;
  }
  std::lock_guard lock(mutex_);
  live_files_ = statistics->live_files;
  live_folders_ = statistics->live_folders;
  dead_records_ = statistics->dead_records;
  return true;
}

DeadRecordCursor::Result DeadRecordCursor::First(DeadRecord* record, ErrorState* state) {
  next_page_ = 1;
  batch_.clear();
  position_ = 0;
  checks_.clear();
  index_ = 0;
  return Next(record, state);
}

DeadRecordCursor::Result DeadRecordCursor::Next(DeadRecord* record, ErrorState* state) {
  std::vector<BTree::LeafItem> items;
  while (position_ >= batch_.size()) {
    batch_.clear();
    position_ = 0;
    checks_.clear();
    index_ = 0;
    uint32_t pages = 0;
    bool swapped = false;
    if (!store_.ReadLeafPage(kDeadDbBit, next_page_, &items, &pages, &swapped, state)) return Result::kError;
    if (next_page_ >= pages) return Result::kEnd;
    ++next_page_;
    for (const auto& item : items) {
      DeadRecord decoded;
      if (!DecodeDeadRecord(item.key, item.value, swapped, &decoded, state)) return Result::kError;
      AppendFlatDeadRecord(decoded, &batch_);
      checks_.push_back(decoded.content_check);
    }
  }
  if (!ReadFlatDeadRecord(batch_, &position_, record, state)) return Result::kError;
  record->content_check = index_ < checks_.size() ? checks_[index_] : std::nullopt;
  ++index_;
  return Result::kRecord;
}

std::vector<Run> FatRunsInSectors(const std::vector<Run>& cluster_runs, uint32_t cluster_size,
                                  uint64_t data_offset, uint32_t sector_size) {
  std::vector<Run> out;
  out.reserve(cluster_runs.size());
  for (const Run& run : cluster_runs) {
    const uint64_t length = run.length * cluster_size / sector_size;
    if (run.is_hole()) {
      out.push_back({kHoleStart, length});
    } else {
      out.push_back({(run.start * cluster_size + data_offset) / sector_size, length});
    }
  }
  return out;
}

}  // namespace qx::service
