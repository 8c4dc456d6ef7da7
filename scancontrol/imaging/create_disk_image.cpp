#include "scancontrol/imaging/create_disk_image.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/error/log_sink.h"
#include "common/text/ui_strings.h"
#include "common/thread/pending_files.h"
#include "platform/file/output_folder.h"
#include "platform/text/text_codec.h"
#include "session/main_frame_state.h"
#include "storage/disks/part.h"
#include "storage/disks/partition_discovery.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/abstract_file.h"
#include "storage/text/format_string.h"

namespace qx {
namespace {

bool CopyCancelled(const UPWorkerContext& context) {
  return (context.frame && context.frame->recoveryCancelRequested.load()) || context.IsTerminating();
}

// The zero-filled pieces as byte ranges of the source and the image,
// neighbours joined, cut at the image's end. A piece is in units of
// `unitBytes` counted from source byte `unitOrigin` (the image's start for
// device sectors, the file system's for its blocks).
std::vector<UnreadableRange> UnreadableRanges(const std::vector<FileExtent>& pieces, uint64_t unitBytes,
                                              uint64_t unitOrigin, uint64_t fsOffset, uint64_t imageBytes) {
  std::vector<UnreadableRange> ranges;
  for (const FileExtent& piece : pieces) {
    const uint64_t source = unitOrigin + piece.start * unitBytes;
    if (source < fsOffset || source - fsOffset >= imageBytes) continue;
    const uint64_t start = source - fsOffset;
    const uint64_t length = std::min(piece.length * unitBytes, imageBytes - start);
    if (!ranges.empty() && ranges.back().imageOffset + ranges.back().length == start) {
      ranges.back().length += length;
      continue;
    }
    ranges.push_back({source, start, length});
  }
  return ranges;
}

// Why a finished copy is not a whole image; empty when it is.
std::u16string SizeProblem(platform::File& written, uint64_t expected) {
  uint64_t size = 0;
  platform::IoStatus status = written.Size(&size);
  if (!status.ok()) return RecoveryErrorText(Utf8ToUtf16(status.message()));
  if (size == expected) return {};
  return RecoveryErrorText(FormatString(u"the image holds %llu of %llu bytes", size, expected));
}

// Copies the file system's blocks into a new hidden file in `folder` and
// renames it to `name` once it is whole. False with `request.error`.
bool WriteImage(CAbstractFileSystem& fs, platform::OutputFolder& folder, const std::string& name,
                DiskImageRequest& request, const UPWorkerContext& context) {
  // An older image is replaced only when it is a regular file: never a
  // device, a link or a folder someone put at the name.
  platform::EntryKind kind = platform::EntryKind::kMissing;
  platform::IoStatus status = folder.Kind(name, &kind);
  if (!status.ok() || (kind != platform::EntryKind::kMissing && kind != platform::EntryKind::kRegular)) {
    request.error = RecoveryErrorText(
        Utf8ToUtf16(status.ok() ? request.path + " is not a regular file" : status.message()));
    return false;
  }
  // What killed runs left here (an image cut short, a recovered file never
  // named) goes; the pending files of runs still writing are marked, and
  // so is this one's from its creation, so that no cleaning takes it.
  std::vector<std::string> removed;
  folder.RemoveAbandoned(platform::IsPendingName, &removed);
  for (const std::string& left : removed)
    writeProgramRecord__log(stderr, "removed %.255s/%.255s, left unfinished by an earlier run",
                            folder.Path().c_str(), left.c_str());
  std::unique_ptr<platform::File> file;
  std::string temporary;
  bool marked = false;
  status = platform::CreatePendingFile(folder, {name}, &file, &temporary, &marked);
  if (!status.ok()) {
    request.error = RecoveryErrorText(Utf8ToUtf16(status.message()));
    return false;
  }
  // Counted until named or removed: an end cut short says what it leaves.
  NotePendingFileMade();
  TSK_FS_INFO* info = fs.FsInfo();
  CAbstractFile record;
  record.size = request.imageBytes;
  record.place = std::make_unique<CAbstractFilePlace>();
  record.place->unit = FileSystemBlocks;
  record.place->extents = {{0, static_cast<uint64_t>(info->block_count)}};
  // In device sectors where the blocks fall on whole sectors: a bad sector
  // then costs one sector of the image, not the block around it.
  const bool sectors = fs.ConvertToDeviceSectors(*record.place);
  std::vector<FileExtent> unreadable;
  bool complete = fs.RecoverFile(&record, *file, nullptr, &unreadable);
  if (!complete) request.error = record.errorText;
  if (complete) request.error = SizeProblem(*file, request.imageBytes);
  complete = complete && request.error.empty();
  request.unreadable =
      sectors ? UnreadableRanges(unreadable, fs.SectorSize(), 0, fs.fsOffset, request.imageBytes)
              : UnreadableRanges(unreadable, info->block_size, fs.fsOffset, fs.fsOffset, request.imageBytes);
  request.cancelled = CopyCancelled(context);
  if (!complete || request.cancelled) {
    file.reset();
    const platform::IoStatus removed = folder.Remove(platform::NameOf(temporary));
    if (removed.ok() || removed.error() == ENOENT) NotePendingFileGone();
    return false;
  }
  // Synced and closed before it takes the name: an older image the user
  // chose to replace gives way only to a whole new one on the disk.
  std::string named;
  status =
      platform::CommitFile(folder, std::move(file), temporary, name, platform::NameTaken::kReplace, &named);
  // Named, or removed by the failed commit (which may have failed to).
  platform::EntryKind left = platform::EntryKind::kMissing;
  if (!named.empty() ||
      (folder.Kind(platform::NameOf(temporary), &left).ok() && left == platform::EntryKind::kMissing))
    NotePendingFileGone();
  if (status.ok()) return true;
  // Named, but its folder could not be synced: the image stays, and the
  // user is told that its name may not survive a power cut.
  request.error = named.empty()
                      ? FinishErrorText(status.error())
                      : RecoveryErrorText(Utf8ToUtf16("the image was written whole to " + named +
                                                      ", but the destination reported an error while "
                                                      "its folder was synced (" +
                                                      std::strerror(status.error()) +
                                                      "): its name may not survive a power cut"));
  return false;
}

}  // namespace

bool CreateDiskImageThread(UPWorkerContext* context) {
  auto* request = static_cast<DiskImageRequest*>(context ? context->parameter : nullptr);
  if (!request || !request->fileSystem || !request->fileSystem->FsInfo()) return false;
  CAbstractFileSystem& fs = *request->fileSystem;
  ScopedProgressContext current(context);
  context->EnableCancel();
  context->SetText(FormatString(LoadUiString(kTextCreatingBackup), Utf8ToUtf16(request->path)));
  context->SetProgress(0);

  request->imageBytes = FileSystemSizeBytes(fs.FsInfo());
  const std::string name = platform::NameOf(request->path);
  std::unique_ptr<platform::OutputFolder> folder;
  bool complete = false;
  if (request->imageBytes == 0) {
    request->error = RecoveryErrorText(u"the source holds no bytes");
  } else if (name.empty() || name == "." || name == "..") {
    request->error = RecoveryErrorText(Utf8ToUtf16(request->path + " is no file name"));
  } else if (platform::IsPendingName(name)) {
    // Every later image, save or recovery into the folder would take it
    // for one left unfinished and remove it.
    request->error = RecoveryErrorText(Utf8ToUtf16(
        request->path + " has the form of a file being written (\".NAME" + platform::kPendingSuffix +
        "\"), which a later image, save or recovery would remove as left unfinished"));
  } else if (platform::IoStatus opened =
                 fs.TargetFileSystem().OpenOutputFolder(platform::FolderOf(request->path), &folder);
             !opened.ok()) {
    request->error = RecoveryErrorText(Utf8ToUtf16(opened.message()));
  } else {
    complete = WriteImage(fs, *folder, name, *request, *context);
  }
  if (!complete) {
    writeProgramRecord__log(stderr, "disk image %s not created: %s", request->path.c_str(),
                            request->cancelled ? "cancelled" : Utf16ToUtf8(request->error).c_str());
    return false;
  }
  if (MainFrameState* frame = context->frame)
    if (UiBridge* bridge = frame->Bridge())
      bridge->Post([name = request->sourceName](MainFrameState& window) {
        window.ShowTrayNotice(LoadUiString(kTextImageCompleteTitle),
                              FormatString(LoadUiString(kTextImageCompleteText), name));
      });
  return true;
}

DiskImageOutcome CreateDiskImage(MainFrameState& frame, const std::string& path) {
  DiskImageOutcome outcome;
  CPart* part = frame.SelectedPartition();
  if (!part) {
    outcome.result = DiskImageResult::kSourceGone;
    return outcome;
  }
  frame.recoveryCancelRequested = 0;
  DiskImageRequest request;
  request.fileSystem = frame.SelectedFileSystem() ? frame.SelectedFileSystem() : &part->fileSystem;
  request.sourceName = part->GetDisplayName();
  request.path = path;
  UPWorkerContext context;
  context.worker = CreateDiskImageThread;
  context.parameter = &request;
  const int answer = frame.RunProgressDialog(kImageDialogTitle, /*cancelAllowed=*/true, context);

  outcome.imageBytes = request.imageBytes;
  outcome.unreadable = std::move(request.unreadable);
  outcome.error = std::move(request.error);
  const bool folderThere = platform::PosixFileSystem().Exists(platform::FolderOf(path));
  if (answer == UPWorkerSucceeded && folderThere) {
    // The image is whole at its place: a cancel or a removal of the disk
    // that came after its last byte (while the dialog closed) changes
    // nothing of it, and the user must not be told it was not made.
    outcome.result = DiskImageResult::kCreated;
  } else if (!frame.SelectedPartition()) {
    outcome.result = DiskImageResult::kSourceGone;
  } else if (!folderThere) {
    outcome.result = DiskImageResult::kDestinationGone;
  } else if (request.cancelled || answer == UPWorkerTerminated || frame.recoveryCancelRequested.load()) {
    outcome.result = DiskImageResult::kCancelled;
  } else {
    outcome.result = answer == UPWorkerSucceeded ? DiskImageResult::kCreated : DiskImageResult::kFailed;
  }
  return outcome;
}

}  // namespace qx
