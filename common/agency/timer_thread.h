// TimerThread: the agency's timer thread. Timers are kept in order of their
// due time on the monotonic clock, so a change of the wall clock neither
// delays nor advances them. Each timer's callback runs exactly once, on the
// timer thread: with wasArmed = true when it fell due, with false when it was
// cancelled or when the thread stopped first (so nobody waits for a callback
// that never comes).
//
// Thread-safety: schedule, reschedule and cancel may be called from any thread,
// callbacks included. Callbacks run one at a time and should be short (post
// longer work to the pool).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx {

using TimerClock = std::chrono::steady_clock;
using TimerCallback = std::function<void(bool wasArmed)>;

// One scheduled timer; its owner keeps the handle to change or cancel it.
class TimerEntry {
 public:
  bool armed() const;

 private:
  friend class TimerThread;
  struct Key {
    TimerClock::time_point due;
    uint64_t sequence;  // equal due times fire in the order they were set
    bool operator<(const Key& other) const {
      return due != other.due ? due < other.due : sequence < other.sequence;
    }
  };
  class TimerThread* owner_ = nullptr;
  Key key_{};
  // Written under the owner's mutex; atomic so that armed() needs neither the
  // mutex nor the owner, which may be gone while the handle is still held.
  std::atomic<bool> armed_{false};
  bool pending_ = false; // waiting in the heap or in the cancelled list
  TimerCallback callback_;
};

class TimerThread {
 public:
  TimerThread() = default;
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  bool start();
  // Ends the thread after calling every timer still waiting with false.
  void stop();
  bool running() const;

  // Answers null when the thread does not run (the callback is not called).
  std::shared_ptr<TimerEntry> scheduleAt(TimerClock::time_point due, TimerCallback callback);
  std::shared_ptr<TimerEntry> scheduleAfter(TimerClock::duration delay, TimerCallback callback) {
    return scheduleAt(TimerClock::now() + delay, std::move(callback));
  }
  // Moves an armed timer to a new due time; false when it already fired or
  // was cancelled.
  bool reschedule(const std::shared_ptr<TimerEntry>& entry, TimerClock::time_point due);
  // Disarms the timer: its callback runs soon with false. False when it
  // already fired or was cancelled.
  bool cancel(const std::shared_ptr<TimerEntry>& entry);

  // Library times are milliseconds since 1601-01-01 UTC; a timer given in
  // them is converted to the monotonic clock once, when it is set.
  static TimerClock::time_point fromLibraryTime(uint64_t millisecondsSince1601);
  static uint64_t libraryTimeNow();

 private:
  friend class TimerEntry;
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool running_ = false;
  uint64_t nextSequence_ = 0;
  std::map<TimerEntry::Key, std::shared_ptr<TimerEntry>> heap_;
  std::vector<std::shared_ptr<TimerEntry>> cancelled_;
};

}  // namespace qx
