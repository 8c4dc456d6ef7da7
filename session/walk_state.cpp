#include "session/walk_state.h"

#include <chrono>
#include <thread>

#include "session/main_frame_state.h"

namespace qx {

std::atomic<uint8_t>& WalkStopRequested() {
  static std::atomic<uint8_t> requested{0};
  return requested;
}

std::atomic<uint8_t>& WalkRunning() {
  static std::atomic<uint8_t> running{0};
  return running;
}

std::atomic<CAbstractFileSystem*>& CurrentWalkFileSystem() {
  static std::atomic<CAbstractFileSystem*> current{nullptr};
  return current;
}

void StopQuickScan(MainFrameState* frame) {
  if (!WalkRunning().load()) {
    WalkStopRequested() = 1;
    return;
  }
  WalkStopRequested() = 1;
  auto stopped = [] { return WalkRunning().load() == 0; };
  if (frame) {
    // The window shows its "Canceling scan..." wait while it processes events;
    // the walk may still be posting batches, which must keep flowing.
    frame->WaitForQuickScanStop(stopped);
    return;
  }
  while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace qx
