/*
 * Wraps another file system and puts faults on request between it and its callers, while keeping a
 * log of the changes that went through. Opening a file, folder, output folder or file system sync
 * returns a wrapper around the base object, and the wrappers share one State with the file system
 * that made them. Setters change that State under its mutex, so a fault set later also reaches
 * objects already open. Operations check for a fault first, then call the base without the lock,
 * then take the lock again to record an event. CrashImage replays that log to work out what a file
 * would hold after a crash.
 */
#include "platform/file/fault_injecting_file_system.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "platform/file/directory.h"
#include "platform/file/output_folder.h"

namespace qx::platform {

// The settings, pending write-back errors and event log behind one file system. It is held by
// shared_ptr, so an open file or folder can outlive the FaultInjectingFileSystem that opened it.
struct FaultInjectingFileSystem::State {
  // A write-back error as the kernel keeps it (errseq_t): the last error, a
  // count of errors, and whether any description was told of the last one.
  // A description samples it when opened (an error nobody was told of yet
  // counts as unseen by the new description too) and is told of each newer
  // error once.
  struct ErrorSequence {
    // Example: Set(EIO) makes count 1 and seen false. A description that sampled 0 gets EIO from
    // its next check, moves to 1 and then gets 0. One opened after that samples 1 and hears
    // nothing until another Set makes count 2.
    uint64_t count = 0;
    int error = 0;
    bool seen = false;

    // Returning 0 while the last error is unseen makes the new description differ from count, so
    // its first check reports that error.
    uint64_t Sample() const { return seen ? count : 0; }
    void Set(int newError) {
      ++count;
      error = newError;
      seen = false;
    }
    // The error to tell the description that sampled `*since`, or 0.
    int CheckAndAdvance(uint64_t* since) {
      // A count of 0 means no error has happened yet. Any other difference reports the latest
      // error alone: with two errors since the last check, the first one is passed over and
      // `*since` jumps to the newest count.
      if (count == 0 || *since == count) return 0;
      *since = count;
      seen = true;
      return error;
    }
  };

  // The bytes from offset up to, but not including, offset + length. The path is either a full
  // path or a bare file name, which ReadAt matches in any folder.
  struct BadRange {
    std::string path;
    uint64_t offset;
    uint64_t length;
    int error;
  };

  // Guards the fields below. It is not recursive, so code that holds it must not call
  // RecordPathEvent or a setter, which lock it themselves. Calls to the base are made without it,
  // so a slow read or sync does not hold up other threads.
  mutable std::mutex mutex;
  std::vector<BadRange> bad_ranges;
  // Bytes that may still be written, shared by the files of this file system. No value means no
  // limit, while a value of 0 refuses any write that is not empty.
  std::optional<uint64_t> write_budget;
  // Files whose last path component is one of these fail every write.
  std::vector<std::pair<std::string, int>> failing_names;
  // Files whose last path component is one of these take every write, and
  // then fail to reach the disk.
  std::vector<std::pair<std::string, int>> failing_writeback;
  // Files whose own syncs fail.
  std::vector<std::pair<std::string, int>> failing_file_syncs;
  // Fails file system syncs alone, unlike sync_error, which also fails the syncs of files and
  // folders.
  int file_system_sync_error = 0;
  // The write-back errors of the file system and of each file (by path).
  ErrorSequence file_system_wb;
  // Keyed by path and not by open file, so two descriptions of one path share the sequence and
  // each keeps its own position in it. Looking up an unknown path adds an empty sequence, which
  // reports nothing.
  std::map<std::string, ErrorSequence> file_wb;
  // A file system sync waits until a file of this name was written.
  std::string syncs_wait_for;
  // Set by WriteAt and kept, so a file system sync that starts after the awaited write does not
  // wait. HoldFileSystemSyncsUntilWritten resets it.
  bool waited_for_written = false;
  std::condition_variable written;
  std::chrono::microseconds read_delay{0};
  // The error for writes beyond write_budget; it has no effect while there is no budget.
  int write_error = ENOSPC;
  // For this and the error fields that follow, 0 means that the fault is off.
  int sync_error = 0;
  int close_error = 0;
  int rename_error = 0;
  int remove_error = 0;
  int mark_error = 0;
  bool recording = true;
  // Syncs then report success without reaching the base, yet they are still recorded and still
  // tell of write-back errors, so CrashImage works the same way.
  bool skip_real_syncs = false;
  std::function<void(const std::string& path)> on_create;
  std::vector<Event> events;

