#include "scancontrol/ui/task_dialogs.h"

#include <algorithm>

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

// The recovery's dialog, whose status line and bar the main window's first
// status line and progress band repeat as they change: the window behind
// the dialog counts the files as the dialog does, never the counters of a
// recovery that has not started or of the one before.
class RecoveryProgressDialog final : public CUPDialog {
 public:
  RecoveryProgressDialog(ScanUiHost& host, RecoveryRequest& request)
      : CUPDialog(host.OwnerWidget(), RecoverThread, &request, LoadUiString(kTextRecoverTitle),
                  /*cancelAllowed=*/false, &host.Frame()),
        host_(host) {}

 protected:
  intptr_t OnMessage(int message, intptr_t wParam, const void* lParam, bool& handled) override {
    MainFrameState& frame = host_.Frame();
    switch (message) {
      case WM_INITDIALOG:
        frame.statusText.clear();
        host_.RefreshWindow();
        break;
      case WM_PROGRESS_SET_TEXT:
        frame.statusText = lParam ? *static_cast<const std::u16string*>(lParam) : std::u16string();
        host_.RefreshWindow();
        break;
      case WM_PROGRESS_SET_POS: {
        // The band counts bytes (UiBeginRecovery set its total), the dialog
        // percent; split so that no total can overflow.
        const uint64_t total = frame.progressTotal.load();
        const uint64_t percent = static_cast<uint64_t>(std::clamp<intptr_t>(wParam, 0, 100));
        frame.progressPos = total / 100 * percent + total % 100 * percent / 100;
        host_.RefreshWindow();
        break;
      }
      default:
        break;
    }
    return CUPDialog::OnMessage(message, wParam, lParam, handled);
  }

 private:
  ScanUiHost& host_;
};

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
  if (RefusedWhileTaskRuns("Recover")) {
    // The caller may have marked the recovery as under way already.
    if (request.result) request.result->recovering = 0;
    return 0;
  }
  if (request.result) request.result->recovering = 1;
  RecoveryProgressDialog dialog(host, request);
  const int answer = dialog.RunModal();
  // The worker clears it as it ends; a worker that never ran cannot.
  if (request.result) request.result->recovering = 0;
  return answer;
}

}  // namespace qx
