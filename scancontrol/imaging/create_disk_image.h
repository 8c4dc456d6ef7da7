// CreateDiskImageThread: the disk-image worker. It copies the file-system
// area of a partition (or the whole disk) byte for byte into an image file
// through the recovery copy (RecoverFile): one found-file record holding one
// extent {0, block count} in file-system blocks. Unreadable blocks are
// written as zeros and listed, so the image keeps its size and every byte
// that could be read.
//
// The image is written to a hidden pending file beside the target
// (platform::PendingName), marked as being written so that no other run's
// cleaning takes it, after the pending files killed runs left in that
// folder are removed; it is renamed over the target only when it is
// complete and on the disk: the copy
// succeeded, the file holds exactly block size x block count bytes, and
// its data was synced and the file closed without an error
// (platform::CommitFile); the folder is synced after the rename. A failed,
// short or cancelled copy, or one the destination reports an error for
// while it is finished, leaves nothing behind, and an older file at the
// target (an image the user chose to replace) stays until the new one is
// whole.
//
// Threads: the worker runs in the progress dialog's thread and works for the
// window its context names (`context->frame`, set by the dialog): it reads
// that window's recovery-cancel request and the dialog's terminating flag,
// and posts its tray notice through that window's UiBridge. The file system
// it reads is the selected partition's, which the dialog's session hold
// keeps (a disk removal waits for the dialog's end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/progress_context.h"

namespace qx {

class CAbstractFileSystem;
class MainFrameState;

// String-table ids of the image.
inline constexpr uint32_t kTextCreatingBackup = 11149;        // "Creating backup in %s"
inline constexpr uint32_t kTextImageCompleteTitle = 11115;    // tray notice title
inline constexpr uint32_t kTextImageCompleteText = 11180;     // "... created a disk image for %s."
inline constexpr uint32_t kTextImageCannotBeCreated = 10128;  // title of the refusals
inline constexpr uint32_t kTextImageSourceGone = 10325;
inline constexpr uint32_t kTextImageDestinationGone = 10256;
inline constexpr uint32_t kTextImageCreatedTitle = 11004;
inline constexpr uint32_t kTextImageCreatedText = 11306;
// The progress dialog's title.
inline constexpr char16_t kImageDialogTitle[] = u"Please Wait..";

// A range of the source that could not be read; the image holds zeros there.
struct UnreadableRange {
  uint64_t sourceOffset = 0;  // bytes from the start of the disk or image read
  uint64_t imageOffset = 0;   // bytes from the start of the image file
  uint64_t length = 0;
  bool operator==(const UnreadableRange&) const = default;
};

// The parameter of CreateDiskImageThread, and what it reports.
struct DiskImageRequest {
  CAbstractFileSystem* fileSystem = nullptr;  // the partition's (the whole disk's raw one)
  std::u16string sourceName;                  // for the notice: the display name
  std::string path;                           // the image file, made through the file system's
                                              // target files (SetTargetFileSystem)

  uint64_t imageBytes = 0;                  // block size x block count
  std::vector<UnreadableRange> unreadable;  // in source order, neighbours joined
  bool cancelled = false;
  std::u16string error;  // why no image was made
};

// The worker; `context->parameter` is a DiskImageRequest. True when the
// image is complete at `path` (unreadable ranges zero-filled included).
bool CreateDiskImageThread(UPWorkerContext* context);

// What the image command came to after its dialog.
enum class DiskImageResult {
  kCreated,          // the image is complete (see `unreadable` for zero-filled ranges)
  kCancelled,        // the user cancelled; no file was left
  kFailed,           // the copy failed (disk full, I/O error, a short image); no file was left
  kSourceGone,       // the selected partition went away meanwhile (text 10325)
  kDestinationGone,  // the image's folder went away meanwhile (text 10256)
};

struct DiskImageOutcome {
  DiskImageResult result = DiskImageResult::kFailed;
  uint64_t imageBytes = 0;
  std::vector<UnreadableRange> unreadable;
  std::u16string error;
};

// Command 1004 after its checks (image_checks.h): clears the recovery-cancel
// request, runs CreateDiskImageThread for the selected partition (through
// the file system selected with it) in the frame's progress dialog (cancel
// allowed), then tells what came of it.
DiskImageOutcome CreateDiskImage(MainFrameState& frame, const std::string& path);

}  // namespace qx