  // The caller must hold the mutex. Events missed while recording is off cannot be recovered, and
  // CrashImage will not know of them.
  void Record(Event event) {
    if (recording) events.push_back(std::move(event));
  }

  // The error `failures` holds for the file at `path` (by its last name), or 0.
  static int FailureOf(const std::vector<std::pair<std::string, int>>& failures, const std::string& path) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // The first matching entry decides when a name was added more than once.
    for (const auto& [failing, failure] : failures)
      if (name == failing) return failure;
    return 0;
  }
};

namespace {

using State = FaultInjectingFileSystem::State;
using Event = FaultInjectingFileSystem::Event;

// One open file, with its own position in the write-back errors of its path. Faults are looked up
// in State at each call, not copied at open.
class FaultInjectingFile final : public File {
 public:
  FaultInjectingFile(std::unique_ptr<File> base, std::shared_ptr<State> state)
      : base_(std::move(base)), state_(std::move(state)) {
    // base_ and state_ are set by now, so Path() can ask base_; the `base` parameter has been
    // moved from and must not be used here. The sample is taken at open, so that an error some
    // description was already told of is not reported again here.
    std::lock_guard lock(state_->mutex);
    wbSince_ = state_->file_wb[Path()].Sample();
  }

  IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytes_read) override {
    *bytes_read = 0;
    // The first bad byte inside the request, if any.
    uint64_t first_bad = std::numeric_limits<uint64_t>::max();
    int error = 0;
    std::chrono::microseconds delay{0};
    {
      std::lock_guard lock(state_->mutex);
      delay = state_->read_delay;
      // The request covers offset up to, but not including, end. With a bad range of 50 bytes at
      // 100, a read of 64 bytes at 80 has end 144 and first_bad 100: the base reads 20 bytes, then
      // the call fails naming byte 100.
      const uint64_t end = offset + size;
      for (const auto& range : state_->bad_ranges) {
        if (range.length == 0) continue;
        // A bare name stands for that file in whatever folder it is reached
        // through (a pinned folder's /proc/self/fd path, say).
        const bool named =
            range.path.find('/') == std::string::npos && Path().size() > range.path.size() &&
            Path().compare(Path().size() - range.path.size(), range.path.size(), range.path) == 0 &&
            Path()[Path().size() - range.path.size() - 1] == '/';
        // A range path with a slash must equal the whole path. The bare name "a.bin" matches
        // "/v/a.bin" but not "/v/xa.bin", because the character before the name must be a slash.
        // The size test comes first and keeps that index from going below 0.
        if (range.path != Path() && !named) continue;
        const uint64_t range_end = range.offset + range.length;
        if (range.offset < end && offset < range_end) {
          // A range that began before the request is bad from the request's first byte, so nothing
          // is read in that case.
          const uint64_t bad = std::max(range.offset, offset);
          // Ranges are kept in the order they were added, not sorted, so the lowest bad byte is
          // searched for. For two ranges with the same first bad byte, the one added earlier gives
          // the error.
          if (bad < first_bad) {
            first_bad = bad;
            error = range.error;
          }
        }
      }
    }
    // The delay was copied under the lock and is slept without it, so slow reads on several
    // threads overlap and do not queue up.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (error == 0) return base_->ReadAt(offset, buffer, size, bytes_read);
    // The bytes before the bad one are really delivered and counted in *bytes_read, so a caller
    // sees a short read together with the error. A real error from the base takes precedence over
    // the injected one.
    IoStatus status = base_->ReadAt(offset, buffer, static_cast<size_t>(first_bad - offset), bytes_read);
    if (!status.ok()) return status;
    return IoStatus::FromErrno(error, "read " + Path() + " at " + std::to_string(first_bad));
  }

