// QtUiBridge: the main window's UiBridge on Qt. The callbacks wait in a
// QueuedUiBridge; each one queued wakes the GUI thread's event loop with
// at most one queued pump (QMetaObject::invokeMethod, Qt::QueuedConnection),
// so posted and sent callbacks run in whichever event loop turns: the main
// loop, a progress dialog's, a message box's.
//
//   QtUiBridge bridge(frame);     // on the GUI thread
//   frame.SetBridge(&bridge);     // before any worker starts
//
// Send gives up, as QueuedUiBridge's does, when the main window's stop or
// cancel request is set before the GUI thread has taken the callback, so a
// worker never waits for a GUI thread that is waiting for it; once taken,
// the worker waits for the callback's end. The queue binds the callbacks of
// a session's worker to the session (frame_session.h). A send is served at the next turn of the event loop;
// posted callbacks at most every kPostedPumpEveryMs (counted from the end of
// the last pump, so the event loop is free that long between pumps), so that a worker that
// reports progress a million times (coalesced by UPWorkerContext) queues a
// few pumps a second, not a million.
//
// Thread-safe: Post and Send from any thread; Pump and WaitForWork on the
// GUI thread (the thread that made the bridge) only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>

#include "storage/engine/ui_bridge.h"

class QEventLoop;
class QTimer;

namespace qx {

class QtUiBridge final : public UiBridge {
 public:
  static constexpr int kPostedPumpEveryMs = 8;
  // A pump of posted callbacks runs for at most this long; what is left
  // runs at the next turn of the event loop, after painting and input.
  static constexpr int kPostedPumpBudgetMs = 16;

  explicit QtUiBridge(MainFrameState& frame);
  ~QtUiBridge() override;
  QtUiBridge(const QtUiBridge&) = delete;
  QtUiBridge& operator=(const QtUiBridge&) = delete;

  bool Post(UiCallback callback) override;
  bool Send(UiCallback callback) override;
  // Processes the pending events (the queued pump among them) and runs what
  // is still queued; answers how many callbacks ran.
  size_t Pump() override;
  // Runs the event loop until a callback is queued or `timeout` passes.
  void WaitForWork(std::chrono::milliseconds timeout) override;

  // Stops taking work; queued callbacks are dropped (their arguments freed).
  void Close() { queue_.Close(); }
  size_t Pending() const { return queue_.Pending(); }

 private:
  void WakeUp();
  void OnPostedPump();
  void RunQueued();

  QueuedUiBridge queue_;
  // Lives on the GUI thread; the queued pumps are invoked on it.
  std::unique_ptr<QObject> anchor_;
  std::atomic<bool> pumpQueued_{false};   // a pump for posted callbacks is queued or timed
  std::atomic<bool> urgentQueued_{false};  // a pump for a sender is queued
  QTimer* throttle_ = nullptr;             // owned by anchor_
  QElapsedTimer since_;                    // GUI thread: since the last pump
  size_t ran_ = 0;                        // GUI thread
  QPointer<QEventLoop> waiting_;          // GUI thread: the loop of WaitForWork
};

}  // namespace qx
