// UiBridge: the one way a worker thread reaches the user-interface thread.
// Post queues a callback; Send runs it there and waits. The Qt main window
// implements it with queued and blocking-queued invocations; headless code
// (tests, the qxscan driver) uses QueuedUiBridge and pumps it itself.
//
// A callback owns whatever it captured: when it cannot be queued or is
// dropped unrun, destroying it frees its argument (a found-file batch frees
// its files, see WalkBatch).
//
// A bridge binds every callback queued from a session's worker thread to
// that session's generation (RunSessionNotice, frame_session.h): a notice of
// a session that has ended is dropped unrun.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "session/ui_callback.h"

namespace qx {

class MainFrameState;

class UiBridge {
 public:
  virtual ~UiBridge() = default;
  // Queues `callback` for the user-interface thread; false when the bridge no
  // longer takes work (the callback has been destroyed then).
  virtual bool Post(UiCallback callback) = 0;
  // Runs `callback` on the user-interface thread and waits for it; directly
  // when called on that thread. True when it ran to its end.
  // Gives up (false, the callback never runs) when the main window's stop or
  // cancel request is set, or the bridge closes, before the user-interface
  // thread has taken the callback, so a worker can never deadlock against a
  // user-interface thread that waits for it; and at once when the caller
  // holds a scan result's lock. Once the callback has started it waits for
  // its end whatever is requested meanwhile: the callback may be using what
  // the worker would change next (a save writing the result). False too when
  // the callback was dropped because its session had ended. A callback that
  // ran is destroyed by its sender, before Send returns.
  virtual bool Send(UiCallback callback) = 0;

  // On the user-interface thread only: handles the work pending now (runs
  // the queued callbacks; the Qt bridge processes events) and answers how
  // much ran.
  virtual size_t Pump() = 0;
  // On the user-interface thread only: waits until work arrives or
  // `timeout` passes, without handling it.
  virtual void WaitForWork(std::chrono::milliseconds timeout) = 0;
};

// The check every Send makes first: true (logged, and a failed assertion in
// debug builds) when the calling thread holds a scan result's lock, which
// the save holds for a whole file while the user-interface thread may wait
// for it. Such a Send gives up instead of waiting.
bool SendWouldBlockUnderResultLock();

// A bridge whose user-interface thread is the thread that made it, which runs
// the queued callbacks when it calls Pump.
//
// Thread-safe: Post and Send from any thread; Pump only on the owning thread.
class QueuedUiBridge final : public UiBridge {
 public:
  explicit QueuedUiBridge(MainFrameState& frame);
  ~QueuedUiBridge() override;

  bool Post(UiCallback callback) override;
  bool Send(UiCallback callback) override;

  // Runs every callback queued so far; returns how many ran.
  size_t Pump() override;
  // Runs queued callbacks in order until none is left or `budget` has
  // passed (at least one runs); returns how many ran. An event loop that
  // pumps this way stays free for painting and input while a worker posts
  // faster than its callbacks run.
  size_t PumpFor(std::chrono::steady_clock::duration budget);
  void WaitForWork(std::chrono::milliseconds timeout) override;
  // Called (on the queuing thread, outside the queue's lock) after every
  // callback queued: a Qt bridge that keeps its callbacks in this queue
  // wakes its event loop here to pump it.
  void SetWakeUp(std::function<void()> wakeUp);
  // Pumps until `done` answers true (checked after every pump) or `timeout`
  // passes; true when `done` was reached.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Stops taking work: later posts fail, queued callbacks are dropped (and
  // their arguments freed), waiting senders give up.
  void Close();
  size_t Pending() const;

 private:
  // What a sender shares with its queued task, under mutex_: Pump marks it
  // started as it takes it, so the sender can tell whether it may still
  // give up.
  struct SendState {
    bool abandoned = false;  // the sender gave up before it started; it must not run
    bool started = false;
    bool done = false;
    bool dropped = false;  // its session had ended: it was not run
    // The callback once it ran, destroyed by the sender: what it captured
    // (a string, a path) the sender allocated, and the user-interface thread
    // frees no block of a worker's (see QtUiBridge).
    UiCallback spent;
  };
  // A queued callback and the session it is bound to. Held by value: a
  // posted callback costs the queue no allocation of its own, and nothing
  // but its captures is freed on the user-interface thread.
  struct Task {
    UiCallback callback;
    uint64_t generation = 0;            // the queuing thread's session (0: none)
    std::shared_ptr<SendState> sender;  // null for a posted callback
  };

  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

  MainFrameState& frame_;
  const std::thread::id uiThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The queue: a ring over storage that only grows (under mutex_). Taking
  // a task frees no block, so the user-interface thread never frees queue
  // storage a worker allocated (glibc would make it wait for the lock of
  // that worker's arena, which a preempted worker may hold).
  void PushLocked(Task task);
  Task PopLocked();
  std::vector<Task> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool closed_ = false;
  std::function<void()> wakeUp_;  // set before workers start
};

}  // namespace qx