  IoStatus WriteAt(uint64_t offset, const void* data, size_t size) override {
    // The part of the write that reaches the base. A fault shortens it and sets error, but the
    // allowed bytes are written and recorded before the error is returned.
    size_t allowed = size;
    int error = 0;
    {
      std::lock_guard lock(state_->mutex);
      const std::string& path = Path();
      const std::string name = path.substr(path.find_last_of('/') + 1);
      // The loop runs to its end, so the last matching entry gives the error if a name was added
      // twice. A write refused by name takes nothing from the budget.
      for (const auto& [failing, failure] : state_->failing_names)
        if (name == failing) {
          allowed = 0;
          error = failure;
        }
      if (error == 0 && state_->write_budget) {
        uint64_t& budget = *state_->write_budget;
        // A write that fits exactly succeeds. With a budget of 10, a write of 16 bytes stores 10,
        // fails naming offset + 10 and leaves 0, so the next write of even one byte stores nothing
        // and fails. The budget is taken under the lock, so writes on two threads cannot spend the
        // same bytes.
        if (size > budget) {
          allowed = static_cast<size_t>(budget);
          error = state_->write_error;
        }
        budget -= allowed;
      }
    }
    IoStatus status = base_->WriteAt(offset, data, allowed);
    // Empty and fully refused writes stop here: they leave no event, raise no write-back error and
    // do not release a waiting file system sync.
    if (status.ok() && allowed > 0) {
      std::lock_guard lock(state_->mutex);
      // The page cache took the bytes; the disk then refuses them, as the
      // kernel's write-back finds later: told to the file and its file system.
      if (const int lost = State::FailureOf(state_->failing_writeback, Path())) {
        // The write itself still succeeds. The loss is told by a later sync: once to each
        // description of this file, and separately to each file system sync.
        state_->file_wb[Path()].Set(lost);
        state_->file_system_wb.Set(lost);
      }
      const std::string name = Path().substr(Path().find_last_of('/') + 1);
      if (!state_->syncs_wait_for.empty() && name == state_->syncs_wait_for) {
        // Set under the same mutex the waiting sync uses for its test, so the wake-up cannot slip
        // in between that test and the wait.
        state_->waited_for_written = true;
        state_->written.notify_all();
      }
      Event event;
      event.kind = Event::Kind::kWrite;
      event.path = Path();
      event.offset = offset;
      const auto* bytes = static_cast<const uint8_t*>(data);
      // The event owns a copy of the bytes that were let through, since the caller may reuse its
      // buffer. After a short write it holds the stored part, so CrashImage replays what the base
      // got.
      event.data.assign(bytes, bytes + allowed);
      state_->Record(std::move(event));
    }
    if (!status.ok()) return status;
    if (error != 0)
      return IoStatus::FromErrno(error, "write " + Path() + " at " + std::to_string(offset + allowed));
    return IoStatus::Ok();
  }

  // Both kinds of sync go through the same faults and leave the same kSync event; they differ in
  // the base call alone.
  IoStatus Sync() override { return InjectedSync([this] { return base_->Sync(); }); }
  IoStatus SyncData() override { return InjectedSync([this] { return base_->SyncData(); }); }

  void StartWriteback(uint64_t offset, uint64_t length) override { base_->StartWriteback(offset, length); }

  IoStatus Close() override {
    // The base is closed first, so an injected error does not keep the real file open. An error of
    // the base is returned in preference to the injected one.
    IoStatus status = base_->Close();
    std::lock_guard lock(state_->mutex);
    if (status.ok() && state_->close_error != 0)
      return IoStatus::FromErrno(state_->close_error, "close " + Path());
    return status;
  }

  IoStatus Size(uint64_t* size) override { return base_->Size(size); }

  // Reserving space writes nothing: passed on, never failed or recorded.
  IoStatus Preallocate(uint64_t offset, uint64_t length) override {
    return base_->Preallocate(offset, length);
  }

  IoStatus Truncate(uint64_t size) override {
    IoStatus status = base_->Truncate(size);
    if (status.ok()) {
      std::lock_guard lock(state_->mutex);
      Event event;
      event.kind = Event::Kind::kTruncate;
      event.path = Path();
      // For a truncation, offset holds the new size; CrashImage resizes the image to it.
      event.offset = size;
      state_->Record(std::move(event));
    }
    return status;
  }

  int Descriptor() const override { return base_->Descriptor(); }
  const std::string& Path() const override { return base_->Path(); }

 private:
  // A sync fails as the test set, else reaches the file below (unless real
  // syncs are skipped) and tells this description of a write-back error of
  // the file it was not told of yet; one that succeeds is recorded.
  template <typename RealSync>
  IoStatus InjectedSync(RealSync realSync) {
    bool skip = false;
    {
      std::lock_guard lock(state_->mutex);
      // An injected failure returns before CheckAndAdvance, so a pending write-back error is kept
      // for the next sync that gets through.
      if (state_->sync_error != 0) return IoStatus::FromErrno(state_->sync_error, "sync " + Path());
      if (const int error = State::FailureOf(state_->failing_file_syncs, Path()))
        return IoStatus::FromErrno(error, "sync " + Path());
      skip = state_->skip_real_syncs;
    }
    // Run without the lock, since a real sync may take long and other threads must be able to
    // write meanwhile.
    IoStatus status = skip ? IoStatus::Ok() : realSync();
    if (status.ok()) {
      std::lock_guard lock(state_->mutex);
      // Checked after the real sync. A sync that reports a lost write records no event, so
      // CrashImage does not count the earlier writes as durable because of it.
      if (const int lost = state_->file_wb[Path()].CheckAndAdvance(&wbSince_))
        return IoStatus::FromErrno(lost, "sync " + Path());
      Event event;
      event.kind = Event::Kind::kSync;
      event.path = Path();
      state_->Record(std::move(event));
    }
    return status;
  }

