#include "scancontrol/scan/scan_worker_thread.h"

#include <cstdio>
#include <exception>

#include "platform/thread/background_priority.h"
#include "storage/engine/frame_session.h"
#include "storage/engine/main_frame_state.h"

namespace qx {

ScanWorkerThread::~ScanWorkerThread() {
  if (thread_.joinable()) thread_.join();
}

bool ScanWorkerThread::Start(std::function<void()> work, UiBridge* wake, uint64_t generation) {
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();
  running_ = true;
  thread_ = std::thread([this, wake, generation, work = std::move(work)] {
    // The window paints and takes input on the same processors: it goes
    // first whenever both want one.
    LowerThisThreadToBackground();
    // No exception may leave a worker thread: the program would end.
    try {
      ScopedSessionGeneration session(generation);
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "scan worker ended by an error: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "scan worker ended by an error\n");
    }
    running_ = false;
    if (wake) wake->Post([](MainFrameState&) {});
  });
  return true;
}

void ScanWorkerThread::WaitAndJoin(MainFrameState& frame) {
  frame.WaitProcessingEvents([this] { return !running_.load(); });
  if (thread_.joinable()) thread_.join();
  // What the worker posted last (its final refresh, a notice) is shown now.
  frame.PumpPendingMessage();
}

}  // namespace qx
