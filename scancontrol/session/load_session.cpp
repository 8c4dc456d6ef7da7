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
#include "scancontrol/session/disk_sample_places.h"
#include "scancontrol/session/saved_image_disk.h"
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
    FingerprintComparison comparison =
        sampled ? *sampled : CompareWithDisk(DiskHold(part.disk), result.diskFingerprint);
    // Where deleted files lie is free space: which disk it is, the other
    // places tell.
    std::vector<uint64_t> offsets;
    for (const DiskFingerprint::Sample& sample : result.diskFingerprint.samples)
      if (!sample.blank) offsets.push_back(sample.offset);
    comparison.SetAsideFromIdentity(DeletedFilePlaces(part.fileSystem, result, offsets));
    if (comparison.CannotTell())
      verdict.cannotTell = "no sampled place could be compared (" + comparison.unread.Describe() + ")";
    else if (!comparison.SameDisk())
      difference = comparison.Describe();
    else if (comparison.placesDiffering > 0)
      verdict.changed = comparison.ChangedText();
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
  // The disks that may be the scanned one are compared with the sample
  // here, where a disk that takes seconds to answer keeps no window waiting.
  if (!request->result->diskFingerprint.Empty()) {
    for (LoadSessionRequest::Disk& disk : request->disks)
      if (Utf8ToUtf16(disk.key) == request->result->diskKey || MayBeTheMovedImage(disk, *request->result))
        disk.comparison = CompareWithDisk(disk.hold, request->result->diskFingerprint);
  }
  return true;
}

bool MayBeTheMovedImage(const LoadSessionRequest::Disk& disk, const CScannerRezult& result) {
  if (!disk.isImage || Utf8ToUtf16(disk.key) == result.diskKey || !HasDataSamples(result.diskFingerprint))
    return false;
  const std::optional<SavedImageDisk> image = ImageDiskOfKey(result.diskKey);
  return image && image->size == disk.size;
}

namespace {

// The load's search for the scanned partition among the disks listed when
// it began. The search runs dialogs of its own (a disk read without the
// worker's comparison, the question about a disk nothing told): their event
// loops serve device changes, which add and remove disks, so the search
// goes over the holds taken at the start, never over the list itself, and
// takes a disk only while it is still listed.
class PartitionSearch {
 public:
  PartitionSearch(MainFrameState& frame, LoadSessionRequest& request, CScannerRezult& result)
      : frame_(frame), request_(request), result_(result) {}

  // The partition, on a disk still listed; null when none is (then
  // OtherDisk and Unproven tell why, and a disk that went is logged).
  CPart* Find() {
    if (CPart* selected = SelectedIfScanned()) return selected;
    for (LoadSessionRequest::Disk& disk : request_.disks) {
      if (Utf8ToUtf16(disk.key) != result_.diskKey || disk.hold.Gone()) continue;
      if (CPart* found = FindOnDisk(*disk.hold.Disk(), result_); found && HoldsTheScannedBytes(disk, *found))
        return found;
    }
    // An attached image at another place than the one scanned, of its size,
    // whose bytes at the sampled places are the scanned ones: the scanned
    // image, moved or copied. The sample is the proof; a scan without one
    // has only the path its key names.
    for (LoadSessionRequest::Disk& disk : request_.disks) {
      if (!disk.comparison || !MayBeTheMovedImage(disk, result_) || disk.hold.Gone()) continue;
      CDisk* image = disk.hold.Disk();
      if (disk.comparison->CannotTell()) {
        writeProgramRecord__log(stderr, "the disk image %s could not be compared with the saved scan %s: %s",
                                image->devicePath.c_str(), request_.path.c_str(),
                                disk.comparison->unread.Describe().c_str());
        continue;
      }
      // Taken by its bytes alone, it must hold every sampled place as it
      // was: a disk taken by its key may have changed a little since, but a
      // file that differs anywhere may as well be another disk's image.
      if (!disk.comparison->Unchanged()) {
        writeProgramRecord__log(stderr, "the disk image %s is not the one the saved scan %s was made on: %s",
                                image->devicePath.c_str(), request_.path.c_str(),
                                disk.comparison->DescribePlaces().c_str());
        if (otherImagePath_.empty()) {
          otherImagePath_ = image->devicePath;
          otherImageDifference_ = disk.comparison->DescribePlaces();
        }
        continue;
      }
      if (CPart* found = FindOnDisk(*image, result_)) {
        writeProgramRecord__log(stderr,
                                "the saved scan %s: its disk image is now %s (%u sampled places hold the "
                                "scanned bytes)",
                                request_.path.c_str(), image->devicePath.c_str(),
                                disk.comparison->placesCompared);
        return found;
      }
    }
    return nullptr;
  }

  const std::string& OtherDisk() const { return otherDisk_; }
  // For the partition found: how its disk changed since the save (the
  // line of DiskVerdict::changed), or empty.
  const std::string& Changed() const { return changed_; }
  // An attached image of the scanned one's size passed over because its
  // bytes differ, and how; empty when none was.
  std::string OtherImage() const {
    if (otherImagePath_.empty()) return {};
    return "the disk image " + otherImagePath_ +
           " is another disk: it has the scanned image's size, but its bytes differ from the scanned disk's (" +
           otherImageDifference_ + ")";
  }
  const std::string& OtherImagePath() const { return otherImagePath_; }
  const std::string& OtherImageDifference() const { return otherImageDifference_; }
  // A disk nothing told from another (null when none): its partition, the
  // hold on its disk and why.
  CPart* Unproven() const { return unproven_; }
  const DiskHold& UnprovenDisk() const { return unprovenDisk_; }
  const std::string& UnprovenWhy() const { return unprovenWhy_; }