  std::unique_ptr<File> base_;
  std::shared_ptr<State> state_;
  uint64_t wbSince_ = 0;  // the file's write-back errors this description was told of
};

// Replaces *file by its wrapper after a successful open and leaves it alone on failure. `file` is
// a pointer that is followed here, after the open has filled it, so the open may stand in the same
// argument list.
IoStatus Wrap(IoStatus status, std::unique_ptr<File>* file, const std::shared_ptr<State>& state) {
  if (status.ok()) *file = std::make_unique<FaultInjectingFile>(std::move(*file), state);
  return status;
}

// Takes the mutex itself, so the caller must not hold it. newPath matters for renames and stays
// empty for other kinds.
void RecordPathEvent(State& state, Event::Kind kind, const std::string& path,
                     const std::string& newPath = {}) {
  std::lock_guard lock(state.mutex);
  Event event;
  event.kind = kind;
  event.path = path;
  event.new_path = newPath;
  state.Record(std::move(event));
}

// A folder's fsync through the faults: failed on request (`what` names it),
// skipped when real syncs are, recorded once done.
template <typename RealSync>
IoStatus SyncFolder(State& state, const std::string& path, const std::string& what, RealSync realSync) {
  bool skip = false;
  {
    std::lock_guard lock(state.mutex);
    if (state.sync_error != 0) return IoStatus::FromErrno(state.sync_error, what + " " + path);
    // Copied so that the lock can be dropped before realSync, and before RecordPathEvent, which
    // locks again.
    skip = state.skip_real_syncs;
  }
  IoStatus status = skip ? IoStatus::Ok() : realSync();
  if (status.ok()) RecordPathEvent(state, Event::Kind::kSyncDirectory, path);
  return status;
}

// A file system sync through the faults: it may wait for a file to be
// written first, fails on request, and tells its description of the
// write-back errors since it was opened, as syncfs does.
class FaultInjectingFileSystemSync final : public FileSystemSync {
 public:
  FaultInjectingFileSystemSync(std::unique_ptr<FileSystemSync> base, std::string path,
                               std::shared_ptr<State> state)
      : base_(std::move(base)), path_(std::move(path)), state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    // Errors already told to some description before this one was opened are not reported here; an
    // error nobody was told of is.
    since_ = state_->file_system_wb.Sample();
  }

  IoStatus Sync() override {
    const std::string what = "sync the file system of " + path_;
    bool skip = false;
    {
      // wait_for gives the mutex up while it waits, which lets WriteAt store the awaited bytes and
      // set the flag. With no name set the condition holds at once and nothing waits. The faults
      // are read after the wait, so one set meanwhile still applies.
      std::unique_lock lock(state_->mutex);
      // Bounded only so that a test whose file is never written fails
      // instead of hanging.
      state_->written.wait_for(lock, std::chrono::seconds(120),
                               [&] { return state_->syncs_wait_for.empty() || state_->waited_for_written; });
      if (state_->sync_error != 0) return IoStatus::FromErrno(state_->sync_error, what);
      if (state_->file_system_sync_error != 0)
        return IoStatus::FromErrno(state_->file_system_sync_error, what);
      skip = state_->skip_real_syncs;
    }
    IoStatus status = skip ? IoStatus::Ok() : base_->Sync();
    if (!status.ok()) return status;
    {
      std::lock_guard lock(state_->mutex);
      // since_ belongs to this object, so two open file system syncs each learn of the same error
      // once. Failures returned above leave it pending.
      if (const int lost = state_->file_system_wb.CheckAndAdvance(&since_))
        return IoStatus::FromErrno(lost, what);
    }
    RecordPathEvent(*state_, Event::Kind::kSyncFileSystem, path_);
    return status;
  }

 private:
  std::unique_ptr<FileSystemSync> base_;
  std::string path_;
  std::shared_ptr<State> state_;
  uint64_t since_ = 0;  // the file system's write-back errors this description was told of
};

