// The thread a scan worker runs on: joinable and owned by its ScanSession,
// so that it is joined before anything it uses (the result, the disk) is
// freed. The user-interface thread waits for it while still handling
// events, since the worker may be waiting for a sent notice.
//
// Start, Running and WaitAndJoin belong to the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "storage/engine/ui_bridge.h"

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
  // headless frame pumps its bridge), then joins it.
  void WaitAndJoin(MainFrameState& frame);

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace qx
