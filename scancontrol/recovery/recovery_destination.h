// RecoveryDestination: the destination folder of one recovery run, checked
// against the storage being read and opened once; every found file is then
// copied to a new file at its results path below it (numbered when the
// name is taken, no link followed; see platform/file/output_folder.h).
// The recovery worker writes through it.
//
//   RecoveryDestination out(fs, "/media/usb/rescued", onNamedOrFailed);
//   if (!out.Problem().empty()) ...         // refused: nothing was written
//   out.Recover(file, &result);              // copied, waiting for its name
//   out.FlushWhenFull();                     // a whole batch synced and named
//   out.Finish();                            // every waiting copy named or failed
//
// A copy is called recovered only once its bytes are on the destination's
// disk: it is written under a hidden pending name, synced, closed (the
// close's result checked), and only then given its name; at the end the
// folders that received names are synced. A sync per file costs a journal
// commit and a cache flush each (milliseconds: ten thousand small files
// took seventeen times as long as without syncs), so copies wait in
// batches: one sync of the destination's file system makes a whole batch
// durable, and only then are its names given. That sync runs on a thread
// of its own while the next batch is copied, so that the disk's writing
// and the copying overlap.
//
// A write-back error (a disk that fails bytes a write had taken) belongs to
// the file system, and syncfs tells it once per open description: the sync
// of a batch may hear of an error of a file of the next batch, written
// meanwhile. So each batch syncs through a description of its own, opened
// before its first write, which hears of every error of its files whoever
// heard first; where it fails or cannot reach the disk (FUSE), each file of
// the batch is synced by itself, which tells which of them the failure was,
// and after a failed sync the next batch is synced file by file as well.
// A copy's own descriptor stays open until its batch is synced, so that its
// own sync is told of its write-back error (which lives with the file while
// it is cached, and an open file stays cached). A file whose write, sync,
// close or rename fails is failed with the reason in its `errorText`, and
// its pending file is removed. Each copy is marked as being written (its
// own lock) from its creation until it has its name, so that no run's
// cleaning of killed runs' leftovers takes it, in whichever folder or
// spelling of a folder that cleaning works (platform/file/output_folder.h).
//
// Every copy lands on the destination's file system: a mount point below
// the destination is passed over and numbered as a file at the name is (see
// platform/file/output_folder.h), so the one sync covers every copy, and
// nothing is written on another disk, least of all the one being rescued.
//
// When the destination fails as a whole (full, turned read-only, removed,
// gone), Failure() says what happened to it, and no further copy is tried.
//
// Thread-safety: one thread at a time per object; the outcome is called on
// that thread, from Flush or Finish (or from Recover, where descriptors ran
// out and the waiting copies were named first). A batch's sync runs on a thread the
// object starts and waits for (at the next Flush, at Finish) before the
// batch's names are given; it touches nothing but the batch's own
// description of the file system.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file/output_folder.h"

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;
class CScannerRezult;

class RecoveryDestination {
 public:
  // What became of a copy that waited for its batch's sync: named (true;
  // `recoveredPath` is its file) or failed (false; `errorText` says why).
  using Outcome = std::function<void(CAbstractFile& file, bool named)>;

  // Copies wait until this many are written, or this many bytes, before
  // their batch is synced and named. Each waiting copy costs a descriptor,
  // and two batches wait at once (one synced while the next is written):
  // the process's soft limit is raised as far as that needs (the hard limit
  // allowing), and where it cannot be, batches hold fewer files.
  static constexpr size_t kBatchFiles = 2048;
  static constexpr uint64_t kBatchBytes = 256ull << 20;

  // Checks and opens `destination` (an existing folder) through the file
  // system that `fs` creates its targets with.
  RecoveryDestination(CAbstractFileSystem& fs, const std::string& destination, Outcome outcome);
  // Finishes what still waits (see Finish).
  ~RecoveryDestination();
  RecoveryDestination(const RecoveryDestination&) = delete;
  RecoveryDestination& operator=(const RecoveryDestination&) = delete;

  // Why no file can be written there ("Error: ..."); empty when they can.
  const std::u16string& Problem() const { return problem_; }

