#include "scancontrol/session/load_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/error/log_sink.h"
#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/session/carved_signatures.h"
#include "session/main_frame_state.h"
#include "session/main_frame_view.h"
#include "storage/disks/disk_sampling.h"
#include "storage/disks/drive_route.h"
#include "storage/model/resume_check.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  // A FIFO or a device handed over as a saved scan would block the load or
  // read endlessly.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SameFileSystem(const CPart* part, const CScannerRezult& result) {
  return part && part->fsOffset == result.fsOffset && part->size == result.fsSize;
}

bool HasKey(const CDisk* disk, const CScannerRezult& result) {
  return disk && Utf8ToUtf16(disk->GetKey()) == result.diskKey;
}

// Adds the saved lost partitions to `disk`; the first one added that is the
// scanned file system, or null.
CPart* AddSavedLostPartitions(CDisk& disk, const CScannerRezult& result) {
  CPart* match = nullptr;
  for (const CVarObj& offset : result.lostPartitionOffsets) {
    if (offset.Type() != VarObjType::U64) continue;
    // Offsets come from a file: one past the disk's end opens nothing.
    if (disk.geometry.diskSize != 0 && offset.value >= disk.geometry.diskSize) continue;
    CPart* added = disk.AddLostPartition(offset.value);
    if (!match && SameFileSystem(added, result)) match = added;
  }
  return match;
}

CPart* FindOnDisk(CDisk& disk, CScannerRezult& result) {
  if (CPart* added = AddSavedLostPartitions(disk, result)) return added;
  // An unpartitioned image is both the whole disk (raw, 512-byte blocks) and
  // its one file system at the same place: a saved deep scan goes on over the
  // one whose blocks its positions count, the first match otherwise.
  std::vector<CPart*> matches;
  if (SameFileSystem(disk.wholeDisk.get(), result)) matches.push_back(disk.wholeDisk.get());
  for (CPart* part : disk.Partitions())
    if (SameFileSystem(part, result)) matches.push_back(part);
  if (matches.empty()) return nullptr;
  if (result.completed == 0 && result.GetDeepScanner()) {
    for (CPart* part : matches)
      if (ResumeVolumeProblem(result, *part).empty()) return part;
  }
  return matches.front();
}

}  // namespace

namespace {

bool HasFirstBlockChecks(const CScannerRezult& result) {
  std::lock_guard guard(result.lock);
  return std::any_of(result.files.begin(), result.files.end(),
                     [](const auto& file) { return file && file->firstBlockBytes != 0; });
}

// Runs `work` on the load's worker, under its dialog.
void RunInLoadDialog(MainFrameState& frame, std::function<void()> work) {
  UPWorkerContext context;
  context.worker = [](UPWorkerContext* c) {
    c->DisableCancel();
    c->SetText(LoadUiString(kTextLoadingSessionStatus));
    (*static_cast<std::function<void()>*>(c->parameter))();
    return true;
  };
  context.parameter = &work;
  frame.RunProgressDialog(LoadUiString(kTextLoadingSession), /*cancelAllowed=*/false, context);
}

}  // namespace