 private:
  // The selected partition when it is the scanned one.
  CPart* SelectedIfScanned() {
    CPart* part = frame_.SelectedPartition();
    if (!SameFileSystem(part, result_) || !HasKey(part->disk, result_)) return nullptr;
    for (LoadSessionRequest::Disk& disk : request_.disks) {
      if (disk.hold.Disk() != part->disk || disk.hold.Gone()) continue;
      // Its dialog may have ended the selection (the disk went meanwhile).
      if (HoldsTheScannedBytes(disk, *part) && frame_.SelectedPartition() == part) return part;
    }
    return nullptr;
  }

  // A disk with the key is the scanned one only when it still holds the
  // bytes sampled at the save: an image file replaced by another disk's
  // image of the same size has the key too, and the found files' places
  // would name that disk's bytes. A disk that could not be compared proves
  // nothing either way: it is taken only when no disk proves itself, and
  // only when the user chooses to go on. False for a disk that left the
  // list meanwhile.
  bool HoldsTheScannedBytes(LoadSessionRequest::Disk& disk, CPart& candidate) {
    DiskVerdict verdict;
    // Without the worker's comparison (a scan of an earlier form) the disk
    // is read under a dialog too.
    if (disk.comparison) {
      verdict = JudgeDisk(result_, candidate, &*disk.comparison);
    } else {
      const DiskHold hold = disk.hold;  // the worker reads through it
      RunInLoadDialog(frame_, [&] {
        std::optional<FingerprintComparison> compared;
        if (!result_.diskFingerprint.Empty()) compared = CompareWithDisk(hold, result_.diskFingerprint);
        verdict = JudgeDisk(result_, candidate, compared ? &*compared : nullptr);
      });
      if (disk.hold.Gone()) {
        writeProgramRecord__log(stderr, "the disk %s went while the saved scan %s was compared with it",
                                disk.hold.Disk()->devicePath.c_str(), request_.path.c_str());
        return false;
      }
    }
    if (!verdict.otherDisk.empty() && otherDisk_.empty()) otherDisk_ = verdict.otherDisk;
    if (verdict.Proven()) changed_ = verdict.changed;
    if (!verdict.cannotTell.empty() && !unproven_) {
      unproven_ = &candidate;
      unprovenDisk_ = disk.hold;
      unprovenWhy_ = verdict.cannotTell;
    }
    return verdict.Proven();
  }

  MainFrameState& frame_;
  LoadSessionRequest& request_;
  CScannerRezult& result_;
  std::string otherDisk_;
  std::string changed_;
  std::string otherImagePath_;
  std::string otherImageDifference_;
  CPart* unproven_ = nullptr;
  DiskHold unprovenDisk_;  // its disk stays while the user is asked
  std::string unprovenWhy_;
};

}  // namespace

LoadSessionOutcome LoadSession(MainFrameState& frame, CDriveRoute& drives, const std::string& path,
                               std::string* error, OfflineDisk* offline) {
  if (frame.Mode() > kModeProtection || frame.protectionScreen || frame.CurrentResult() ||
      !IsRegularFile(path))
    return LoadSessionOutcome::kRefused;

  LoadSessionRequest request;
  request.path = path;
  for (const auto& disk : drives.allDisks)
    request.disks.push_back(
        {DiskHold(disk.get()), disk->GetKey(), disk->isImage, disk->geometry.diskSize, {}});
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

  PartitionSearch search(frame, request, *result);
  CPart* part = search.Find();
  if (!part && search.Unproven()) {
    writeProgramRecord__log(stderr, "the saved scan %s: %s", path.c_str(), search.UnprovenWhy().c_str());
    if (!frame.View().GoOnWithUnprovenDisk(search.UnprovenWhy())) {
      if (error) *error = search.UnprovenWhy();
      return LoadSessionOutcome::kDeclined;
    }
    // The disk may have gone while the question was up.
    if (!search.UnprovenDisk().Gone()) part = search.Unproven();
  }
  if (!part && !search.OtherDisk().empty()) {
    writeProgramRecord__log(stderr, "the saved scan %s was made on another disk: %s", path.c_str(),
                            search.OtherDisk().c_str());
    if (error) *error = search.OtherDisk();
    return LoadSessionOutcome::kOtherDisk;
  }
  if (!part) {
    if (offline)
      *offline = {result->diskKey, result->diskFingerprint, search.OtherImagePath(), search.OtherImageDifference()};
    if (error) *error = search.OtherImage();
    return LoadSessionOutcome::kDiskOffline;
  }
  if (part != frame.SelectedPartition()) Select(frame, part);
  AddSavedLostPartitions(*part->disk, *result);
  if (part == search.Unproven()) {
    result->diskChangedSinceScan.clear();
  } else {
    result->diskChangedSinceScan = search.Changed();
    if (!result->diskChangedSinceScan.empty())
      writeProgramRecord__log(stderr, "the saved scan %s: %s", path.c_str(), result->diskChangedSinceScan.c_str());
  }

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
