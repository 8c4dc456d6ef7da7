// The results view's buttons: the one dispatcher by the button, and the
// Back/Cancel and Pause/Resume buttons, which end, leave or resume the scan.
// The rest of the results view's actions is the ResultsController's.
#include "app/main/main_frame.h"
#include "app/main/main_frame_action_state.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/recovery_ui.h"
#include "scancontrol/ui/ui_log.h"
#include "session/walk_state.h"
#include "storage/model/scanner_rezult.h"
#include "uikit/controls/do_button.h"

namespace qx {

void CMainFrame::OnButtonClicked(QWidget* button) {
  if (!button) return;
  ResultsController& results = *results_;
  if (button == results.SizeButton()) return results.OnFilterButton(true);
  if (button == results.DateButton()) return results.OnFilterButton(false);
  if (button == results.FolderPickerButton()) {
    ChooseRecoveryFolder(*this, actions_->seams.pickFolder ? actions_->seams.pickFolder : FolderPicker(PickFolder));
    return;
  }
  if (const int tab = results.TabOf(button); tab >= 0) return results.OnTabClicked(tab);
  if (button == results.RecoverButton()) return results.OnRecover();
  if (button == saveSession_) return results.OnSaveSession();
  if (button == backCancel_) return OnBackCancel();
  if (button == pauseResume_) return OnPauseResume();
  // Any other button goes to the protection screen while it shows.
  if (state_.protectionScreen && protectScreen_) protectScreen_->ButtonClicked(button);
}

// --- Back/Cancel and Pause/Resume ---

void CMainFrame::OnBackCancel() {
  ResetResultFilters();
  state_.protectionScreen = 0;
  if (state_.Mode() == kModeRecovery) {
    CScannerRezult* result = state_.CurrentResult();
    if (result && result->recovering.load()) {
      state_.recoveryCancelRequested = 1;
      if (CAbstractFileSystem* fs = state_.SelectedFileSystem()) fs->cancelRequested = 1;
      state_.PumpPendingMessage();
    }
    SetUiMode(kModeResults);
    RebuildResultsList();
    return;
  }
  if (ConfirmEndSession()) SetUiMode(kModeNoDrive);
}

void CMainFrame::OnPauseResume() {
  CScannerRezult* result = state_.CurrentResult();
  if (!result) return;
  if (state_.Mode() == kModeRecovery) {
    result->paused = result->paused.load() ? 0 : 1;
    SetUiMode(kModeRefresh);
    return;
  }
  if (result->scanning.load() || ScanWorking(state_)) {
    state_.stopRequested = 1;
    StopQuickScan(&state_);
    update();
    return;
  }
  if (result->completed) return;
  state_.stopRequested = 0;
  WalkStopRequested() = 0;
  SetUiMode(kModeResults);
  if (!StartDeepScan(actions_->env, result->GetDeepScanner() == nullptr))
    UiLog(QStringLiteral("The deep scan could not resume"));
}

}  // namespace qx