DiskVerdict JudgeDisk(CScannerRezult& result, CPart& part, const FingerprintComparison* sampled) {
  DiskVerdict verdict;
  if (!part.disk) return verdict;
  std::string difference;
  if (!result.diskFingerprint.Empty()) {
    const FingerprintComparison comparison =
        sampled ? *sampled : CompareWithDisk(DiskHold(part.disk), result.diskFingerprint);
    if (comparison.CannotTell())
      verdict.cannotTell = "no sampled place could be compared (" + comparison.unread.Describe() + ")";
    else if (!comparison.SameDisk())
      difference = comparison.Describe();
  } else {
    // Saved by an earlier version, without a sample: the carved files'
    // own first bytes tell.
    const SignatureCheck check = CheckCarvedSignatures(part.fileSystem, result);
    if (check.checked > 0 && !check.SameDisk()) {
      difference = check.Describe();
    } else if (check.checked == 0 && HasFirstBlockChecks(result)) {
      // This version always samples the disk at a save it can read: a scan
      // with its files' checks but no sample lost it, or its disk did not
      // answer then.
      verdict.cannotTell = "the saved scan holds no sample of its disk";
    } else if (check.checked == 0) {
      writeProgramRecord__log(stderr,
                              "the saved scan holds no sample of its disk and no carved file to tell %s by; "
                              "it is taken for the scanned disk, as earlier versions did",
                              part.disk->devicePath.c_str());
    }
  }
  if (!verdict.cannotTell.empty()) {
    verdict.cannotTell = "it cannot be told whether " + part.disk->devicePath +
                         " is the disk the scan was made on: " + verdict.cannotTell;
    return verdict;
  }
  if (difference.empty()) return verdict;
  std::string why = part.disk->devicePath + " is not the disk the scan was made on, though it has its name and size (" +
                    difference + ")";
  // A volume formatted again is the likeliest cause; its own reason says so.
  if (result.completed == 0 && result.GetDeepScanner())
    if (std::string volume = ResumeVolumeProblem(result, part); !volume.empty()) why = volume + "; " + why;
  verdict.otherDisk = why;
  return verdict;
}

uint64_t VolumeBlocks(const CPart& part) {
  const TSK_FS_INFO* fs = part.fileSystem.FsInfo();
  return fs ? static_cast<uint64_t>(fs->block_count) : 0;
}

namespace {

void Select(MainFrameState& frame, CPart* part) {
  frame.SetUiMode(kModeNoDrive);
  frame.SelectPartition(part, part->GetDisplayName(), part->size, &part->fileSystem, DiskHold(part->disk));
  frame.SetUiMode(kModeProtection);
}

}  // namespace

bool LoadSessionWorker(UPWorkerContext* context) {
  auto* request = static_cast<LoadSessionRequest*>(context ? context->parameter : nullptr);
  if (!request) return false;
  ScopedProgressContext current(context);
  context->DisableCancel();
  context->SetText(LoadUiString(kTextLoadingSessionStatus));
  context->SetProgress(0);
  SavedScanLoad load = LoadSavedScan(request->path);
  request->result = std::move(load.result);
  request->error = std::move(load.error);
  if (!request->result) return false;
  // The disks with the saved key are compared with the sample here, where a
  // disk that takes seconds to answer keeps no window waiting.
  if (!request->result->diskFingerprint.Empty()) {
    for (LoadSessionRequest::Disk& disk : request->disks)
      if (Utf8ToUtf16(disk.key) == request->result->diskKey)
        disk.comparison = CompareWithDisk(disk.hold, request->result->diskFingerprint);
  }
  return true;
}

