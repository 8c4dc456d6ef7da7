#include "scancontrol/ui/task_dialogs.h"

#include "common/text/ui_strings.h"
#include "scancontrol/recovery/recover_thread.h"
#include "scancontrol/scan/partition_search_thread.h"
#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "scancontrol/ui/task_guard.h"
#include "scancontrol/ui/up_dialog.h"
#include "session/main_frame_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"

namespace qx {

namespace {

constexpr uint32_t kTextScanningDisk = 11353;  // "Quarnex is scanning '%s' (%s)"
constexpr uint32_t kTextRecoverTitle = 10247;

}  // namespace

int RunPartitionSearchDialog(ScanUiHost& host, ScanEnvironment& env) {
  if (RefusedWhileTaskRuns("Partition search")) return 0;
  MainFrameState& frame = host.Frame();
  CPart* part = frame.SelectedPartition();
  if (!part) return 0;
  const CDisk* disk = part->disk;
  const std::u16string name = disk ? disk->friendlyName : frame.SelectedPartitionName();
  const uint64_t size = disk ? disk->geometry.diskSize : frame.SelectedPartitionSize();
  // The dialog joins its worker before the request and the partition go.
  PartitionSearchRequest request{&env, part};
  CUPDialog dialog(host.OwnerWidget(), PartitionSearchWorker, &request,
                   FormatString(LoadUiString(kTextScanningDisk), name, FormatSizeTextDecimal(size)),
                   /*cancelAllowed=*/true, &frame);
  const int answer = dialog.RunModal();
  host.RedrawDriveList();
  return answer;
}

int RunRecoveryDialog(ScanUiHost& host, RecoveryRequest& request) {
  if (RefusedWhileTaskRuns("Recover")) return 0;
  if (request.result) request.result->recovering = 1;
  CUPDialog dialog(host.OwnerWidget(), RecoverThread, &request, LoadUiString(kTextRecoverTitle),
                   /*cancelAllowed=*/false, &host.Frame());
  const int answer = dialog.RunModal();
  // The worker clears it as it ends; a worker that never ran cannot.
  if (request.result) request.result->recovering = 0;
  return answer;
}

}  // namespace qx
