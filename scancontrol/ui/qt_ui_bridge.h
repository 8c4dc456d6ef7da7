// QtUiBridge: the main window's UiBridge on Qt. The callbacks wait in a
// QueuedUiBridge; a worker that queues one wakes the GUI thread's event
// loop through an eventfd the loop watches (a QSocketNotifier), so posted
// and sent callbacks run in whichever event loop turns: the main loop, a
// progress dialog's, a message box's.
//
//   QtUiBridge bridge(frame);     // on the GUI thread
//   frame.SetBridge(&bridge);     // before any worker starts
//
// Waking costs a worker one write and no allocation, and takes none of
// Qt's locks. Why: a queued call (QMetaObject::invokeMethod) is an event a
// worker allocates and the GUI thread frees, and its posting holds the GUI
// thread's event-queue lock. glibc frees a block under the lock of the
// arena it came from, and a scan worker runs at background priority: one
// preempted inside malloc or inside the post held those locks, and the
// window waited on them until the worker got a processor again. The
// callbacks themselves keep their captures in place (UiCallback) and the
// queue's storage only grows, so the GUI thread frees nothing a worker
// allocated for a notice.
//
// Send gives up, as QueuedUiBridge's does, when the main window's stop or
// cancel request is set before the GUI thread has taken the callback, so a
// worker never waits for a GUI thread that is waiting for it; once taken,
// the worker waits for the callback's end. The queue binds the callbacks of
// a session's worker to the session (frame_session.h). A send is served at
// the next turn of the event loop; posted callbacks at most every
// kPostedPumpEveryMs (counted from the end of the last pump, so the event
// loop is free that long between pumps), so that a worker that reports
// progress a million times (coalesced by UPWorkerContext) wakes the loop a
// few times a second, not a million.
//
// Thread-safe: Post and Send from any thread; Pump and WaitForWork on the
// GUI thread (the thread that made the bridge, after QApplication) only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>

#include "session/ui_bridge.h"

class QEventLoop;
class QSocketNotifier;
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
  void OnWoken();
  void OnPostedPump();
  void RunQueued();

  QueuedUiBridge queue_;
  // Lives on the GUI thread; the notifier and the throttle are its children.
  std::unique_ptr<QObject> anchor_;
  // Written by a waking worker, read empty by the GUI thread; -1 where no
  // eventfd could be made (then a queued call wakes the loop).
  int wakeFd_ = -1;
  QSocketNotifier* wakeNotifier_ = nullptr;  // owned by anchor_
  std::atomic<bool> pumpQueued_{false};     // a pump for posted callbacks is woken for or timed
  std::atomic<bool> urgentQueued_{false};    // a pump for a sender is woken for
  QTimer* throttle_ = nullptr;               // owned by anchor_
  QElapsedTimer since_;                    // GUI thread: since the last pump
  size_t ran_ = 0;                        // GUI thread
  QPointer<QEventLoop> waiting_;          // GUI thread: the loop of WaitForWork
};

}  // namespace qx
