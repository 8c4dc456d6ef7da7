// The thread a scan worker runs on: joinable and owned by the session, so
// that it is joined before anything it uses (the result, the disk) is
// freed. The user-interface thread waits for it while still handling
// events, since the worker may be waiting for a sent notice.
//
// Start, Running and WaitAndJoin belong to the user-interface thread.
#pragma once

#include <atomic>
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
  // user-interface thread waiting for its work wakes at once.
  bool Start(std::function<void()> work, UiBridge* wake = nullptr);
  bool Running() const { return running_.load(); }
  // Waits for the worker, handling the frame's events meanwhile (the
  // headless frame pumps its bridge), then joins it.
  void WaitAndJoin(MainFrameState& frame);

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace qx
