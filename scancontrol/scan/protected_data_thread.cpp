#include "scancontrol/scan/protected_data_thread.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/text/text_codec.h"
#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "session/walk_state.h"
#include "storage/disks/part.h"
#include "storage/fsscan/content_verification.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

// The service's records against the volume as it is now. A record whose
// place the volume cannot hold is damaged (in the service's store, or on the
// way): it is left out with a line in the log. A record whose blocks no
// longer hold the bytes the service saw at both ends is marked overwritten,
// so that it is never copied as if whole. A stop request ends the
// comparison (the recovery compares once more anyway).
void CheckRecords(std::vector<std::unique_ptr<CAbstractFile>>& files, const CAbstractFileSystem& fileSystem,
                  const std::atomic<uint8_t>& stop, std::FILE* log) {
  const uint64_t blocks = fileSystem.FsInfo() ? fileSystem.FsInfo()->block_count : 0;
  size_t kept = 0, damaged = 0, differ = 0;
  for (auto& file : files) {
    std::string why;
    if (blocks != 0 && file->place && file->place->unit == FileSystemBlocks &&
        !PlaceInsideFileSystem(*file->place, blocks, &why)) {
      std::fprintf(log, "The protection service's record of %s is damaged (%s) and is left out.\n",
                   Utf16ToUtf8(file->GetPath()).c_str(), why.c_str());
      ++damaged;
      continue;
    }
    if (!stop.load() && file->condition != ConditionOverwritten &&
        VerifyRecordedContent(fileSystem, *file) == ContentVerdict::kDiffers) {
      file->condition = ConditionOverwritten;
      ++differ;
    }
    files[kept++] = std::move(file);
  }
  files.resize(kept);
  if (damaged != 0 || differ != 0)
    std::fprintf(log, "Protected files: %zu damaged record(s) left out, %zu overwritten since their deletion.\n",
                 damaged, differ);
}

}  // namespace

void ProtectedDataThread(ScanJob& job, ServiceClient& service, CPart* given) {
  MainFrameState& frame = job.frame;
  CPart* partition = given ? given : job.partition;
  CScannerRezult* result = job.result;
  if (!partition || !result) {
    if (!given) PostNotice(frame, UiEndScanSession(job.env.autoSave));
    return;
  }
  KeepAwakeGuard awake(job.env.keepAwake);
  WalkStopRequested() = 0;
  SendNotice(frame, UiBeginProtectedDataLoad());
  frame.busy = 1;

  ScanEnvironment& env = job.env;
  // A session that ends meanwhile stops the wait for the service.
  VaultRecordList list = service.enumVaultRecordsUntil(partition->volumeInterfacePath, frame.stopRequested);
  env.protectedDataProblem.clear();
  if (!list.Complete()) {
    // What came is still shown, but never as the whole list.
    env.protectedDataProblem = list.cause;
    std::fprintf(env.log, "The list of protected files is incomplete (%zu files read): %s\n", list.files.size(),
                 list.cause.c_str());
  }
  CheckRecords(list.files, partition->fileSystem, frame.stopRequested, env.log);
  if (!list.files.empty()) {
    // The sequence's result mixes partitions: its files are read through
    // the whole device, so their blocks become the device's sectors.
    if (result->kind == ScanKindAllMethods)
      for (auto& file : list.files)
        if (file->place) partition->fileSystem.ConvertToDeviceSectors(*file->place);
    AppendAndPostFiles(frame, *result, std::move(list.files));
  }

  if (result->kind != ScanKindAllMethods) SendNotice(frame, UiFinishProtectedDataLoad());
}

bool ServiceProtectedData::HasProtectedData(CPart& partition) { return partition.HasProtectedData(); }

void ServiceProtectedData::ProtectedDataThread(ScanJob& job, CPart* partition) {
  qx::ProtectedDataThread(job, service_, partition);
}

}  // namespace qx
