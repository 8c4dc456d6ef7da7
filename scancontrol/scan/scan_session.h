// ScanSession: one scan of the main window: its worker thread, its result
// and its generation (taken from the frame's counter). The frame holds the
// current session (MainFrameState::Session); the session owns the result
// and the worker, and is destroyed only after the worker was joined
// (MainFrameState::EndSession), so nothing the worker uses is freed under
// it. Notices the worker posts are bound to the generation and dropped once
// the session has ended.
//
// A worker gets what it works on when it starts, in a ScanJob: the result,
// the partition, the generation. It never reads the frame's result pointer
// or its selection afterwards.
//
// Threads: the Start functions, WaitForScan and the session's operations
// run on the user-interface thread; the ScanJob belongs to the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/scan/scan_worker_thread.h"
#include "session/frame_session.h"
#include "storage/fsscan/abstract_file_system.h"

namespace qx {

class CPart;
class CScannerRezult;

// What a scan worker is handed at its start, and all it works on.
struct ScanJob {
  ScanEnvironment& env;
  MainFrameState& frame;
  // The session's result; null only for a sequence that cannot start (no
  // partition) or a resume without a result, which end at once.
  CScannerRezult* const result;
  // The selected partition when the session started, or null.
  CPart* const partition;
  const uint64_t generation;
  // The selected partition's size when the session started (0: none), which
  // bounds the size of a file the quick scan reports.
  const uint64_t partitionSize = 0;
  // The frame's bridge when the session started (null: none).
  UiBridge* const bridge = nullptr;

  bool StopRequested() const { return frame.stopRequested.load() != 0; }
  // What the file-system walks and the free-space map of this job report
  // to: its own bridge and bound, never the process's main window.
  WalkReporting Walks() const { return {bridge, partitionSize}; }
};

using ScanWork = std::function<void(ScanJob& job)>;

class ScanSession final : public FrameSession {
 public:
  ScanSession(uint64_t generation, std::unique_ptr<CScannerRezult> result);
  // Joins a worker not joined yet; it must have been asked to stop.
  ~ScanSession() override;

  bool HasWorker() const override { return worker_.Joinable(); }
  void JoinWorker(MainFrameState& frame) override { worker_.WaitAndJoin(frame); }
  // True until the worker's function has returned.
  bool WorkerRunning() const { return worker_.Running(); }

  // Starts `work` on the session's thread with a job over the session's
  // result and `partition`. False when the thread could not start.
  bool Start(ScanEnvironment& env, CPart* partition, ScanWork work);

 private:
  ScanWorkerThread worker_;
};

// Makes a new session of `env.frame` around `result` and starts `work` in it
// with the selected partition: the current session is ended first (its
// worker stopped and joined, its result freed, the results view cleared).
// False, starting nothing, while the current session's worker is still
// working (one scan at a time) or the session cannot end now (it is held).
bool StartScanSession(ScanEnvironment& env, std::unique_ptr<CScannerRezult> result, ScanWork work);
// As StartScanSession, but the new session goes on with the current
// session's result (a resume, a quick scan into the results shown): the
// current session ends without freeing it or clearing the results view.
// Without a current result the worker starts with none, or with
// `otherwise` when one is given.
bool ContinueInScanSession(ScanEnvironment& env, ScanWork work,
                           std::unique_ptr<CScannerRezult> otherwise = nullptr);

// The scan-method commands of the main window (after it switched to the
// results view): each starts its worker in a new session as the method
// says, with the same refusals as StartScanSession.
//  - all methods: a new result of kind 16; without a selected partition the
//    worker only sends UiAbortAllMethods;
//  - deep scan: `newScan` a new result of kind 32, which takes over the
//    current result's area when it maps the same file system; else a resume
//    of the current result;
//  - quick scan and protected data: into the current result, or a new one
//    of kind 1 or 2.
bool StartAllMethods(ScanEnvironment& env);
bool StartDeepScan(ScanEnvironment& env, bool newScan);
bool StartQuickScan(ScanEnvironment& env);
bool StartProtectedData(ScanEnvironment& env);

// Waits, handling the frame's events, until the current session's worker
// has returned and joins it; the session stays current with its result.
void WaitForScan(MainFrameState& frame);
// True while the current session's worker has not returned.
bool ScanWorking(const MainFrameState& frame);

}  // namespace qx
