// MainFrameState: the main window as the engine sees it: the state that the
// storage and scan-control code reads and writes (mode, selected partition,
// stop and cancel requests, current scan result, progress, status lines) and
// the operations it calls. The Qt main window derives from it and overrides
// the operations that touch widgets; headless code uses it as it is.
//
// Threads: fields marked "any thread" are atomics that workers poll; every
// other field belongs to the user-interface thread, which workers reach only
// through Bridge() (see UiBridge).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

  // --- operations (UI thread) ---
  // Mode rules: without a selected partition the mode becomes -1; -1 also
  // ends the session, clears the requests and forgets the partition; any
  // mode but 1 clears the protection-screen flag; going from 2 or 3 to below
  // 2 ends the session. kModeRefresh only refreshes.
  virtual void SetUiMode(int mode);
  // Stops the scan, waits for it and for a recovery to end (keeping the UI
  // responsive), then deletes the current result and clears the requests.
  virtual void EndSession();
  // The waiting half of EndSession: requests the stop of a running scan and
  // the cancel of a running recovery, and waits, handling events, until
  // both have left the current result. An EndSession that those events ask
  // for meanwhile (a worker's end notice) is held back, so the result is
  // still there afterwards for a save; the caller ends the session itself
  // later. The requests stay set until EndSession clears them.
  void StopWorkersAndWait();
  // Found files a walk handed over, already appended to the current result:
  // the results list shows them. The window does not own the files.
  virtual void AddFoundFilesToList(const std::vector<CAbstractFile*>& files);
  // Redraws the window from the state (status lines, progress).
  virtual void Refresh() {}
  // Waits until `finished` answers true, handling user-interface events
  // meanwhile: the Qt window processes events, the headless state pumps its
  // QueuedUiBridge. Used by EndSession and StopQuickScan.
  virtual void WaitProcessingEvents(const std::function<bool()>& finished);
  // Handles the user-interface work pending now, once, without waiting (the
  // results list does this every 1000 files it lists on this thread). The Qt
  // window processes events; the headless state pumps its QueuedUiBridge.
  virtual void PumpPendingMessage();
  // The wait of StopQuickScan: the window shows a "Quick Scan" progress
  // dialog with "Canceling scan..." while `stopped` is false. Headless: the
  // same wait without a dialog.
  virtual void WaitForQuickScanStop(const std::function<bool()>& stopped) { WaitProcessingEvents(stopped); }
  // True while a progress-dialog worker (a recovery, an image, a save) runs;
  // scan control overrides it with its own knowledge.
  virtual bool RecoveryDialogRunning() const { return false; }
  // Clears the result view's rows (the Qt window overrides it).
  virtual void ClearResultsView() {}
  // Runs `context` (its worker and parameter set) in a modal progress dialog
  // titled `title`, with a cancel button when `cancelAllowed`, and answers
  // the dialog's UPDialogResult. Headless: a HeadlessProgressDialog.
  virtual int RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context);
  // The notice that the disk being scanned went away (texts 10124 and
  // 10191), posted by the disk-removal handling. Headless: nothing.
  virtual void UiShowDiskGoneMessage() {}
  // A balloon of the notification-area icon (shown only while the icon
  // exists). Headless: nothing.
  virtual void ShowTrayNotice(const std::u16string& /*title*/, const std::u16string& /*text*/) {}
  // A message box with one "OK" button (text 10150), shown by the scans'
  // finish notices ("No files"). Headless: nothing.
  virtual void ShowMessageNotice(const std::u16string& /*title*/, const std::u16string& /*text*/) {}
  // Rows for partitions added since the last listing (lost partitions a
  // scan found). Headless: nothing.
  virtual void RefreshDriveList() {}
  // The end of a recovery: the progress display goes back to rest (position
  // 1 of 1, not busy) and the window is refreshed. The Qt window adds the
  // finish notice, sound and flashing unless the recovery was cancelled.
  virtual void NotifyRecoveryFinished();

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
};

// The one main window of the process, null when none exists (a headless
// driver may run without one).
MainFrameState* TheMainFrame();
void SetTheMainFrame(MainFrameState* frame);

}  // namespace qx
