// MainFrameState: the main window as the engine sees it: the state that the
// storage and scan-control code reads and writes (mode, selected partition,
// stop and cancel requests, current scan result, progress, status lines),
// the session rules over that state (SetUiMode, EndSession), and the view
// (MainFrameView) that shows it. The Qt main window owns one and installs
// itself as its view; headless code uses it with its own HeadlessView.
//
// Threads: fields marked "any thread" are atomics that workers poll; every
// other field belongs to the user-interface thread, which workers reach only
// through Bridge() (see UiBridge).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/engine/main_frame_view.h"
#include "storage/engine/ui_bridge.h"
#include "storage/progress/progress_context.h"

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;
class CPart;
class CScannerRezult;

enum UiMode : int {
  kModeNoDrive = -1,     // start page, no drive selected
  kModeDrive = 0,        // start page of the selected drive
  kModeProtection = 1,   // the selected drive's page (the protection screen while its flag is set)
  kModeResults = 2,      // results view
  kModeRecovery = 3,     // recovery view
  kModeRefresh = 0xFFFF  // SetUiMode: the current mode again, refreshing the window
};

class MainFrameState {
 public:
  MainFrameState();
  virtual ~MainFrameState();
  MainFrameState(const MainFrameState&) = delete;
  MainFrameState& operator=(const MainFrameState&) = delete;

  // --- requests polled by workers (any thread) ---
  std::atomic<uint8_t> searchRunning{0};
  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> recoveryCancelRequested{0};
  bool StopOrCancelRequested() const;

  // --- progress (written by callbacks on the UI thread, read by painting) ---
  std::atomic<uint64_t> progressPos{0};
  std::atomic<uint64_t> progressTotal{0};
  std::atomic<uint64_t> progressDrawn{0};
  std::atomic<uint8_t> busy{0};  // repaint on every tick while scanning in the results view
  double scanStartTime = 0;      // seconds
  std::u16string statusText;
  std::u16string secondStatusText;

  // --- mode and selection (UI thread) ---
  int Mode() const { return mode_.load(); }
  uint8_t protectionScreen = 0;

  // The partition the user chose, its display name and size. The size is
  // kept beside the pointer so that a worker can capture it when it starts
  // instead of reading the partition later.
  // `fileSystem` is the partition's file system, whose cancel request
  // EndSession sets.
  void SelectPartition(CPart* partition, std::u16string displayName, uint64_t sizeBytes,
                       CAbstractFileSystem* fileSystem);
  CAbstractFileSystem* SelectedFileSystem() const { return selectedFileSystem_.load(); }
  CPart* SelectedPartition() const { return selectedPartition_.load(); }
  const std::u16string& SelectedPartitionName() const { return selectedPartitionName_; }
  uint64_t SelectedPartitionSize() const { return selectedPartitionSize_.load(); }

  // The current scan result (owned; at most one).
  CScannerRezult* CurrentResult() const { return currentResult_.get(); }
  void SetCurrentResult(std::unique_ptr<CScannerRezult> result);
  std::unique_ptr<CScannerRezult> TakeCurrentResult();

  UiBridge* Bridge() const { return bridge_; }
  void SetBridge(UiBridge* bridge) { bridge_ = bridge; }

  // What the window shows and does: the Qt main window installs itself
  // (before any worker starts); null goes back to the frame's own
  // HeadlessView. The operations below reach it through the frame.
  void SetView(MainFrameView* view) { view_ = view ? view : &headless_; }
  MainFrameView& View() const { return *view_; }

  // --- operations (UI thread) ---
  // Mode rules: without a selected partition the mode becomes -1; -1 also
  // ends the session, clears the requests and forgets the partition; any
  // mode but 1 clears the protection-screen flag; going from 2 or 3 to below
  // 2 ends the session. kModeRefresh only refreshes.
  void SetUiMode(int mode);
  // Stops the scan, waits for it and for a recovery to end (keeping the UI
  // responsive), then deletes the current result and clears the requests.
  void EndSession();
  // The waiting half of EndSession: requests the stop of a running scan and
  // the cancel of a running recovery, and waits, handling events, until
  // both have left the current result. An EndSession that those events ask
  // for meanwhile (a worker's end notice) is held back, so the result is
  // still there afterwards for a save; the caller ends the session itself
  // later. The requests stay set until EndSession clears them.
  void StopWorkersAndWait();
  // The end of a recovery: the progress display goes back to rest (position
  // 1 of 1, not busy), the view is told, and the window is refreshed.
  void NotifyRecoveryFinished();

  // The view's operations (MainFrameView says what each does).
  void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) { view_->AddFoundFilesToList(files); }
  void Refresh() { view_->Refresh(); }
  void WaitProcessingEvents(const std::function<bool()>& finished) { view_->WaitProcessingEvents(finished); }
  void PumpPendingMessage() { view_->PumpPendingMessage(); }
  void WaitForQuickScanStop(const std::function<bool()>& stopped) { view_->WaitForQuickScanStop(stopped); }
  bool RecoveryDialogRunning() const { return view_->RecoveryDialogRunning(); }
  void ClearResultsView() { view_->ClearResultsView(); }
  int RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context) {
    return view_->RunProgressDialog(title, cancelAllowed, context);
  }
  void UiShowDiskGoneMessage() { view_->UiShowDiskGoneMessage(); }
  void ShowTrayNotice(const std::u16string& title, const std::u16string& text) {
    view_->ShowTrayNotice(title, text);
  }
  void ShowMessageNotice(const std::u16string& title, const std::u16string& text) {
    view_->ShowMessageNotice(title, text);
  }
  void RefreshDriveList() { view_->RefreshDriveList(); }
  void RefreshProtectionScreen() { view_->RefreshProtectionScreen(); }

  // Files shown in the results list so far (headless bookkeeping).
  size_t listedFileCount = 0;

 private:
  std::atomic<int> mode_{kModeNoDrive};
  std::atomic<CPart*> selectedPartition_{nullptr};
  std::atomic<CAbstractFileSystem*> selectedFileSystem_{nullptr};
  std::u16string selectedPartitionName_;
  std::atomic<uint64_t> selectedPartitionSize_{0};
  std::unique_ptr<CScannerRezult> currentResult_;
  UiBridge* bridge_ = nullptr;
  bool endingSession_ = false;
  HeadlessView headless_{*this};
  MainFrameView* view_ = &headless_;
};

// The one main window of the process, null when none exists (a headless
// driver may run without one).
MainFrameState* TheMainFrame();
void SetTheMainFrame(MainFrameState* frame);

}  // namespace qx