// An output folder whose files, renames and syncs pass through the shared faults. Files it creates
// come back wrapped, so their writes are subject to the same faults and log.
class FaultInjectingOutputFolder final : public OutputFolder {
 public:
  FaultInjectingOutputFolder(std::unique_ptr<OutputFolder> base, std::shared_ptr<State> state)
      : base_(std::move(base)), state_(std::move(state)) {}

  IoStatus CreateFile(const std::vector<std::string>& components, std::unique_ptr<File>* file,
                      std::string* path) override {
    IoStatus status = base_->CreateFile(components, file, path);
    std::function<void(const std::string&)> hook;
    if (status.ok()) {
      // A new file: no write-back error of an earlier one at its path.
      std::lock_guard lock(state_->mutex);
      // Must come before Wrap, whose new wrapper samples the sequence of this path; otherwise a
      // new file could report the lost write of an earlier file with the same path.
      state_->file_wb.erase(*path);
      hook = state_->on_create;
    }
    // Called on a copy and without the lock, so the hook may itself set faults or read events.
    // Faults it sets already apply to the first write of the new file.
    if (status.ok() && hook) hook(*path);
    return Wrap(std::move(status), file, state_);
  }
  IoStatus Publish(const std::string& pendingPath, const std::string& name, std::string* path) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->rename_error != 0)
        return IoStatus::FromErrno(state_->rename_error, "name " + pendingPath + " " + name);
    }
    IoStatus status = base_->Publish(pendingPath, name, path);
    // *path is read after the base has succeeded and filled it in. The event runs from the pending
    // path to the final one.
    if (status.ok()) RecordPathEvent(*state_, Event::Kind::kRename, pendingPath, *path);
    return status;
  }
  IoStatus MarkBeingWritten(File& file, const std::string& path) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->mark_error != 0) return IoStatus::FromErrno(state_->mark_error, "lock " + path);
    }
    return base_->MarkBeingWritten(file, path);
  }
  IoStatus RemoveAbandoned(const std::function<bool(const std::string&)>& isOurs,
                           std::vector<std::string>* removed) override {
    // Passed on with no fault; files removed this way appear in `removed` and leave no kRemove
    // event.
    return base_->RemoveAbandoned(isOurs, removed);
  }
  IoStatus RemoveAbandonedBeside(const std::string& path,
                                 const std::function<bool(const std::string&)>& isOurs,
                                 std::vector<std::string>* removed) override {
    return base_->RemoveAbandonedBeside(path, isOurs, removed);
  }
  IoStatus Kind(const std::string& name, EntryKind* kind) override { return base_->Kind(name, kind); }
  IoStatus Rename(const std::string& from, const std::string& to) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->rename_error != 0)
        return IoStatus::FromErrno(state_->rename_error, "rename " + Below(from) + " to " + Below(to));
    }
    IoStatus status = base_->Rename(from, to);
    if (status.ok()) RecordPathEvent(*state_, Event::Kind::kRename, Below(from), Below(to));
    return status;
  }
  IoStatus Remove(const std::string& path) override {
    // A bare name is recorded below this folder and a path with a slash as given: "a.tmp" in
    // "/v/out" becomes "/v/out/a.tmp". Events need the full path, because CrashImage compares
    // paths exactly.
    IoStatus status = base_->Remove(path);
    if (status.ok())
      RecordPathEvent(*state_, Event::Kind::kRemove,
                      path.find('/') == std::string::npos ? Below(path) : path);
    return status;
  }
  IoStatus Sync() override {
    return SyncFolder(*state_, Path(), "sync folder", [&] { return base_->Sync(); });
  }
  IoStatus SyncFolderAt(const std::string& folderPath) override {
    return SyncFolder(*state_, folderPath, "sync folder", [&] { return base_->SyncFolderAt(folderPath); });
  }
  IoStatus OpenFileSystemSync(std::unique_ptr<FileSystemSync>* sync) override {
    IoStatus status = base_->OpenFileSystemSync(sync);
    // Wrapped at open, because that is when the position in the write-back errors is sampled.
    if (status.ok()) *sync = std::make_unique<FaultInjectingFileSystemSync>(std::move(*sync), Path(), state_);
    return status;
  }
  IoStatus FreeBytes(uint64_t* bytes) override { return base_->FreeBytes(bytes); }
  IoStatus Usable() override { return base_->Usable(); }
  const std::string& Path() const override { return base_->Path(); }
  int Descriptor() const override { return base_->Descriptor(); }

 private:
  std::string Below(const std::string& name) const { return Path() + "/" + name; }

  std::unique_ptr<OutputFolder> base_;
  std::shared_ptr<State> state_;
};

