#include "scancontrol/scan/scan_worker_thread.h"

#include <cstdio>
#include <exception>

#include "platform/thread/background_priority.h"
#include "session/frame_session.h"
#include "session/main_frame_state.h"

namespace qx {

ScanWorkerThread::~ScanWorkerThread() {
  if (!thread_.joinable()) return;
  RaisePriority();
  thread_.join();
}

bool ScanWorkerThread::Start(std::function<void()> work, UiBridge* wake, uint64_t generation) {
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();
  running_ = true;
  raised_ = false;
  thread_ = std::thread([this, wake, generation, work = std::move(work)] {
    {
      // The window paints and takes input on the same processors: it goes
      // first whenever both want one. Unless it already waits for this
      // worker's end.
      std::lock_guard<std::mutex> guard(priorityMutex_);
      if (!raised_) LowerThisThreadToBackground(lowering_);
    }
    // No exception may leave a worker thread: the program would end.
    try {
      ScopedSessionGeneration session(generation);
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "scan worker ended by an error: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "scan worker ended by an error\n");
    }
    {
      // From here this thread may end at any moment, and its id be given to
      // another: nobody changes its priority any more.
      std::lock_guard<std::mutex> guard(priorityMutex_);
      lowering_ = {};
    }
    running_ = false;
    if (wake) wake->Post([](MainFrameState&) {});
  });
  return true;
}

void ScanWorkerThread::RaisePriority() {
  std::lock_guard<std::mutex> guard(priorityMutex_);
  raised_ = true;
  // A refusal (no right to raise the nice value) leaves the worker at most
  // where it was: nothing to report to a window that only waits.
  RaiseFromBackground(lowering_);
  lowering_ = {};
}

void ScanWorkerThread::WaitAndJoin(MainFrameState& frame) {
  // Asked to stop, the worker's end is what the window waits for now: it
  // no longer gives way to the window's neighbours.
  if (frame.stopRequested.load()) RaisePriority();
  frame.WaitProcessingEvents([this] { return !running_.load(); });
  if (thread_.joinable()) thread_.join();
  // What the worker posted last (its final refresh, a notice) is shown now.
  frame.PumpPendingMessage();
}

}  // namespace qx
