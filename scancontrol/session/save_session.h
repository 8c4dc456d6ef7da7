// Saving the current scan of the main window to a ".qxwscan" file: by the
// user, automatically for a worker, and before a session ends.
//
// A save never harms the previous file at the path: SaveObjectToFile writes
// a hidden pending file (".NAME.qxpart", numbered when taken) in the target's
// folder, syncs it, renames it over the target and syncs the folder; any
// failure removes the temporary file and returns false. `saved` becomes 1
// only after a save that succeeded (or had nothing to write), so a failed
// save is tried again by the next one.
//
// Threads: the user-interface thread. Workers ask for an automatic save by
// sending UiAutoSaveSession at a chunk boundary; saves for the end of a
// session or a disk removal stop the workers first (StopWorkersAndWait), so
// nothing changes the result while it is written. The disk is read only by
// the save's worker, under its dialog (a failing disk's read may take
// minutes; the sample's reads are bounded, disk_sampling.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/file.h"
#include "session/disk_hold.h"
#include "session/progress_context.h"
#include "session/ui_bridge.h"

namespace qx {

class CPart;
class CScannerRezult;
class MainFrameState;

// Saves of more files than this run in a progress dialog.
inline constexpr size_t kSaveSessionDialogThreshold = 10000;

// String-table ids of the save.
inline constexpr uint32_t kTextSavingSession = 11293;        // the dialog's title
inline constexpr uint32_t kTextSavingSessionStatus = 11357;  // its status text

// What a save samples of its disk: the scanned range and the first bytes of
// found files (SampledFileOffsets, disk_sample_places.h). Made on the
// user-interface thread, taken by the save's worker.
struct DiskSampleRequest {
  DiskHold disk;  // nothing held: no sample is taken
  uint64_t offset = 0;
  uint64_t size = 0;
  std::vector<uint64_t> fileOffsets;  // byte offsets on the disk
};

// The sample of `partition`'s disk, whose file system places the result's
// files, when the disk has the result's key and is still listed; else a
// request that holds no disk. Every save of a scan samples through it.
DiskSampleRequest DiskSampleOf(CPart& partition, const CScannerRezult& result);
// DiskSampleOf the selected partition.
DiskSampleRequest PrepareDiskSample(MainFrameState& frame, const CScannerRezult& result);
// Takes the sample (TakeDiskFingerprint, its reads bounded) into `result`,
// so that a load can tell this disk from another with the same key. A disk
// that cannot be read now keeps the sample taken before, and so does a scan
// loaded on a disk that changed since it was saved (diskChangedSinceScan). Any thread; the
// result must not change meanwhile.
void TakeDiskSample(const DiskSampleRequest& request, CScannerRezult& result);
// Both at once, for a caller without a window (qxscan) and tests.
void KeepDiskFingerprint(MainFrameState& frame, CScannerRezult& result);

// The parameter of SaveSessionWorker.
struct SaveSessionRequest {
  CScannerRezult* result = nullptr;
  std::string path;                       // the target; the temporary file is SaveObjectToFile's
  platform::FileSystem* files = nullptr;  // null: the real one
  DiskSampleRequest sample;               // taken before the file is written
  std::string error;                      // why the save failed
};

// Dialog worker of a save: no cancel (a half-written scan is of no use),
// status text 11357, bar at 0, the disk sample (TakeDiskSample), then
// SaveObjectToFile with CurrentProgressContext set to the dialog. True when
// the file was written.
bool SaveSessionWorker(UPWorkerContext* context);

// Writes the frame's current result to `path`:
//  - false without a current result or a path;
//  - true, writing nothing, when the result holds no files or is of kind 4;
//  - makes the path's folder with its missing parents;
//  - refuses a path on the storage of the selected partition's file system
//    (a save there would overwrite the free space being scanned) or on
//    that storage itself;
//  - rebuilds the result's lost-partition offsets from the lost partitions
//    the selected partition's disk has now (kept as they are when no
//    partition with a disk is selected);
//  - keeps a sample of the disk with it (PrepareDiskSample, TakeDiskSample);
//  - runs SaveSessionWorker in the frame's progress dialog (title 11293)
//    when it samples the disk or holds more than kSaveSessionDialogThreshold
//    files, else saves directly.
// False, with a log record naming the cause, when the write fails; the file
// that was at `path` is then unchanged. `saved` is left to the caller.
bool SaveSession(MainFrameState& frame, const std::string& path,
                 platform::FileSystem& files = platform::PosixFileSystem());

// The automatic save: to `path`, or when it is empty to the selected
// partition's automatic file (AutomaticSessionPath). Marks the result saved
// when the save succeeded or had nothing to write; a failure is logged and
// leaves it unsaved, so the next automatic save tries again. False without
// a result or a place to save to, or when the save failed.
bool AutoSaveSession(MainFrameState& frame, const std::string& path = {},
                     platform::FileSystem& files = platform::PosixFileSystem());

// UiAutoSaveSession, the callback a worker sends for its automatic saves
// (at a chunk boundary, so the result does not change meanwhile): runs
// AutoSaveSession(frame, path).
UiCallback UiAutoSaveSession(std::string path = {});

// What the save before the end of a session did.
enum class EndSessionSave {
  kNothingToSave,  // below the results view, no partition, or the result is saved, of kind 4 or empty
  kSaved,
  kFailed,  // logged; the window should not end the session silently
};

// The save of ConfirmEndSession, for the window to call once the user has
// agreed to end the session (after the question about a running recovery):
// in the results or recovery view, with a selected partition and a current
// result that is not saved, not of kind 4 and holds files, it stops the scan
// and recovery workers and waits for them (StopWorkersAndWait), then saves
// to `path`, or when it is empty to the partition's automatic file
// (AutoSaveSession). The window then ends the session (EndSession).
EndSessionSave SaveBeforeEndingSession(MainFrameState& frame, const std::string& path = {},
                                       platform::FileSystem& files = platform::PosixFileSystem());

}  // namespace qx
