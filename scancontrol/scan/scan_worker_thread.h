// The thread a scan worker runs on: joinable and owned by its ScanSession,
// so that it is joined before anything it uses (the result, the disk) is
// freed. The user-interface thread waits for it while still handling
// events, since the worker may be waiting for a sent notice.
//
// The worker runs at background priority (LowerThisThreadToBackground) until
// the user-interface thread waits for its end after a stop request: from
// then on it has the priority it was started with, so that on a busy
// machine the window does not wait behind other programs' work for a
// thread it gave way to.
//
// Start, Running, WaitAndJoin and RaisePriority belong to the
// user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread/background_priority.h"
#include "session/ui_bridge.h"

namespace qx {

class MainFrameState;

class ScanWorkerThread {
 public:
  ScanWorkerThread() = default;
  // Joins a worker still running (it must have been asked to stop).
  ~ScanWorkerThread();
  ScanWorkerThread(const ScanWorkerThread&) = delete;
  ScanWorkerThread& operator=(const ScanWorkerThread&) = delete;

  // Starts `work` on a new thread; false while an earlier worker runs.
  // `wake`, when given, receives an empty notice as the worker ends, so a
  // user-interface thread waiting for its work wakes at once. The thread is
  // bound to session `generation` (0: none) while `work` runs: the notices
  // it queues are dropped once that session has ended.
  bool Start(std::function<void()> work, UiBridge* wake = nullptr, uint64_t generation = 0);
  // True from Start until `work` has returned (not a proof that the thread
  // has ended: only the join is).
  bool Running() const { return running_.load(); }
  // Started and not joined yet.
  bool Joinable() const { return thread_.joinable(); }
  // Waits for the worker, handling the frame's events meanwhile (the
  // headless frame pumps its bridge), then joins it. With the frame's stop
  // request set the worker is raised first (RaisePriority).
  void WaitAndJoin(MainFrameState& frame);
  // Gives the worker the priority it was started with back (or keeps it
  // there when it has not lowered itself yet), until it ends.
  void RaisePriority();

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
  // What the worker's lowering changed, while its work runs (a cleared
  // record once it has returned: its thread id may then go any moment).
  std::mutex priorityMutex_;
  BackgroundLowering lowering_;
  bool raised_ = false;
};

}  // namespace qx
