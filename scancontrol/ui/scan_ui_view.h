// ScanUiView: the engine's view of the main window (MainFrameView) on Qt,
// over a ScanUiHost. Progress dialogs are CUPDialogs owned by the host's
// window, the results list is a ResultsModel driving the window's column
// tree, notices go to the host's tray or to message boxes, and waits handle
// events. The main window installs one on its frame:
//
//   ScanUiView view(host, tree);
//   frame.SetView(&view);
//
// GUI thread only.
#pragma once

#include <QString>
#include <memory>

#include "scancontrol/results/results_model.h"
#include "scancontrol/ui/column_results_tree.h"
#include "session/main_frame_view.h"

namespace qx {

class CColumnTreeCtrl;
class FinishSound;
class ScanUiHost;

// Message boxes of the program with texts from the string table: one "OK"
// (10150) button.
void ShowOkMessage(uint32_t titleId, const std::u16string& text);

class ScanUiView : public MainFrameView {
 public:
  ScanUiView(ScanUiHost& host, CColumnTreeCtrl& tree);
  ~ScanUiView() override;

  ResultsModel& Results() { return results_; }
  CColumnTreeCtrl& Tree() { return tree_; }
  // The finish sound of a recovery (the chime unless a test sets its own;
  // the view does not own one it is given).
  void SetFinishSound(FinishSound* sound) { sound_ = sound; }
  FinishSound& Sound() { return *sound_; }

  void Refresh() override;
  void ClearResultsView() override;
  void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) override;
  void NotifyRecoveryFinished() override;
  void WaitProcessingEvents(const std::function<bool()>& finished) override;
  void PumpPendingMessage() override;
  void WaitForQuickScanStop(const std::function<bool()>& stopped) override;
  bool RecoveryDialogRunning() const override;
  int RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context) override;
  void UiShowDiskGoneMessage() override;
  void ShowTrayNotice(const std::u16string& title, const std::u16string& text) override;
  void ShowMessageNotice(const std::u16string& title, const std::u16string& text) override;
  void RefreshDriveList() override;
  void RefreshProtectionScreen() override {}
  bool GoOnWithUnprovenDisk(const std::string& why) override;

 private:
  ScanUiHost& host_;
  CColumnTreeCtrl& tree_;
  ColumnResultsTree resultsTree_;  // before results_, which keeps a reference
  ResultsModel results_;
  std::unique_ptr<FinishSound> chime_;
  FinishSound* sound_;
};

}  // namespace qx
