// MainFrameView: what the main window shows and does for the engine, apart
// from the state it shares (MainFrameState). The Qt main window implements
// it with its widgets; HeadlessView is the implementation of tests and the
// qxscan driver, which show nothing and pump their QueuedUiBridge where the
// window would handle events.
//
// Threads: every operation runs on the user-interface thread. Workers reach
// them only through the frame's UiBridge.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qx {

class CAbstractFile;
class MainFrameState;
struct UPWorkerContext;

class MainFrameView {
 public:
  virtual ~MainFrameView() = default;

  // Redraws the window from the state (mode, status lines, progress).
  virtual void Refresh() = 0;
  // MainFrameState::SetUiMode stored `mode` (after its rules) coming from
  // `previous`: the window shows and hides its controls, starts or stops
  // what runs only in the results view. Called before the Refresh that
  // follows every mode switch. Nothing to do for a view without controls.
  virtual void UiModeChanged(int /*previous*/, int /*mode*/) {}
  // Clears the result view's rows.
  virtual void ClearResultsView() = 0;
  // Found files a walk handed over, already appended to the current result:
  // the results list shows them. The window does not own the files.
  virtual void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) = 0;
  // The end of a recovery, after the state's progress went back to rest: the
  // Qt window adds the finish notice, sound and flashing unless the recovery
  // was cancelled.
  virtual void NotifyRecoveryFinished() = 0;
  // Waits until `finished` answers true, handling user-interface events
  // meanwhile (the Qt window processes events; headless code pumps its
  // bridge). Used by EndSession and StopQuickScan.
  virtual void WaitProcessingEvents(const std::function<bool()>& finished) = 0;
  // Handles the user-interface work pending now, once, without waiting (the
  // results list does this every 1000 files it lists on this thread).
  virtual void PumpPendingMessage() = 0;
  // The wait of StopQuickScan: the window shows a "Quick Scan" progress
  // dialog with "Canceling scan..." while `stopped` is false.
  virtual void WaitForQuickScanStop(const std::function<bool()>& stopped) = 0;
  // True while a progress-dialog worker (a recovery, an image, a save, a
  // large listing) runs, so that EndSession waits for it.
  virtual bool RecoveryDialogRunning() const = 0;
  // Runs `context` (its worker and parameter set) in a modal progress dialog
  // titled `title`, with a cancel button when `cancelAllowed`, and answers
  // the dialog's UPDialogResult.
  virtual int RunProgressDialog(const std::u16string& title, bool cancelAllowed,
                                UPWorkerContext& context) = 0;
  // The notice that the disk being scanned went away (texts 10124 and
  // 10191), posted by the disk-removal handling.
  virtual void UiShowDiskGoneMessage() = 0;
  // A balloon of the notification-area icon (shown only while the icon exists).
  virtual void ShowTrayNotice(const std::u16string& title, const std::u16string& text) = 0;
  // A message box with one "OK" button (text 10150), shown by the scans'
  // finish notices ("No files").
  virtual void ShowMessageNotice(const std::u16string& title, const std::u16string& text) = 0;
  // Rows for partitions added since the last listing (lost partitions a
  // scan found).
  virtual void RefreshDriveList() = 0;
  // The protection screen reads its volume's counts and settings again
  // (after the service erased old records).
  virtual void RefreshProtectionScreen() = 0;
  // A saved scan is being loaded, and the only disk with its partition could
  // not be compared with the scan's sample of its disk (`why`): whether to
  // go on with that disk. Each found file's own first-block check still
  // guards its recovery.
  virtual bool GoOnWithUnprovenDisk(const std::string& why) = 0;
};

// The view of a process without a window: shows nothing, counts the files
// it is given (MainFrameState::listedFileCount), pumps the frame's bridge
// while it waits, and runs progress dialogs as HeadlessProgressDialog.
// Subclasses (test doubles) record what they are told.
class HeadlessView : public MainFrameView {
 public:
  explicit HeadlessView(MainFrameState& frame) : frame_(frame) {}

  void Refresh() override {}
  void ClearResultsView() override {}
  void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) override;
  void NotifyRecoveryFinished() override {}
  void WaitProcessingEvents(const std::function<bool()>& finished) override;
  void PumpPendingMessage() override;
  void WaitForQuickScanStop(const std::function<bool()>& stopped) override { WaitProcessingEvents(stopped); }
  bool RecoveryDialogRunning() const override { return false; }
  int RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context) override;
  void UiShowDiskGoneMessage() override {}
  void ShowTrayNotice(const std::u16string& /*title*/, const std::u16string& /*text*/) override {}
  void ShowMessageNotice(const std::u16string& /*title*/, const std::u16string& /*text*/) override {}
  void RefreshDriveList() override {}
  void RefreshProtectionScreen() override {}
  // Goes on, saying so in the log: nothing here can ask, and the files'
  // checks still guard the recovery.
  bool GoOnWithUnprovenDisk(const std::string& why) override;

 protected:
  MainFrameState& Frame() const { return frame_; }

 private:
  MainFrameState& frame_;
};

}  // namespace qx
