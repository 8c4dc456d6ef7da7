// FrameSession: one scan session of the main window: the scan result, the
// session's generation, and (in a ScanSession of scancontrol) the worker
// thread that fills the result.
//
// Who owns what: the main window's state (MainFrameState) owns the current
// session; the session owns its result and its worker. A session is
// destroyed only after its worker was joined, so the result a worker was
// handed at its start lives as long as the worker. Every notice a worker
// posts or sends is bound to its session's generation (RunSessionNotice,
// done by the bridge): once that session is no longer the current one the notice
// is dropped unrun, which frees whatever it carries, so a found-file batch
// never reaches a result it was not made for.
//
// Threads: sessions are made, ended and destroyed on the user-interface
// thread. The worker reads only what it was handed (the result, the
// partition, the generation); Generation() is fixed at construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "session/disk_hold.h"
#include "session/session_result.h"
#include "session/ui_bridge.h"

namespace qx {

class CScannerRezult;
class MainFrameState;

class FrameSession {
 public:
  // `result`: the scan result (a CScannerRezult converts); may be null.
  FrameSession(uint64_t generation, std::unique_ptr<SessionResult> result);
  // Frees the result. A session with a worker joins the worker before.
  virtual ~FrameSession();
  FrameSession(const FrameSession&) = delete;
  FrameSession& operator=(const FrameSession&) = delete;

  uint64_t Generation() const { return generation_; }
  CScannerRezult* Result() const { return rezult_; }
  // Hands the result to the caller (AsScannerRezult gives it its type back).
  // Only once the worker was joined.
  std::unique_ptr<SessionResult> TakeResult();
  // A scan worker fills the result, or a recovery copies from it.
  bool ScanRunning() const { return result_ && result_->ScanRunning(); }
  bool RecoveryRunning() const { return result_ && result_->RecoveryRunning(); }
  // Keeps the disk the session reads (its partition's) until the session
  // is destroyed: after its worker was joined and its result freed.
  void HoldDisk(DiskHold disk) { disk_ = std::move(disk); }

  // True while the session has a worker that was not joined yet (it may
  // have returned already: only the join proves it ended).
  virtual bool HasWorker() const { return false; }
  // Waits until the worker has returned, handling the frame's events
  // meanwhile (the worker may wait for a sent notice), joins it and then
  // handles what it posted last. The stop request is the caller's.
  virtual void JoinWorker(MainFrameState& /*frame*/) {}

 private:
  const uint64_t generation_;
  DiskHold disk_;  // declared before the result: released after it
  std::unique_ptr<SessionResult> result_;
  CScannerRezult* rezult_;  // result_ as the scan result it is
};

// The generation of the session whose worker (or whose progress-dialog
// worker) runs on the calling thread; 0 on any other thread.
uint64_t ThisThreadSessionGeneration();

// Binds the calling thread to a session's generation for its lifetime (the
// session's worker thread does this first).
class ScopedSessionGeneration {
 public:
  explicit ScopedSessionGeneration(uint64_t generation);
  ~ScopedSessionGeneration();
  ScopedSessionGeneration(const ScopedSessionGeneration&) = delete;
  ScopedSessionGeneration& operator=(const ScopedSessionGeneration&) = delete;

 private:
  uint64_t previous_;
};

// Runs, on the user-interface thread, `callback` queued by a thread bound to
// session `generation` (0: to none, it always runs), but only while that
// session is the frame's current one; otherwise it is dropped unrun: what it
// holds is freed at once (`callback` is emptied), the frame counts it
// (MainFrameState::staleNoticesDropped) and the answer is false.
// A `sent` notice holds the session while it runs (its worker waits for
// it, so the worker cannot be joined meanwhile): an end of the session
// asked for during it waits until it has returned.
// The bridge calls this as it takes each queued callback; the binding is
// the generation kept beside the callback, so binding costs no allocation.
bool RunSessionNotice(MainFrameState& frame, uint64_t generation, bool sent, UiCallback& callback);

}  // namespace qx
