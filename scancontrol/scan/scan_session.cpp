#include "scancontrol/scan/scan_session.h"

#include "scancontrol/scan/all_methods_thread.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/scan/quick_scan_thread.h"
#include "scancontrol/scan/worker_support.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

ScanSession::ScanSession(uint64_t generation, std::unique_ptr<CScannerRezult> result)
    : FrameSession(generation, std::move(result)) {}

// The worker (a member) is joined before the base class frees the result.
ScanSession::~ScanSession() = default;

bool ScanSession::Start(ScanEnvironment& env, CPart* partition, ScanWork work) {
  UiBridge* bridge = env.frame.Bridge();
  auto job = std::make_shared<ScanJob>(
      ScanJob{env, env.frame, Result(), partition, Generation(), env.frame.SelectedPartitionSize(), bridge});
  return worker_.Start([job, work = std::move(work)] { work(*job); }, bridge, Generation());
}

bool ScanWorking(const MainFrameState& frame) {
  const auto* session = dynamic_cast<const ScanSession*>(frame.Session());
  return session && session->WorkerRunning();
}

void WaitForScan(MainFrameState& frame) {
  FrameSession* session = frame.Session();
  if (!session || !session->HasWorker()) return;
  {
    // An end asked for meanwhile waits for the join (see StopWorkersAndWait).
    MainFrameState::SessionHold hold(frame);
    session->JoinWorker(frame);
  }
  // Such an end runs now.
  frame.PumpPendingMessage();
}

namespace {

// One scan at a time, and no session change while the current one is held.
bool MayStart(const MainFrameState& frame) { return !ScanWorking(frame) && !frame.SessionHeld(); }

bool StartInstalled(ScanEnvironment& env, std::unique_ptr<ScanSession> session, ScanWork work) {
  MainFrameState& frame = env.frame;
  ScanSession* installed = session.get();
  if (!frame.InstallSession(std::move(session))) return false;
  return installed->Start(env, frame.SelectedPartition(), std::move(work));
}

}  // namespace

bool StartScanSession(ScanEnvironment& env, std::unique_ptr<CScannerRezult> result, ScanWork work) {
  MainFrameState& frame = env.frame;
  if (!MayStart(frame)) return false;
  // The current session ends (and its generation with it) before the new
  // generation is taken.
  if (frame.Session()) {
    frame.EndSession();
    if (frame.Session()) return false;
  }
  return StartInstalled(env, std::make_unique<ScanSession>(frame.NewSessionGeneration(), std::move(result)),
                        std::move(work));
}

bool ContinueInScanSession(ScanEnvironment& env, ScanWork work, std::unique_ptr<CScannerRezult> otherwise) {
  MainFrameState& frame = env.frame;
  if (!MayStart(frame)) return false;
  std::unique_ptr<CScannerRezult> result;
  if (frame.Session()) {
    const bool hadResult = frame.CurrentResult() != nullptr;
    if (hadResult) {
      result = AsScannerRezult(frame.TakeCurrentResult());
      if (!result) return false;
    } else {
      frame.EndSession();
    }
    if (frame.Session()) return false;
  }
  if (!result) result = std::move(otherwise);
  return StartInstalled(env, std::make_unique<ScanSession>(frame.NewSessionGeneration(), std::move(result)),
                        std::move(work));
}

bool StartAllMethods(ScanEnvironment& env) {
  std::unique_ptr<CScannerRezult> result;
  if (CPart* partition = env.frame.SelectedPartition())
    result = NewScanResult(*partition, ScanKindAllMethods, /*completed=*/0);
  return StartScanSession(env, std::move(result), [](ScanJob& job) { AllMethodsThread(job); });
}

bool StartDeepScan(ScanEnvironment& env, bool newScan) {
  MainFrameState& frame = env.frame;
  if (!newScan)
    return ContinueInScanSession(env, [](ScanJob& job) { DeepScanThread(job, /*newScan=*/false); });
  if (!MayStart(frame)) return false;
  std::unique_ptr<CScannerRezult> result;
  if (CPart* partition = frame.SelectedPartition()) {
    result = NewScanResult(*partition, ScanKindDeepNotSetUp, /*completed=*/0);
    // A deep scan after a quick scan of the same file system maps nothing
    // again: the free-space map moves over (the old worker has returned).
    CScannerRezult* old = frame.CurrentResult();
    if (old && old->area && old->fsOffset == result->fsOffset) result->area = std::move(old->area);
  }
  return StartScanSession(env, std::move(result),
                          [](ScanJob& job) { DeepScanThread(job, /*newScan=*/true); });
}

bool StartQuickScan(ScanEnvironment& env) {
  CPart* partition = env.frame.SelectedPartition();
  return ContinueInScanSession(
      env, [](ScanJob& job) { QuickScanThread(job, nullptr); },
      partition ? NewScanResult(*partition, ScanKindQuick, /*completed=*/1) : nullptr);
}

bool StartProtectedData(ScanEnvironment& env) {
  if (!env.protectedData) return false;
  CPart* partition = env.frame.SelectedPartition();
  return ContinueInScanSession(
      env, [](ScanJob& job) { job.env.protectedData->ProtectedDataThread(job, nullptr); },
      partition ? NewScanResult(*partition, ScanKindProtectedData, /*completed=*/1) : nullptr);
}

}  // namespace qx