// An open folder whose removals, renames and syncs can fail and are recorded under its path plus
// the name. Looking things up and making folders pass straight through.
class FaultInjectingDirectory final : public Directory {
 public:
  FaultInjectingDirectory(std::unique_ptr<Directory> base, std::shared_ptr<State> state)
      : base_(std::move(base)), state_(std::move(state)) {}

  IoStatus Status(struct stat* st) override { return base_->Status(st); }
  IoStatus List(std::vector<std::string>* names) override { return base_->List(names); }
  IoStatus StatusAt(const std::string& name, struct stat* st) override { return base_->StatusAt(name, st); }
  IoStatus OpenDirectoryAt(const std::string& name, std::unique_ptr<Directory>* directory) override {
    IoStatus status = base_->OpenDirectoryAt(name, directory);
    // A folder below gets the same State, so faults and the log follow a walk down the tree.
    if (status.ok()) *directory = std::make_unique<FaultInjectingDirectory>(std::move(*directory), state_);
    return status;
  }
  IoStatus RemoveAt(const std::string& name, bool folder) override {
    {
      std::lock_guard lock(state_->mutex);
      // Fails before the base is called, so the entry is still there after an injected error.
      if (state_->remove_error != 0)
        return IoStatus::FromErrno(state_->remove_error, "remove " + Below(name));
    }
    IoStatus status = base_->RemoveAt(name, folder);
    if (status.ok()) RecordPathEvent(*state_, Event::Kind::kRemove, Below(name));
    return status;
  }
  IoStatus RenameAt(const std::string& from, const std::string& to) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->rename_error != 0)
        return IoStatus::FromErrno(state_->rename_error, "rename " + Below(from) + " to " + Below(to));
    }
    IoStatus status = base_->RenameAt(from, to);
    if (status.ok()) RecordPathEvent(*state_, Event::Kind::kRename, Below(from), Below(to));
    return status;
  }
  IoStatus MakeDirectoryAt(const std::string& name, unsigned mode) override {
    return base_->MakeDirectoryAt(name, mode);
  }
  IoStatus Sync() override {
    return SyncFolder(*state_, Path(), "sync directory", [&] { return base_->Sync(); });
  }
  const std::string& Path() const override { return base_->Path(); }
  int Descriptor() const override { return base_->Descriptor(); }

 private:
  std::string Below(const std::string& name) const { return Path() + "/" + name; }

  std::unique_ptr<Directory> base_;
  std::shared_ptr<State> state_;
};

}  // namespace

IoStatus FaultInjectingFileSystem::Status(const std::string& path, struct stat* st) {
  return base_.Status(path, st);
}

IoStatus FaultInjectingFileSystem::LinkStatus(const std::string& path, struct stat* st) {
  return base_.LinkStatus(path, st);
}

IoStatus FaultInjectingFileSystem::OpenDirectory(const std::string& path,
                                                 std::unique_ptr<Directory>* directory) {
  IoStatus status = base_.OpenDirectory(path, directory);
  if (status.ok()) *directory = std::make_unique<FaultInjectingDirectory>(std::move(*directory), state_);
  return status;
}

IoStatus FaultInjectingFileSystem::RemoveDirectory(const std::string& path) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->remove_error != 0) return IoStatus::FromErrno(state_->remove_error, "remove folder " + path);
  }
  IoStatus status = base_.RemoveDirectory(path);
  if (status.ok()) RecordPathEvent(*state_, Event::Kind::kRemove, path);
  return status;
}

IoStatus FaultInjectingFileSystem::OpenOutputFolder(const std::string& path,
                                                    std::unique_ptr<OutputFolder>* folder) {
  IoStatus status = base_.OpenOutputFolder(path, folder);
  if (status.ok()) *folder = std::make_unique<FaultInjectingOutputFolder>(std::move(*folder), state_);
  return status;
}

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& base)
    : base_(base), state_(std::make_shared<State>()) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

// Replaces any earlier hook; an empty function turns it off. It runs for files made through an
// output folder's CreateFile, not for those opened with OpenForWriting.
void FaultInjectingFileSystem::OnCreate(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->on_create = std::move(hook);
}

