// ApcWorker: one thread that runs queued work between its sleeps, with one
// optional one-shot timer. The desktop program's preview decodes pictures on
// it. Its task records offer the same RecordInterface as the agency's
// completion records, so code written for that interface runs on either.
//
// The thread sleeps at most an hour at a time; queued tasks wake it at once,
// and so does the one-shot timer when it falls due (on the monotonic clock).
//
// Thread-safety: postTask, createTaskRecord, setOneShotTimer and quit may be
// called from any thread; tasks and the timer callback run on the worker
// thread, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/agency/completion.h"

namespace qx {

class ApcWorker final : public TaskRunner {
 public:
  using TimerCallback = std::function<void(uint64_t nowMillisecondsSince1601)>;
  static constexpr std::chrono::milliseconds kLongestSleep{3600000};

  ApcWorker() = default;
  ~ApcWorker() override;  // quits and joins
  ApcWorker(const ApcWorker&) = delete;
  ApcWorker& operator=(const ApcWorker&) = delete;

  // runThread: starts the thread and returns once it runs. False when the
  // thread or its descriptors cannot be made.
  bool start();
  // quitThread: queues the quit behind the tasks already queued, then joins.
  // Tasks posted after it are refused. Not from the worker thread itself.
  void quit();
  bool running() const;
  std::thread::id threadId() const;

  // Queues `task` (the work of one APC).
  bool postTask(std::function<void()> task) override;
  // A task record: posting it runs its handler on the worker thread.
  std::unique_ptr<RecordInterface> createTaskRecord(CompletionHandler handler);

  // Sets (or replaces) the one-shot timer: the callback runs once, on the
  // worker thread, when `dueMillisecondsSince1601` has come. A callback of
  // null clears the timer.
  void setOneShotTimer(uint64_t dueMillisecondsSince1601, TimerCallback callback);
  void setOneShotTimerAfter(std::chrono::milliseconds delay, TimerCallback callback);

  // How often the thread has woken (tests check that an idle worker sleeps).
  uint64_t wakeCount() const;

 private:
  void run();
  void applyTimer();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool quitQueued_ = false;
  std::thread thread_;
  std::thread::id threadId_;
  int wakeFd_ = -1;   // eventfd: tasks are queued or the timer changed
  int timerFd_ = -1;  // timerfd on the monotonic clock
  // The one-shot timer; set under the mutex, taken by the thread.
  bool timerChanged_ = false;
  std::chrono::steady_clock::time_point timerDue_{};
  TimerCallback timerCallback_;
  uint64_t wakeCount_ = 0;
};

}  // namespace qx
