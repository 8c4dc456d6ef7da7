#include "scancontrol/scan/protected_data_thread.h"

#include <cstdio>

#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "storage/disks/part.h"
#include "storage/fsscan/walk_state.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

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
