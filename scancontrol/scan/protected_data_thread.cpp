#include "scancontrol/scan/protected_data_thread.h"

#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "storage/disks/part.h"
#include "storage/fsscan/walk_state.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

void ProtectedDataThread(ScanEnvironment& env, ServiceClient& service, CPart* given) {
  MainFrameState& frame = env.frame;
  CPart* partition = given ? given : frame.SelectedPartition();
  if (!partition) return;
  KeepAwakeGuard awake(env.keepAwake);
  WalkStopRequested() = 0;

  CScannerRezult* result = CurrentOrNewResult(frame, *partition, ScanKindProtectedData);
  if (!result) return;  // a stop came first
  SendNotice(frame, UiBeginProtectedDataLoad());
  frame.busy = 1;

  std::optional<std::vector<std::unique_ptr<CAbstractFile>>> files =
      service.enumVaultRecords(partition->volumeInterfacePath);
  result = frame.CurrentResult();
  if (files && !files->empty() && result) {
    // The sequence's result mixes partitions: its files are read through
    // the whole device, so their blocks become the device's sectors.
    if (result->kind == ScanKindAllMethods)
      for (auto& file : *files)
        if (file->place) partition->fileSystem.ConvertToDeviceSectors(*file->place);
    AppendAndPostFiles(frame, *result, std::move(*files));
  }

  result = frame.CurrentResult();
  if (result && result->kind != ScanKindAllMethods) SendNotice(frame, UiFinishProtectedDataLoad());
}

bool ServiceProtectedData::HasProtectedData(CPart& partition) { return partition.HasProtectedData(); }

void ServiceProtectedData::ProtectedDataThread(CPart* partition) {
  qx::ProtectedDataThread(env_, service_, partition);
}

}  // namespace qx
