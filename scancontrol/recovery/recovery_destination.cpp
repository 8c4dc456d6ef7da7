#include "scancontrol/recovery/recovery_destination.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/error/log_sink.h"
#include "common/thread/pending_files.h"
#include "platform/file/forwarding_file.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recovery_target.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/abstract_file.h"
#include "storage/text/format_string.h"

namespace qx {
namespace {

// Bytes of a large copy after which the disk is asked to start writing
// them, so that the copy's end does not wait for all of its bytes at once.
constexpr uint64_t kWritebackBytes = 32ull << 20;

// Passes everything to the file written, keeping the error of the first
// failed write: the copy reports it as text, and whether it was the
// destination's as a whole (full, read-only) is told by its errno. Every
// kWritebackBytes written, their writing to the disk is started.
class WriteWatch final : public platform::ForwardingFile {
 public:
  explicit WriteWatch(std::unique_ptr<platform::File> file) : ForwardingFile(std::move(file)) {}
  platform::IoStatus WriteAt(uint64_t offset, const void* data, size_t size) override {
    platform::IoStatus status = Wrapped().WriteAt(offset, data, size);
    if (!status.ok() && writeError_ == 0) writeError_ = status.error();
    if (status.ok() && offset + size >= written_ + kWritebackBytes && offset + size > written_) {
      Wrapped().StartWriteback(written_, offset + size - written_);
      written_ = offset + size;
    }
    return status;
  }

  int WriteError() const { return writeError_; }

