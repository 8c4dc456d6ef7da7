/*
 * Keeps the engine's view of the main window and decides when a scan session ends. SetUiMode
 * settles the new mode first, ends the session if the change calls for it, and only then tells the
 * view. EndSession relies on StopWorkersAndWait to raise the stop flags and handle events until
 * the workers are idle, and then frees the result. The endingSession_ flag, shared by both, turns
 * nested EndSession calls into no-ops.
 */
#include "storage/engine/main_frame_state.h"

#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/walk_state.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

namespace {
std::atomic<MainFrameState*> theMainFrame{nullptr};
}  // namespace

MainFrameState* TheMainFrame() { return theMainFrame.load(); }
void SetTheMainFrame(MainFrameState* frame) { theMainFrame = frame; }

MainFrameState::MainFrameState() = default;

MainFrameState::~MainFrameState() {
  MainFrameState* self = this;
  // Clears the global pointer only if it still names this frame, so a frame installed later stays.
  // A failed exchange overwrites its first argument, hence the local copy.
  theMainFrame.compare_exchange_strong(self, nullptr);
}

// QueuedUiBridge::Send polls this while its callback is queued but not started; one set flag makes
// it give up.
bool MainFrameState::StopOrCancelRequested() const {
  return stopRequested.load() || recoveryCancelRequested.load() || WalkStopRequested().load();
}

void MainFrameState::SelectPartition(CPart* partition, std::u16string displayName, uint64_t sizeBytes,
                                     CAbstractFileSystem* fileSystem) {
  selectedPartition_ = partition;
  selectedPartitionName_ = partition ? std::move(displayName) : std::u16string();
  selectedPartitionSize_ = partition ? sizeBytes : 0;
  selectedFileSystem_ = partition ? fileSystem : nullptr;
}

void MainFrameState::SetCurrentResult(std::unique_ptr<CScannerRezult> result) { currentResult_ = std::move(result); }

std::unique_ptr<CScannerRezult> MainFrameState::TakeCurrentResult() { return std::move(currentResult_); }

void MainFrameState::SetUiMode(int mode) {
  const int previous = mode_.load();
  // Resolved before the comparisons below: a refresh in mode 2 becomes 2, and 2 < 2 keeps the
  // session.
  if (mode == kModeRefresh) mode = previous;
  if (!SelectedPartition()) mode = kModeNoDrive;
  if ((previous == kModeResults || previous == kModeRecovery) && mode < kModeResults) EndSession();
  if (mode == kModeNoDrive) {
    // Must precede the deselection below, since stopping the workers needs the selected partition
    // and file system.
    EndSession();
    searchRunning = 0;
    stopRequested = 0;
    recoveryCancelRequested = 0;
    SelectPartition(nullptr, {}, 0, nullptr);
  }
  if (mode != kModeProtection) protectionScreen = 0;
  mode_ = mode;
  view_->UiModeChanged(previous, mode);
  Refresh();
}

void MainFrameState::StopWorkersAndWait() {
  const bool wasEnding = endingSession_;
  endingSession_ = true;  // holds back an EndSession from the events handled below
  auto scanRunning = [this] {
    // Read afresh on each check, because handled events may change the current result.
    CScannerRezult* result = CurrentResult();
    return (result && result->scanning.load()) || searchRunning.load();
  };
  if (scanRunning()) {
    stopRequested = 1;
    if (SelectedPartition()) StopQuickScan();
    WaitProcessingEvents([&] { return !scanRunning(); });
  }
  auto recoveryRunning = [this] {
    CScannerRezult* result = CurrentResult();
    return (result && result->recovering.load()) || RecoveryDialogRunning();
  };
  if (recoveryRunning()) {
    recoveryCancelRequested = 1;
    if (CAbstractFileSystem* fs = SelectedFileSystem()) fs->cancelRequested = 1;
    WaitProcessingEvents([&] { return !recoveryRunning(); });
  }
  // Restores the earlier value rather than false, so a call nested in an ending session leaves the
  // guard up.
  endingSession_ = wasEnding;
}

void MainFrameState::EndSession() {
  if (endingSession_) return;  // re-entered from the events it processes
  StopWorkersAndWait();
  endingSession_ = true;
  ClearResultsView();
  listedFileCount = 0;
  currentResult_.reset();
  stopRequested = 0;
  recoveryCancelRequested = 0;
  // The walks' stop request too, once no walk runs: left set, it would make
  // every later Send give up (a large listing of a scan loaded next would
  // stop at its first row) until another scan happened to clear it.
  if (!WalkRunning().load()) WalkStopRequested() = 0;
  endingSession_ = false;
}

void MainFrameState::NotifyRecoveryFinished() {
  progressPos = 1;
  progressTotal = 1;
  busy = 0;
  view_->NotifyRecoveryFinished();
  SetUiMode(kModeRefresh);
}

}  // namespace qx
