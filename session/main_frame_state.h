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
//
// Ownership: the frame owns the current scan session (FrameSession), which
// owns the scan result and the worker that fills it. A worker is handed its
// result and partition when it starts and never reads the frame's result
// pointer; the session ends (EndSession) by joining its worker before the
// result is freed, and notices of an ended session are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/disk_hold.h"
#include "session/frame_session.h"
#include "session/main_frame_view.h"
#include "session/progress_context.h"
#include "session/session_result.h"
#include "session/ui_bridge.h"

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;
class CancelableFileSystem;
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
  // EndSession sets. `disk` holds the partition's disk while it is selected
  // (none for a partition of no disk list); each session and progress
  // dialog started meanwhile holds it too, so a disk that leaves stays until
  // they have ended.
  // (A CAbstractFileSystem converts to the CancelableFileSystem it is.)
  void SelectPartition(CPart* partition, std::u16string displayName, uint64_t sizeBytes,
                       CancelableFileSystem* fileSystem, DiskHold disk = {});
  // A hold on the selected partition's disk, for a reader that may outlive
  // the selection (a preview job); empty when none is held.
  const DiskHold& SelectedDisk() const { return selectedDisk_; }
  CAbstractFileSystem* SelectedFileSystem() const { return selectedFileSystem_.load(); }
  CPart* SelectedPartition() const { return selectedPartition_.load(); }
  const std::u16string& SelectedPartitionName() const { return selectedPartitionName_; }
  uint64_t SelectedPartitionSize() const { return selectedPartitionSize_.load(); }

  // --- the scan session (UI thread unless said) ---
  // The current session, null when there is none. Its result is the current
  // scan result.
  FrameSession* Session() const { return session_.get(); }
  CScannerRezult* CurrentResult() const { return session_ ? session_->Result() : nullptr; }
  // The current session's generation (any thread); 0 when there is none.
  uint64_t SessionGeneration() const { return sessionGeneration_.load(); }
  // A generation for a new session: the frame's counter, never 0 and never
  // given twice.
  uint64_t NewSessionGeneration() { return ++lastGeneration_; }
  // Makes `session` the current one, ending the current session first.
  // False (and `session` destroyed) when the current session cannot end now
  // (it is held, see SessionHold).
  bool InstallSession(std::unique_ptr<FrameSession> session);
  // A session without a worker around `result` (a loaded scan; a
  // CScannerRezult converts), installed as InstallSession does; null
  // `result` only ends the current session.
  bool SetCurrentResult(std::unique_ptr<SessionResult> result);
  // Ends the current session as EndSession does (its worker stopped and
  // joined, its notices dropped from now on) but hands its result to the
  // caller (AsScannerRezult gives it its type back) and leaves the results
  // view alone: a new session goes on with the same result. Null when there
  // is no result, or when the session is held.
  std::unique_ptr<SessionResult> TakeCurrentResult();
  // Notices dropped because their session was no longer current.
  std::atomic<uint64_t> staleNoticesDropped{0};

  // While a hold exists the current session cannot end: a sent notice of
  // its worker is running (the worker waits for it and cannot be joined) or
  // a progress dialog's worker may use its result. An EndSession asked for
  // meanwhile is deferred until the last hold goes.
  class SessionHold {
   public:
    explicit SessionHold(MainFrameState& frame);
    ~SessionHold();
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;

   private:
    MainFrameState& frame_;
  };
  bool SessionHeld() const { return holds_ > 0; }
  // An EndSession asked for while the session was held has not run yet.
  bool SessionEndPending() const { return endDeferred_; }

  // What a handler keeps across a nested event loop it opens (a message
  // box, a folder picker, a menu): the session held, so that nothing run
  // inside the loop (a scan's end, a disk removal, a hand-over) frees its
  // result under the handler; an end asked for meanwhile follows when the
  // hold goes. A pointer taken before the loop (the result, the partition,
  // a found file, a row of the results) may still be stale afterwards: the
  // handler asks Intact() and, only when it answers true, reads what it
  // uses again from the frame.
  class NestedLoopHold {
   public:
    explicit NestedLoopHold(MainFrameState& frame);
    NestedLoopHold(const NestedLoopHold&) = delete;
    NestedLoopHold& operator=(const NestedLoopHold&) = delete;
    // The session held is still the current one, no work waits for the
    // hold (an end of the session, a disk's removal), and the partition
    // selected then is still selected.
    bool Intact() const;

   private:
    SessionHold hold_;
    const MainFrameState& frame_;
    uint64_t generation_;
    const CPart* partition_;
  };
  // Runs `action` once no hold is left: at once when none is, else from
  // the bridge after the last hold went (directly when there is no bridge).
  void WhenSessionUnheld(std::function<void()> action);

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
  // Ends the current session: requests the stop of its worker and the
  // cancel of a recovery, joins the worker while handling events, handles
  // what it posted last, and from then on drops its notices; then clears
  // the results view, frees the result and clears the requests. Every end
  // of a session (a load, a new scan, a disk removal, the window's close)
  // goes through here. While the session is held (SessionHold) the stop is
  // requested at once and the end follows when the last hold goes.
  void EndSession();
  // The waiting half of EndSession: requests the stop of the session's
  // worker and the cancel of a running recovery, and waits, handling events,
  // until the worker is joined and the recovery has left the result. An
  // EndSession that those events ask for meanwhile (a worker's end notice)
  // is held back, so the result is still there afterwards for a save; the
  // caller ends the session itself later. The requests stay set until
  // EndSession clears them. False, having only requested, while the session
  // is held: the worker cannot be joined now.
  bool StopWorkersAndWait();
  // The asking half of StopWorkersAndWait, which waits for nothing: the
  // stop of the session's worker and of a partition search, the cancel of
  // a running recovery (the program's end on SIGTERM asks from whatever
  // event loop runs, and waits once every loop is left).
  void RequestStops();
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
  // Runs the dialog holding the session (its worker may use the result)
  // and binds its worker thread to the session's generation.
  int RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context);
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
  std::atomic<CancelableFileSystem*> selectedCancel_{nullptr};  // the same file system
  std::u16string selectedPartitionName_;
  std::atomic<uint64_t> selectedPartitionSize_{0};
  DiskHold selectedDisk_;
  void ReleaseHold();
  void RunDeferred();

  std::unique_ptr<FrameSession> session_;
  std::atomic<uint64_t> sessionGeneration_{0};
  uint64_t lastGeneration_ = 0;
  int holds_ = 0;
  bool endDeferred_ = false;
  bool drainPosted_ = false;
  std::vector<std::function<void()>> deferred_;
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
