// FaultInjectingFileSystem: a FileSystem for tests that wraps a real one and
//  - fails reads that touch chosen byte ranges of a file (unreadable sectors),
//  - fails writes once a byte budget is used up (disk full, I/O error), the
//    write that crosses the budget leaving its prefix written as a real
//    short write would,
//  - fails syncs, closes, renames and removals on request,
//  - loses a file's bytes on their way to the disk after the write took
//    them (a write-back error), told to syncs as Linux tells them: once per
//    open description, to descriptions opened before anyone was told,
//  - makes every read wait a while (a slow, failing disk),
//  - records every write, truncation, sync, rename and removal in order
//    (also those made through its Directory handles, with full paths), so a
//    test can rebuild what a file would hold after a crash at any point
//    (CrashImage), with or without the writes that were never synced.
//
// Thread-safe: files opened through it may be used from several threads;
// events are recorded in the order the calls reached it.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file/file.h"

namespace qx::platform {

class FaultInjectingFileSystem final : public FileSystem {
 public:
  struct Event {
    // kSyncFileSystem: a syncfs through an output folder's FileSystemSync,
    // which makes every file written so far durable.
    enum class Kind { kWrite, kTruncate, kSync, kRename, kRemove, kSyncDirectory, kSyncFileSystem };
    Kind kind = Kind::kWrite;
    std::string path;
    std::string new_path;       // kRename only
    uint64_t offset = 0;        // kWrite: where; kTruncate: the new size
    std::vector<uint8_t> data;  // kWrite: the bytes that reached the file
  };

  explicit FaultInjectingFileSystem(FileSystem& base = PosixFileSystem());
  ~FaultInjectingFileSystem() override;

  // A read of `path` that overlaps [offset, offset + length) fails with
  // `error`; the bytes before the range are delivered and counted in
  // bytes_read, as a disk delivers the sectors before a bad one.
  // A `path` without '/' names the file by its last component, wherever it
  // is opened from.
  void FailReads(const std::string& path, uint64_t offset, uint64_t length, int error = EIO);
  // Every read through this file system waits `delay` first, as a failing
  // disk that retries does; zero (the default) reads at once.
  void SlowReads(std::chrono::microseconds delay);
  // After `bytes` more bytes have been written through this file system,
  // every write fails with `error`.
  void FailWritesAfter(uint64_t bytes, int error = ENOSPC);
  // Every write to a file named `name` (its last path component, whatever
  // folder it is reached through) fails with `error`, nothing written, until
  // ClearFaults.
  void FailWritesTo(const std::string& name, int error = EIO);
  // Every Sync and SyncData of a file, every folder's sync and every file
  // system sync (FileSystemSync) fails with `error` until ClearFaults.
  void FailSyncs(int error = EIO);
  // Every write to a file named `name` (its last path component) succeeds,
  // and leaves a write-back error `error` on the file and its file system:
  // a Sync or SyncData of the file, and a file system sync, reports it once
  // to each description that was opened before any of them was told of it.
  void FailWriteback(const std::string& name, int error = EIO);
  // Every Sync and SyncData of a file named `name` fails with `error`.
  void FailSyncsOf(const std::string& name, int error = EIO);
  // Every file system sync fails with `error` (EOPNOTSUPP: as where syncfs
  // cannot reach the disk); the files' own syncs still work.
  void FailFileSystemSyncs(int error = EIO);
  // Every file system sync waits until a file named `name` has been written
  // (the next one written after this call), so that a test can have a file
  // fail while an earlier batch of files is being synced.
  void HoldFileSystemSyncsUntilWritten(const std::string& name);
  // Every File::Close fails with `error` until ClearFaults (the descriptor
  // is closed all the same, as close(2) does).
  void FailCloses(int error = EIO);
  // Every Rename fails with `error` (nothing is renamed) until ClearFaults.
  void FailRenames(int error = EIO);
  // Every removal (Remove, RemoveDirectory, Directory::RemoveAt) fails with
  // `error`, nothing removed, until ClearFaults.
  void FailRemovals(int error = EIO);
  // Every OutputFolder::MarkBeingWritten fails with `error` (nothing
  // locked) until ClearFaults.
  void FailMarks(int error = EIO);
  void ClearFaults();
  // Calls `hook` with the path of every file an output folder made through
  // this file system creates, before its creator gets it: the test acts
  // there as another process would at that moment (another run's cleaner
  // locking the new file, say). An empty hook (the default) does nothing.
  void OnCreate(std::function<void(const std::string& path)> hook);

  std::vector<Event> Events() const;
  size_t EventCount() const;
  void ClearEvents();
  // Turns recording off (for example while a test builds its starting
  // state) or on again. On by default.
  void SetRecording(bool on);
  // Records syncs without passing them to the real file system: tests that
  // model crashes from the record need no real durability, and run much
  // faster without it.
  void SkipRealSyncs(bool skip);

  // The contents of `path` after a crash that happened right after the
  // first `event_count` recorded events, starting from `initial` (what the
  // file held when recording began). With `lose_unsynced`, writes and
  // truncations to `path` that no later Sync of `path` (or a file system sync)
  // within those events covered are left out: the worst a power loss can do. Renames are not
  // followed; a kRemove of `path` empties it.
  std::vector<uint8_t> CrashImage(const std::string& path, const std::vector<uint8_t>& initial,
                                  size_t event_count, bool lose_unsynced) const;

  IoStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) override;
  IoStatus OpenForWriting(const std::string& path, const WriteOptions& options,
                          std::unique_ptr<File>* file) override;
  IoStatus OpenUntrusted(const std::string& path, std::unique_ptr<File>* file) override;
  IoStatus Rename(const std::string& from, const std::string& to) override;
  IoStatus Remove(const std::string& path) override;
  bool Exists(const std::string& path) override;
  IoStatus MakeDirectory(const std::string& path, unsigned mode = 0755) override;
  IoStatus SyncDirectory(const std::string& path) override;
  // Files created below the folder are fault-injecting too; renames and
  // removals in it are recorded with full paths.
  IoStatus OpenOutputFolder(const std::string& path, std::unique_ptr<OutputFolder>* folder) override;
  IoStatus Status(const std::string& path, struct stat* st) override;
  IoStatus LinkStatus(const std::string& path, struct stat* st) override;
  // Folders opened below it are fault-injecting too: removals, renames and
  // syncs through them honour the faults and are recorded.
  IoStatus OpenDirectory(const std::string& path, std::unique_ptr<Directory>* directory) override;
  IoStatus RemoveDirectory(const std::string& path) override;

  // Shared with the files it opened, which may outlive it.
  struct State;

 private:
  FileSystem& base_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::platform
