// A scan session whose worker is a plain thread of the test's, as a
// ScanSession (scancontrol) is one whose worker is a ScanWorkerThread. The
// test starts `thread` and sets `returned` as the worker's last act.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "session/frame_session.h"
#include "session/main_frame_state.h"
#include "storage/model/scanner_rezult.h"

namespace qx::test {

class ThreadSession final : public FrameSession {
 public:
  ThreadSession(uint64_t generation, std::unique_ptr<CScannerRezult> result)
      : FrameSession(generation, std::move(result)) {}
  ~ThreadSession() override {
    if (thread.joinable()) thread.join();
  }
  bool HasWorker() const override { return thread.joinable(); }
  // Serves what the worker sends until it returns, then joins it and runs
  // what it left queued.
  void JoinWorker(MainFrameState& frame) override {
    frame.WaitProcessingEvents([this] { return returned.load(); });
    thread.join();
    frame.PumpPendingMessage();
  }

  std::thread thread;
  std::atomic<bool> returned{false};
};

}  // namespace qx::test
