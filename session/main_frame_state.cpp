#include "session/main_frame_state.h"

#include <cstdio>

#include "common/thread/end_progress.h"
#include "session/cancelable_file_system.h"
#include "session/walk_state.h"

namespace qx {

namespace {
std::atomic<MainFrameState*> theMainFrame{nullptr};
}  // namespace

MainFrameState* TheMainFrame() { return theMainFrame.load(); }
void SetTheMainFrame(MainFrameState* frame) { theMainFrame = frame; }

MainFrameState::MainFrameState() = default;

MainFrameState::~MainFrameState() {
  MainFrameState* self = this;
  theMainFrame.compare_exchange_strong(self, nullptr);
  // A session still current here is ended without a view (a derived frame's
  // view may be gone): its worker is asked to stop and joined by the
  // session's destructor before the result goes.
  if (session_ && session_->HasWorker()) {
    stopRequested = 1;
    WalkStopRequested() = 1;
  }
  sessionGeneration_ = 0;
  session_.reset();
}

bool MainFrameState::StopOrCancelRequested() const {
  return stopRequested.load() || recoveryCancelRequested.load() || WalkStopRequested().load();
}

void MainFrameState::SelectPartition(CPart* partition, std::u16string displayName, uint64_t sizeBytes,
                                     CancelableFileSystem* fileSystem, DiskHold disk) {
  selectedPartition_ = partition;
  selectedPartitionName_ = partition ? std::move(displayName) : std::u16string();
  selectedPartitionSize_ = partition ? sizeBytes : 0;
  selectedCancel_ = partition ? fileSystem : nullptr;
  selectedFileSystem_ = partition && fileSystem ? fileSystem->FileSystem() : nullptr;
  // The old disk's hold goes last: the pointers above no longer name it.
  selectedDisk_ = partition ? std::move(disk) : DiskHold();
}

bool MainFrameState::InstallSession(std::unique_ptr<FrameSession> session) {
  if (session_) EndSession();
  if (session_) {
    // Held: the session it would replace is still in use.
    std::fprintf(stderr, "a new scan session was refused: the current one is still in use\n");
    return false;
  }
  if (!session) return true;
  // The session's worker reads the selected partition: its disk stays
  // until the session is destroyed, after the worker was joined.
  session->HoldDisk(selectedDisk_);
  session_ = std::move(session);
  sessionGeneration_ = session_->Generation();
  return true;
}

bool MainFrameState::SetCurrentResult(std::unique_ptr<SessionResult> result) {
  if (!result) {
    if (session_) EndSession();
    return !session_;
  }
  return InstallSession(std::make_unique<FrameSession>(NewSessionGeneration(), std::move(result)));
}

std::unique_ptr<SessionResult> MainFrameState::TakeCurrentResult() {
  if (!session_ || endingSession_ || !StopWorkersAndWait()) return nullptr;
  // The worker is joined and its last notices handled: from now on they
  // are stale.
  sessionGeneration_ = 0;
  std::unique_ptr<SessionResult> result = session_->TakeResult();
  session_.reset();
  stopRequested = 0;
  recoveryCancelRequested = 0;
  return result;
}

MainFrameState::SessionHold::SessionHold(MainFrameState& frame) : frame_(frame) { ++frame_.holds_; }

MainFrameState::SessionHold::~SessionHold() { frame_.ReleaseHold(); }

MainFrameState::NestedLoopHold::NestedLoopHold(MainFrameState& frame)
    : hold_(frame),
      frame_(frame),
      generation_(frame.SessionGeneration()),
      partition_(frame.SelectedPartition()) {}

bool MainFrameState::NestedLoopHold::Intact() const {
  // Work that waits for the hold (an end of the session, a disk's removal,
  // whose disk may be freed already) means the session is going. The
  // partition is only compared: a disk that left may have freed it.
  return frame_.session_ && generation_ != 0 && frame_.SessionGeneration() == generation_ &&
         frame_.deferred_.empty() && frame_.SelectedPartition() == partition_;
}

void MainFrameState::ReleaseHold() {
  if (--holds_ > 0 || deferred_.empty() || drainPosted_) return;
  // Not run here: the code that let the hold go may still use the result
  // further up its stack. The bridge runs it once the stack has unwound.
  if (bridge_) {
    drainPosted_ = true;
    if (bridge_->Post([](MainFrameState& frame) {
          frame.drainPosted_ = false;
          frame.RunDeferred();
        }))
      return;
    drainPosted_ = false;
  }
  RunDeferred();
}

void MainFrameState::RunDeferred() {
  // Pumped from inside a new hold (a nested event loop): the release of
  // that hold posts again.
  if (holds_ > 0) return;
  std::vector<std::function<void()>> actions;
  actions.swap(deferred_);
  for (auto& action : actions) action();
}

void MainFrameState::WhenSessionUnheld(std::function<void()> action) {
  if (!action) return;
  if (holds_ == 0) {
    action();
    return;
  }
  deferred_.push_back(std::move(action));
}

int MainFrameState::RunProgressDialog(const std::u16string& title, bool cancelAllowed,
                                      UPWorkerContext& context) {
  SessionHold hold(*this);
  // The dialog's worker reads the selected partition (a recovery, an image,
  // a partition search): its disk stays until the worker was joined.
  const DiskHold disk = selectedDisk_;
  context.sessionGeneration = SessionGeneration();
  context.frame = this;
  return view_->RunProgressDialog(title, cancelAllowed, context);
}

void MainFrameState::SetUiMode(int mode) {
  const int previous = mode_.load();
  if (mode == kModeRefresh) mode = previous;
  if (!SelectedPartition()) mode = kModeNoDrive;
  if ((previous == kModeResults || previous == kModeRecovery) && mode < kModeResults) EndSession();
  if (mode == kModeNoDrive) {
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

void MainFrameState::RequestStops() {
  const bool workerMayRun = (session_ && session_->HasWorker()) || searchRunning.load();
  if (workerMayRun || (session_ && session_->ScanRunning())) {
    stopRequested = 1;
    if (SelectedPartition()) StopQuickScan(this);
  }
  if ((session_ && session_->RecoveryRunning()) || RecoveryDialogRunning()) {
    recoveryCancelRequested = 1;
    if (CancelableFileSystem* fs = selectedCancel_.load()) fs->RequestCancel();
  }
}

bool MainFrameState::StopWorkersAndWait() {
  RequestStops();
  if (holds_ > 0) return false;
  const bool wasEnding = endingSession_;
  endingSession_ = true;  // holds back an EndSession from the events handled below
  // Only the join proves the worker has finished; its flags do not.
  if (session_ && session_->HasWorker()) {
    // Held while joining: an end asked for by the events handled meanwhile
    // must not destroy the session (and the thread being joined) under it.
    SessionHold hold(*this);
    session_->JoinWorker(*this);
    NoteEndProgress();
  }
  // A recovery runs in a progress dialog, which holds the session; this
  // wait is for a view that runs one otherwise.
  auto recoveryRunning = [this] {
    return (session_ && session_->RecoveryRunning()) || RecoveryDialogRunning();
  };
  if (recoveryRunning()) {
    recoveryCancelRequested = 1;
    if (CancelableFileSystem* fs = selectedCancel_.load()) fs->RequestCancel();
    WaitProcessingEvents([&] { return !recoveryRunning(); });
  }
  endingSession_ = wasEnding;
  return true;
}

void MainFrameState::EndSession() {
  if (endingSession_) return;  // re-entered from the events it processes
  if (holds_ > 0) {
    RequestStops();
    if (!endDeferred_ && session_) {
      endDeferred_ = true;
      const uint64_t generation = SessionGeneration();
      WhenSessionUnheld([this, generation] {
        endDeferred_ = false;
        if (session_ && SessionGeneration() == generation) EndSession();
      });
    }
    return;
  }
  StopWorkersAndWait();
  endingSession_ = true;
  // From here the session's notices still queued are dropped unrun.
  sessionGeneration_ = 0;
  ClearResultsView();
  listedFileCount = 0;
  // The worker was joined above: the result goes after it.
  session_.reset();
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