 private:
  int writeError_ = 0;
  uint64_t written_ = 0;  // where the writing to the disk was last started
};

std::u16string ErrnoText(int error) { return Utf8ToUtf16(std::strerror(error)); }

// Descriptors kept for what is not a waiting copy: the two batches'
// descriptions of the file system, the folders entered while a file is
// made, the second descriptor that keeps a copy's mark while it is named,
// the storage being read, the program's own.
constexpr size_t kOtherDescriptors = 128;

// The copies a batch may hold while two batches keep their descriptors open
// at once: the soft limit is raised as far as full batches need (as far as
// the hard limit allows; this program waits on no descriptor with select,
// which a limit above 1024 would break).
size_t BatchFilesWithinDescriptorLimit() {
  constexpr size_t kFewest = 16;
  const rlim_t wanted = 2 * RecoveryDestination::kBatchFiles + kOtherDescriptors;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFewest;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    const rlimit raised{limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted),
                        limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = raised.rlim_cur;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return RecoveryDestination::kBatchFiles;
  if (limit.rlim_cur < kOtherDescriptors + 2 * kFewest) return kFewest;
  return (limit.rlim_cur - kOtherDescriptors) / 2;
}

}  // namespace

RecoveryDestination::RecoveryDestination(CAbstractFileSystem& fs, const std::string& destination,
                                         Outcome outcome)
    : fs_(fs), destination_(destination), outcome_(std::move(outcome)) {
  // Checked before anything is made: not even a folder is written on the
  // device the files come from.
  problem_ = RecoveryDestinationProblem(fs, destination);
  if (!problem_.empty()) return;
  platform::IoStatus opened = fs.TargetFileSystem().OpenOutputFolder(destination, &folder_);
  if (!opened.ok()) {
    problem_ = RecoveryErrorText(Utf8ToUtf16(opened.message()));
    return;
  }
  batchFiles_ = BatchFilesWithinDescriptorLimit();
}

RecoveryDestination::~RecoveryDestination() {
  if (!finished_) Finish();
}

bool RecoveryDestination::Recover(CAbstractFile& file, CScannerRezult* result) {
  file.recoveredPath.clear();
  if (!folder_) {
    file.errorText = problem_;
    return false;
  }
  if (!failure_.empty()) {
    file.errorText = RecoveryErrorText(failure_);
    return false;
  }
  // A file that cannot fit is refused before a byte of it is written, as
  // the disk image is: writing it would only fill the destination and
  // leave the files after it no room.
  uint64_t freeBytes = 0;
  if (!Fits(file.size, &freeBytes)) {
    file.errorText = RecoveryErrorText(FormatString(
        u"the file needs %llu bytes, the destination has %llu bytes free", file.size, freeBytes));
    if (freeBytes == 0) NoteFailure(ENOSPC);
    return false;
  }

  // The copy is written under a hidden pending name and takes its own name
  // only when whole and on the disk, so a run killed mid-file or a power
  // cut leaves no cut file that looks recovered.
  std::vector<std::string> components = RecoveryTargetComponents(destination_, file.GetPath());
  const std::string name = components.back();
  OpenBatchSync();
  std::unique_ptr<platform::File> output;
  std::string pending;
  platform::IoStatus created = CreateCopy(components, &output, &pending);
  if (!created.ok()) {
    file.errorText = RecoveryErrorText(Utf8ToUtf16(created.message()));
    NoteFailure(created.error());
    return false;
  }
  // Counted until named or removed: an end cut short says what it leaves.
  NotePendingFileMade();

  auto watched = std::make_unique<WriteWatch>(std::move(output));
  const bool ok = fs_.RecoverFile(&file, *watched, result);
  writtenSinceFree_ += file.size;
  if (!ok) {
    const int writeError = watched->WriteError();
    watched.reset();
    RemovePending(file, pending);
    NoteFailure(writeError);
    return false;
  }
  waitingBytes_ += file.size;
  waiting_.push_back({&file, std::move(watched), pending, name});
  return true;
}

platform::IoStatus RecoveryDestination::CreateCopy(const std::vector<std::string>& components,
                                                   std::unique_ptr<platform::File>* output,
                                                   std::string* pending) {
  platform::IoStatus created = CreatePending(components, output, pending);
  if (created.ok() || (created.error() != EMFILE && created.error() != ENFILE)) return created;
  if (waiting_.empty() && syncing_.empty()) return created;
  // The waiting copies hold descriptors: named (and closed) first.
  Flush();
  NameSynced();
  OpenBatchSync();
  return CreatePending(components, output, pending);
}

platform::IoStatus RecoveryDestination::CreatePending(std::vector<std::string> components,
                                                      std::unique_ptr<platform::File>* output,
                                                      std::string* pending) {
  bool marked = false;
  platform::IoStatus created = platform::CreatePendingFile(*folder_, components, output, pending, &marked);
  // A file system without locks: written unmarked, and nobody can clean
  // there either.
  if (!created.ok() || !marked) return created;
  // Marked before the folder is cleaned: the cleaning cannot take it.
  RemoveAbandonedBeside(*pending);
  return created;
}

bool RecoveryDestination::Fits(uint64_t size, uint64_t* freeBytes) {
  if (size == 0) return true;
  const auto left = [this] { return freeBytes_ - std::min(freeBytes_, writtenSinceFree_); };
  if (!freeKnown_ || size > left()) {
    freeKnown_ = folder_->FreeBytes(&freeBytes_).ok();
    writtenSinceFree_ = 0;
    // Where the free space cannot be read, the writes themselves tell.
    if (!freeKnown_) return true;
  }
  *freeBytes = left();
  return size <= *freeBytes;
}

void RecoveryDestination::FlushWhenFull() {
  if (waiting_.size() >= batchFiles_ || waitingBytes_ >= kBatchBytes) Flush();
}

void RecoveryDestination::Flush() {
  freeKnown_ = false;
  NameSynced();
  syncing_ = std::move(waiting_);
  syncingSync_ = std::move(batchSync_);
  syncingEachFile_ = std::exchange(syncEachFile_, false) || !syncingSync_;
  waiting_.clear();
  waitingBytes_ = 0;
  if (syncing_.empty() || syncingEachFile_) return;
  platform::FileSystemSync* sync = syncingSync_.get();
  try {
    synced_ = std::async(std::launch::async, [sync] { return sync->Sync(); });
  } catch (const std::system_error&) {
    // No thread to be had: synced here.
    std::promise<platform::IoStatus> here;
    here.set_value(sync->Sync());
    synced_ = here.get_future();
  }
}

void RecoveryDestination::OpenBatchSync() {
  if (!batchSync_ && !syncEachFile_ && !folder_->OpenFileSystemSync(&batchSync_).ok()) syncEachFile_ = true;
}

void RecoveryDestination::NameSynced() {
  // One sync for the batch; where it cannot be had or fails, each file is
  // synced by itself, which also tells which of them the failure was.
  bool eachFile = syncingEachFile_;
  if (synced_.valid()) {
    const platform::IoStatus synced = synced_.get();
    if (!synced.ok()) eachFile = true;
    if (!synced.ok() && synced.error() != EOPNOTSUPP) {
      writeProgramRecord__log(stderr, "%.255s; the files are synced one by one", synced.message().c_str());
      // The error may be one of a file of the batch written meanwhile: that
      // batch is synced file by file as well.
      syncEachFile_ = true;
    }
  }
  syncingSync_.reset();
  for (Waiting& waiting : syncing_) {
    platform::IoStatus status = eachFile ? waiting.output->SyncData() : platform::IoStatus::Ok();
    std::string path;
    // The copy stays marked until it has its name: no cleaning takes it
    // between its close and its rename.
    if (status.ok())
      status = platform::CloseKeepingMark(
          *waiting.output, [&] { return folder_->Publish(waiting.pending, waiting.name, &path); });
    waiting.output.reset();
    if (!status.ok()) {
      FailWaiting(waiting, status);
      continue;
    }
    NotePendingFileGone();
    waiting.file->recoveredPath = Utf8ToUtf16(path);
    namedFolders_.insert(platform::FolderOf(path));
    if (outcome_) outcome_(*waiting.file, true);
  }
  syncing_.clear();
}

std::u16string RecoveryDestination::Finish() {
  finished_ = true;
  if (!folder_) return {};
  Flush();
  NameSynced();
  // A folder made for the files is a name in the folder above it.
  std::set<std::string> folders;
  for (std::string folder : namedFolders_) {
    while (folders.insert(folder).second && folder != folder_->Path() &&
           folder.size() > folder_->Path().size())
      folder = platform::FolderOf(folder);
  }
  namedFolders_.clear();
  platform::IoStatus failed;
  for (const std::string& folder : folders) {
    platform::IoStatus status = folder_->SyncFolderAt(folder);
    if (!status.ok() && failed.ok()) failed = status;
  }
  if (failed.ok()) return {};
  writeProgramRecord__log(stderr, "%.255s", failed.message().c_str());
  return FormatString(
      u"the destination reported an error while the names of the recovered files were synced "
      u"(%s): they may not survive a power cut",
      ErrnoText(failed.error()));
}

void RecoveryDestination::FailWaiting(Waiting& waiting, const platform::IoStatus& status) {
  writeProgramRecord__log(stderr, "%.255s", status.message().c_str());
  waiting.file->errorText = FinishErrorText(status.error());
  RemovePending(*waiting.file, waiting.pending);
  NoteFailure(status.error());
  if (outcome_) outcome_(*waiting.file, false);
}

void RecoveryDestination::RemovePending(CAbstractFile& file, const std::string& pending) {
  platform::IoStatus removed = folder_->Remove(pending);
  if (removed.ok() || removed.error() == ENOENT) NotePendingFileGone();
  if (!removed.ok() && removed.error() != ENOENT) {
    writeProgramRecord__log(stderr, "cannot remove the unfinished file: %.255s", removed.message().c_str());
    file.recoveredPath = Utf8ToUtf16(pending);
  }
}

void RecoveryDestination::NoteFailure(int error) {
  if (!failure_.empty() || error == 0) return;
  const std::u16string where = u"the destination " + Utf8ToUtf16(destination_);
  if (error == ENOSPC || error == EDQUOT) {
    failure_ = where + u" is full: " + ErrnoText(error);
    return;
  }
  if (error == EROFS) {
    failure_ = where + u" turned read-only: " + ErrnoText(error);
    return;
  }
  // Other errors may be the file's own (a name the destination refuses):
  // the folder itself says whether it still takes files.
  platform::IoStatus usable = folder_->Usable();
  if (usable.ok()) return;
  if (usable.error() == EROFS)
    failure_ = where + u" turned read-only: " + ErrnoText(EROFS);
  else if (usable.error() == ENOENT)
    failure_ = where + u" was removed";
  else
    failure_ = where + u" cannot be reached any more: " + ErrnoText(usable.error());
}

void RecoveryDestination::RemoveAbandonedBeside(const std::string& pending) {
  if (!cleaned_.insert(platform::FolderOf(pending)).second) return;
  std::vector<std::string> removed;
  folder_->RemoveAbandonedBeside(pending, platform::IsPendingName, &removed);
  for (const std::string& name : removed)
    writeProgramRecord__log(stderr, "removed %.255s/%.255s, left unfinished by an earlier run",
                            platform::FolderOf(pending).c_str(), name.c_str());
}

}  // namespace qx