void FaultInjectingFileSystem::FailReads(const std::string& path, uint64_t offset, uint64_t length,
                                         int error) {
  std::lock_guard lock(state_->mutex);
  // Clamp so that offset + length cannot wrap.
  length = std::min(length, std::numeric_limits<uint64_t>::max() - offset);
  // Ranges add up over calls until ClearFaults. Because of the clamp, an offset 10 below the
  // largest value with a length of 100 keeps a length of 10.
  state_->bad_ranges.push_back({path, offset, length, error});
}

void FaultInjectingFileSystem::FailWritesAfter(uint64_t bytes, int error) {
  std::lock_guard lock(state_->mutex);
  // Counts from this call on and replaces what was left of an earlier budget.
  state_->write_budget = bytes;
  state_->write_error = error;
}

void FaultInjectingFileSystem::FailWritesTo(const std::string& name, int error) {
  std::lock_guard lock(state_->mutex);
  state_->failing_names.emplace_back(name, error);
}

void FaultInjectingFileSystem::FailWriteback(const std::string& name, int error) {
  std::lock_guard lock(state_->mutex);
  state_->failing_writeback.emplace_back(name, error);
}

void FaultInjectingFileSystem::FailSyncsOf(const std::string& name, int error) {
  std::lock_guard lock(state_->mutex);
  state_->failing_file_syncs.emplace_back(name, error);
}

void FaultInjectingFileSystem::FailFileSystemSyncs(int error) {
  std::lock_guard lock(state_->mutex);
  state_->file_system_sync_error = error;
}

void FaultInjectingFileSystem::HoldFileSystemSyncsUntilWritten(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->syncs_wait_for = name;
  // Forgets a write seen earlier, so the file must be written again after this call before a sync
  // goes on.
  state_->waited_for_written = false;
}

void FaultInjectingFileSystem::FailSyncs(int error) {
  std::lock_guard lock(state_->mutex);
  // Applies to syncs of files, folders and the file system alike; 0 turns it off.
  state_->sync_error = error;
}

void FaultInjectingFileSystem::FailCloses(int error) {
  std::lock_guard lock(state_->mutex);
  state_->close_error = error;
}

void FaultInjectingFileSystem::SlowReads(std::chrono::microseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->read_delay = delay;
}

// Switches the faults off but leaves the event log, the hook, recording and skip_real_syncs as
// they are. Write-back errors that already happened also stay, and a later sync can still report
// them.
void FaultInjectingFileSystem::ClearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->read_delay = std::chrono::microseconds(0);
  state_->bad_ranges.clear();
  state_->write_budget.reset();
  state_->failing_names.clear();
  state_->failing_writeback.clear();
  state_->failing_file_syncs.clear();
  state_->file_system_sync_error = 0;
  state_->syncs_wait_for.clear();
  // The name is empty now, so the condition of a waiting sync holds; without this call it would
  // sleep until its time limit.
  state_->written.notify_all();
  state_->sync_error = 0;
  state_->close_error = 0;
  state_->rename_error = 0;
  state_->remove_error = 0;
  state_->mark_error = 0;
}

void FaultInjectingFileSystem::FailRenames(int error) {
  std::lock_guard lock(state_->mutex);
  state_->rename_error = error;
}

void FaultInjectingFileSystem::FailMarks(int error) {
  std::lock_guard lock(state_->mutex);
  state_->mark_error = error;
}

void FaultInjectingFileSystem::FailRemovals(int error) {
  std::lock_guard lock(state_->mutex);
  state_->remove_error = error;
}

std::vector<Event> FaultInjectingFileSystem::Events() const {
  std::lock_guard lock(state_->mutex);
  // A copy made under the lock, so the caller can go through it while other threads add events.
  return state_->events;
}

size_t FaultInjectingFileSystem::EventCount() const {
  std::lock_guard lock(state_->mutex);
  // The count marks a point in the log and can be given to CrashImage as event_count.
  return state_->events.size();
}

void FaultInjectingFileSystem::ClearEvents() {
  std::lock_guard lock(state_->mutex);
  // CrashImage afterwards starts from an empty log, so its `initial` must be the file's content at
  // this point.
  state_->events.clear();
}

void FaultInjectingFileSystem::SkipRealSyncs(bool skip) {
  std::lock_guard lock(state_->mutex);
  state_->skip_real_syncs = skip;
}

void FaultInjectingFileSystem::SetRecording(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->recording = on;
}