LoadSessionOutcome LoadSession(MainFrameState& frame, CDriveRoute& drives, const std::string& path,
                               std::string* error, std::u16string* offlineDiskKey) {
  if (frame.Mode() > kModeProtection || frame.protectionScreen || frame.CurrentResult() ||
      !IsRegularFile(path))
    return LoadSessionOutcome::kRefused;

  LoadSessionRequest request;
  request.path = path;
  for (const auto& disk : drives.allDisks) request.disks.push_back({DiskHold(disk.get()), disk->GetKey(), {}});
  UPWorkerContext context;
  context.worker = LoadSessionWorker;
  context.parameter = &request;
  const int answer =
      frame.RunProgressDialog(LoadUiString(kTextLoadingSession), /*cancelAllowed=*/false, context);
  if (answer != UPWorkerSucceeded || !request.result) {
    writeProgramRecord__log(stderr, "can't load the saved scan %s: %s", path.c_str(), request.error.c_str());
    if (error) *error = request.error.empty() ? std::string("it could not be read") : request.error;
    return LoadSessionOutcome::kUnreadable;
  }
  std::unique_ptr<CScannerRezult> result = std::move(request.result);

  // A disk with the key is the scanned one only when it still holds the
  // bytes sampled at the save: an image file replaced by another disk's
  // image of the same size has the key too, and the found files' places
  // would name that disk's bytes. A disk that could not be compared proves
  // nothing either way: it is taken only when no disk proves itself, and
  // only when the user chooses to go on.
  std::string otherDisk;
  CPart* unproven = nullptr;
  DiskHold unprovenDisk;  // its disk stays while the user is asked
  std::string unprovenWhy;
  auto holdsTheScannedBytes = [&](CPart& candidate) {
    const FingerprintComparison* sampled = nullptr;
    for (const LoadSessionRequest::Disk& disk : request.disks)
      if (disk.comparison && disk.hold.Disk() == candidate.disk) sampled = &*disk.comparison;
    DiskVerdict verdict;
    // Without the worker's comparison (a scan of an earlier form, or a disk
    // that came after the load began) the disk is read under a dialog too.
    if (sampled) {
      verdict = JudgeDisk(*result, candidate, sampled);
    } else {
      const DiskHold hold(candidate.disk);  // taken here, where holds begin; the worker reads through it
      RunInLoadDialog(frame, [&] {
        std::optional<FingerprintComparison> compared;
        if (!result->diskFingerprint.Empty()) compared = CompareWithDisk(hold, result->diskFingerprint);
        verdict = JudgeDisk(*result, candidate, compared ? &*compared : nullptr);
      });
    }
    if (!verdict.otherDisk.empty() && otherDisk.empty()) otherDisk = verdict.otherDisk;
    if (!verdict.cannotTell.empty() && !unproven) {
      unproven = &candidate;
      unprovenDisk = DiskHold(candidate.disk);
      unprovenWhy = verdict.cannotTell;
    }
    return verdict.Proven();
  };
  CPart* part = frame.SelectedPartition();
  if (!SameFileSystem(part, *result) || !HasKey(part->disk, *result) || !holdsTheScannedBytes(*part)) {
    part = nullptr;
    for (const auto& disk : drives.allDisks) {
      if (!HasKey(disk.get(), *result)) continue;
      CPart* found = FindOnDisk(*disk, *result);
      if (found && holdsTheScannedBytes(*found)) {
        part = found;
        break;
      }
    }
    if (!part && unproven) {
      writeProgramRecord__log(stderr, "the saved scan %s: %s", path.c_str(), unprovenWhy.c_str());
      if (!frame.View().GoOnWithUnprovenDisk(unprovenWhy)) {
        if (error) *error = unprovenWhy;
        return LoadSessionOutcome::kDeclined;
      }
      // The disk may have gone while the question was up.
      if (!unprovenDisk.Gone()) part = unproven;
    }
    if (!part && !otherDisk.empty()) {
      writeProgramRecord__log(stderr, "the saved scan %s was made on another disk: %s", path.c_str(),
                              otherDisk.c_str());
      if (error) *error = otherDisk;
      return LoadSessionOutcome::kOtherDisk;
    }
    if (!part) {
      if (offlineDiskKey) *offlineDiskKey = result->diskKey;
      return LoadSessionOutcome::kDiskOffline;
    }
    if (part != frame.SelectedPartition()) Select(frame, part);
  }
  AddSavedLostPartitions(*part->disk, *result);

  if (result->completed == 0 && result->GetDeepScanner()) {
    // The area is checked against the volume it was found on: the scan
    // loads (its files stay to be seen and recovered), its resume is refused.
    std::string problem = ResumeFieldsProblem(*result, VolumeBlocks(*part));
    if (problem.empty()) problem = ResumeVolumeProblem(*result, *part);
    if (!problem.empty())
      writeProgramRecord__log(stderr, "the saved scan %s cannot be resumed: %s", path.c_str(),
                              problem.c_str());
  }
  // The loaded scan is a session of its own, without a worker.
  if (!frame.SetCurrentResult(std::move(result))) return LoadSessionOutcome::kRefused;
  return LoadSessionOutcome::kLoaded;
}

}  // namespace qx
