#include "scancontrol/session/save_session.h"

#include "common/error/log_sink.h"
#include "common/text/ui_strings.h"
#include "platform/file/output_folder.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/disk_sample_places.h"
#include "session/main_frame_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/disk_sampling.h"
#include "storage/disks/part.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

// A result of this kind is never written (it has nothing a later session
// could continue).
constexpr uint32_t kKindNeverSaved = 4;

// Makes the target's folder with its missing parents and checks that the
// save lands neither on the storage of the scanned file system (it would
// overwrite the free space the scan is about) nor on that storage itself.
// Empty when the save may go ahead, else why not.
std::string PrepareTarget(MainFrameState& frame, const std::string& path, platform::FileSystem& files) {
  const std::string folder = platform::FolderOf(path);
  if (CAbstractFileSystem* scanned = frame.SelectedFileSystem(); scanned && scanned->FsInfo()) {
    const std::vector<platform::StoragePiece> source = SourceStorage(*scanned);
    std::string problem = MakeDestinationFolder(source, folder);
    return problem.empty() ? OutputFileProblem(source, path) : problem;
  }
  platform::IoStatus made = files.MakeDirectory(folder);
  return made.ok() ? std::string() : made.message();
}

// The saved scan names every lost partition its disk has now, so that a
// load adds them again before it looks for the scanned one.
void RebuildLostPartitionOffsets(MainFrameState& frame, CScannerRezult& result) {
  CPart* selected = frame.SelectedPartition();
  if (!selected || !selected->disk) return;
  result.lostPartitionOffsets.clear();
  for (CPart* part : selected->disk->Partitions())
    if (part->IsLostPartition()) result.AddLostPartitionOffset(part->fsOffset);
}

bool HasNothingToWrite(const CScannerRezult& result) {
  return result.FileCount() == 0 || result.kind == kKindNeverSaved;
}

}  // namespace

DiskSampleRequest DiskSampleOf(CPart& partition, const CScannerRezult& result) {
  DiskSampleRequest request;
  if (!partition.disk || Utf8ToUtf16(partition.disk->GetKey()) != result.diskKey) return request;
  DiskHold disk(partition.disk);
  // A disk that went away is not read: its reads could only fail.
  if (disk.Gone()) return request;
  request.disk = std::move(disk);
  request.offset = result.fsOffset;
  request.size = result.fsSize;
  request.fileOffsets = SampledFileOffsets(partition.fileSystem, result);
  return request;
}

DiskSampleRequest PrepareDiskSample(MainFrameState& frame, const CScannerRezult& result) {
  CPart* selected = frame.SelectedPartition();
  return selected ? DiskSampleOf(*selected, result) : DiskSampleRequest();
}

void TakeDiskSample(const DiskSampleRequest& request, CScannerRezult& result) {
  if (!request.disk.Disk()) return;
  // A scan loaded on a disk that changed since keeps the sample that told
  // so: one taken now would hold the new bytes, and the next load would
  // find the disk as it was scanned.
  if (!result.diskChangedSinceScan.empty() && !result.diskFingerprint.Empty()) return;
  DiskFingerprint taken = TakeDiskFingerprint(request.disk, request.offset, request.size, request.fileOffsets);
  if (!taken.Empty()) result.diskFingerprint = std::move(taken);
}

void KeepDiskFingerprint(MainFrameState& frame, CScannerRezult& result) {
  TakeDiskSample(PrepareDiskSample(frame, result), result);
}

bool SaveSessionWorker(UPWorkerContext* context) {
  auto* request = static_cast<SaveSessionRequest*>(context ? context->parameter : nullptr);
  if (!request || !request->result) return false;
  context->DisableCancel();
  context->SetText(LoadUiString(kTextSavingSessionStatus));
  context->SetProgress(0);
  ScopedProgressContext current(context);
  TakeDiskSample(request->sample, *request->result);
  platform::FileSystem& files = request->files ? *request->files : platform::PosixFileSystem();
  return SaveObjectToFile(*request->result, request->path, &request->error, files);
}

bool SaveSession(MainFrameState& frame, const std::string& path, platform::FileSystem& files) {
  CScannerRezult* result = frame.CurrentResult();
  if (!result || path.empty()) return false;
  if (HasNothingToWrite(*result)) return true;

  if (std::string problem = PrepareTarget(frame, path, files); !problem.empty()) {
    writeProgramRecord__log(stderr, "can't save the scan to %s: %s", path.c_str(), problem.c_str());
    return false;
  }
  RebuildLostPartitionOffsets(frame, *result);

  SaveSessionRequest request;
  request.result = result;
  request.path = path;
  request.files = &files;
  request.sample = PrepareDiskSample(frame, *result);
  bool ok = false;
  if (request.sample.disk.Disk() || result->FileCount() > kSaveSessionDialogThreshold) {
    UPWorkerContext context;
    context.worker = SaveSessionWorker;
    context.parameter = &request;
    ok = frame.RunProgressDialog(LoadUiString(kTextSavingSession), /*cancelAllowed=*/false, context) ==
         UPWorkerSucceeded;
    if (!ok && request.error.empty()) request.error = "the save did not run to its end";
  } else {
    ok = SaveObjectToFile(*result, path, &request.error, files);
  }
  if (!ok)
    writeProgramRecord__log(stderr, "can't save the scan to %s: %s", path.c_str(), request.error.c_str());
  return ok;
}

bool AutoSaveSession(MainFrameState& frame, const std::string& path, platform::FileSystem& files) {
  CScannerRezult* result = frame.CurrentResult();
  if (!result) return false;
  std::string target = path;
  if (target.empty())
    if (CPart* part = frame.SelectedPartition()) target = AutomaticSessionPath(*part);
  if (target.empty()) {
    writeProgramRecord__log(stderr, "automatic save: no partition or data folder to save the scan to");
    return false;
  }
  if (!SaveSession(frame, target, files)) {
    writeProgramRecord__log(stderr, "automatic save to %s failed; the scan stays unsaved", target.c_str());
    return false;
  }
  result->saved = 1;
  return true;
}

UiCallback UiAutoSaveSession(std::string path) {
  return [path = std::move(path)](MainFrameState& frame) { AutoSaveSession(frame, path); };
}

EndSessionSave SaveBeforeEndingSession(MainFrameState& frame, const std::string& path,
                                       platform::FileSystem& files) {
  auto needsSave = [&frame] {
    CScannerRezult* result = frame.CurrentResult();
    return frame.Mode() >= kModeResults && frame.SelectedPartition() && result && !result->saved.load() &&
           !HasNothingToWrite(*result);
  };
  if (!needsSave()) return EndSessionSave::kNothingToSave;
  // The target is named before the wait: events handled meanwhile may
  // change the selection.
  const std::string target = path.empty() ? AutomaticSessionPath(*frame.SelectedPartition()) : path;
  if (!frame.StopWorkersAndWait()) {
    // A sent notice or a progress dialog of the session is still running:
    // its worker cannot be joined, so the result may still change.
    writeProgramRecord__log(stderr,
                            "can't save the scan before ending the session: its work is still running");
    return EndSessionSave::kFailed;
  }
  CScannerRezult* result = frame.CurrentResult();
  if (!result || HasNothingToWrite(*result)) return EndSessionSave::kNothingToSave;
  // The worker's own last automatic save may have run meanwhile.
  if (result->saved.load()) return EndSessionSave::kSaved;
  return AutoSaveSession(frame, target, files) ? EndSessionSave::kSaved : EndSessionSave::kFailed;
}

}  // namespace qx