std::vector<uint8_t> FaultInjectingFileSystem::CrashImage(const std::string& path,
                                                          const std::vector<uint8_t>& initial,
                                                          size_t event_count, bool lose_unsynced) const {
  std::lock_guard lock(state_->mutex);
  const auto& events = state_->events;
  // A count beyond the log means the whole log. The lock is held to the end because `events`
  // refers to the live vector.
  event_count = std::min(event_count, events.size());
  // With lose_unsynced, only changes before the last sync of the path count.
  size_t applied = event_count;
  if (lose_unsynced) {
    applied = 0;
    for (size_t i = 0; i < event_count; ++i) {
      const Event& e = events[i];
      // Tested before the path is compared, since a file system sync covers any file. Later
      // matches overwrite `applied`, so the last one wins. With write, sync, write on one path and
      // event_count 3, applied is 2 and the second write is lost; without lose_unsynced it is 3.
      if (e.kind == Event::Kind::kSyncFileSystem) applied = i + 1;
      if (e.path != path) continue;
      // A removal counts as durable at once, without a sync after it. Folder syncs do not make a
      // file's writes count.
      if (e.kind == Event::Kind::kSync || e.kind == Event::Kind::kRemove) applied = i + 1;
    }
  }
  std::vector<uint8_t> image = initial;
  for (size_t i = 0; i < applied; ++i) {
    const Event& e = events[i];
    if (e.path != path) continue;
    switch (e.kind) {
      case Event::Kind::kWrite: {
        const uint64_t end = e.offset + e.data.size();
        // A write past the end fills the gap with zeros: a 2-byte write at 8 into a 4-byte image
        // makes it 10 bytes, with bytes 4 to 7 zero.
        if (image.size() < end) image.resize(end, 0);
        std::copy(e.data.begin(), e.data.end(), image.begin() + static_cast<ptrdiff_t>(e.offset));
        break;
      }
      case Event::Kind::kTruncate:
        image.resize(e.offset, 0);
        break;
      case Event::Kind::kRemove:
        image.clear();
        break;
      // Syncs change no content. Renames are not followed either: writes recorded under the old
      // path do not appear in the image of the new one.
      default:
        break;
    }
  }
  return image;
}

IoStatus FaultInjectingFileSystem::OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) {
  return Wrap(base_.OpenReadOnly(path, file), file, state_);
}

IoStatus FaultInjectingFileSystem::OpenForWriting(const std::string& path, const WriteOptions& options,
                                                  std::unique_ptr<File>* file) {
  IoStatus status = base_.OpenForWriting(path, options, file);
  // The base truncates as part of the open, not through File::Truncate, so the event has to be
  // recorded here for CrashImage to learn of it.
  if (status.ok() && options.truncate) {
    std::lock_guard lock(state_->mutex);
    Event event;
    event.kind = Event::Kind::kTruncate;
    event.path = path;
    state_->Record(std::move(event));
  }
  return Wrap(std::move(status), file, state_);
}

IoStatus FaultInjectingFileSystem::OpenUntrusted(const std::string& path, std::unique_ptr<File>* file) {
  return Wrap(base_.OpenUntrusted(path, file), file, state_);
}

IoStatus FaultInjectingFileSystem::Rename(const std::string& from, const std::string& to) {
  {
    std::lock_guard lock(state_->mutex);
    // Checked before the base is called, so after an injected error both names are as they were
    // and no event exists.
    if (state_->rename_error != 0)
      return IoStatus::FromErrno(state_->rename_error, "rename " + from + " to " + to);
  }
  IoStatus status = base_.Rename(from, to);
  if (status.ok()) {
    std::lock_guard lock(state_->mutex);
    Event event;
    event.kind = Event::Kind::kRename;
    event.path = from;
    event.new_path = to;
    state_->Record(std::move(event));
  }
  return status;
}

IoStatus FaultInjectingFileSystem::Remove(const std::string& path) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->remove_error != 0) return IoStatus::FromErrno(state_->remove_error, "remove " + path);
  }
  IoStatus status = base_.Remove(path);
  if (status.ok()) {
    std::lock_guard lock(state_->mutex);
    Event event;
    event.kind = Event::Kind::kRemove;
    event.path = path;
    state_->Record(std::move(event));
  }
  return status;
}

bool FaultInjectingFileSystem::Exists(const std::string& path) { return base_.Exists(path); }

IoStatus FaultInjectingFileSystem::MakeDirectory(const std::string& path, unsigned mode) {
  return base_.MakeDirectory(path, mode);
}

IoStatus FaultInjectingFileSystem::SyncDirectory(const std::string& path) {
  return SyncFolder(*state_, path, "sync directory", [&] { return base_.SyncDirectory(path); });
}

}  // namespace qx::platform