  // What happened to the destination as a whole ("the destination ... is
  // full: No space left on device"); empty while it takes files.
  const std::u16string& Failure() const { return failure_; }

  // Copies `file` (CAbstractFileSystem::RecoverFile) into a new file below
  // the destination under a hidden pending name. True when the copy ran to
  // its end (`errorText` then names unreadable or missing parts): it waits
  // for its batch's sync and its name, and the outcome follows. False when
  // it failed now (no outcome follows): `errorText` says why, and the
  // unfinished file is removed; when even that fails, `recoveredPath` names
  // it, so that no partial file stays unnamed. A file larger than the
  // destination's free space is refused before anything is written.
  bool Recover(CAbstractFile& file, CScannerRezult* result);

  // Names the batch whose sync ran meanwhile (the outcome for each), then
  // starts the sync of the copies waiting now.
  void Flush();
  // Flush once the waiting copies make a batch (kBatchFiles, kBatchBytes).
  void FlushWhenFull();

  // Flush and names the last batch, then syncs every folder that received
  // a name (and the folders above it up to the destination). Empty, or why
  // the folders could not be synced (the names given may then not survive
  // a power loss).
  std::u16string Finish();

 private:
  struct Waiting {
    CAbstractFile* file = nullptr;
    std::unique_ptr<platform::File> output;  // open until the batch is synced
    std::string pending;
    std::string name;
  };

  // Waits for the sync of the batch being synced and names its files.
  void NameSynced();
  // Opens the batch's description of the file system, before its first
  // write, so that its sync hears of every write-back error of its files;
  // where none can be had, the batch is synced file by file.
  void OpenBatchSync();
  // Creates the pending file at `components`; where the descriptors run
  // out, the waiting copies are named first and it is tried again.
  platform::IoStatus CreateCopy(const std::vector<std::string>& components,
                                std::unique_ptr<platform::File>* output, std::string* pending);
  // A file failed by `status` of its finishing: its reason, its pending
  // file removed, and the destination looked at.
  void FailWaiting(Waiting& waiting, const platform::IoStatus& status);
  // Removes `pending`; when it cannot be, the file names it.
  void RemovePending(CAbstractFile& file, const std::string& pending);
  // Looks whether a failure with `error` was the destination's as a whole.
  void NoteFailure(int error);
  // Removes, once per folder, the pending copies a killed run left beside `pending`.
  void RemoveAbandonedBeside(const std::string& pending);
  // Makes the pending file of `components` (folders, then the file's name),
  // marked as being written so that no cleaning takes it, and then removes
  // the folder's leftovers (once per folder).
  platform::IoStatus CreatePending(std::vector<std::string> components,
                                   std::unique_ptr<platform::File>* output, std::string* pending);
  // Whether `size` bytes can still be written; `*freeBytes` is what is left.
  bool Fits(uint64_t size, uint64_t* freeBytes);

  CAbstractFileSystem& fs_;
  std::string destination_;
  Outcome outcome_;
  std::unique_ptr<platform::OutputFolder> folder_;
  std::u16string problem_;
  std::u16string failure_;
  std::vector<Waiting> waiting_;
  uint64_t waitingBytes_ = 0;
  size_t batchFiles_ = kBatchFiles;  // kBatchFiles, or fewer where descriptors are short
  // The waiting batch's description of the file system, opened before its
  // first write; none when the batch is to be synced file by file.
  std::unique_ptr<platform::FileSystemSync> batchSync_;
  bool syncEachFile_ = false;  // the waiting batch is synced file by file
  // The batch being synced, its description of the file system, and its
  // sync (none: synced file by file).
  std::vector<Waiting> syncing_;
  std::unique_ptr<platform::FileSystemSync> syncingSync_;
  bool syncingEachFile_ = false;
  std::future<platform::IoStatus> synced_;
  // The free space last read, and the bytes written since: the free space is
  // read again only when a file might not fit in what is left of it.
  uint64_t freeBytes_ = 0;
  uint64_t writtenSinceFree_ = 0;
  bool freeKnown_ = false;
  std::set<std::string> cleaned_;       // folders whose leftovers were removed
  std::set<std::string> namedFolders_;  // folders that received a name
  bool finished_ = false;
};

}  // namespace qx
