// Timer: a one-shot timer of the service on the dispatcher's timer thread.
// When it falls due (or is cancelled) its callback runs through its poster:
// the dispatcher's pool, or a serial queue such as a vault's, so that it
// never overlaps that queue's other tasks. Without a poster the callback
// runs on the timer thread itself, through the timer's continuation.
//
// Due times given as library time (milliseconds since 1601) are turned into
// the monotonic clock when they are set: a step of the wall clock moves no
// timer. Equal due times fire in the order they were set.
//
// The callback gets ok = true when the timer fell due and false when it was
// cancelled; errno then holds the status (0, or 1223 for a cancel). A failed
// preparation (no completion record) is logged at error and makes every
// later set fail.
//
// Thread-safety: one owner calls the operations (usually from its serial
// queue); callbacks may set the timer again. A released timer calls nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/agency/agency.h"
#include "common/agency/completion.h"
#include "common/agency/timer_thread.h"
#include "common/error/log_sink.h"

namespace qx::service {

// What delivers a firing: it makes completion records whose posting runs
// their handler on its threads.
class TimerPoster {
 public:
  virtual ~TimerPoster() = default;
  // Null, with errno set, when no record can be made.
  virtual std::unique_ptr<RecordInterface> allocRecord(CompletionHandler handler) = 0;
};

// The poster of a task runner: the agency's pool or a serial queue. The
// runner must outlive the timers that use the poster.
class RunnerPoster final : public TimerPoster {
 public:
  explicit RunnerPoster(TaskRunner& runner) : runner_(runner) {}
  std::unique_ptr<RecordInterface> allocRecord(CompletionHandler handler) override;

 private:
  TaskRunner& runner_;
};

using TimerCallback = std::function<void(bool ok)>;

inline constexpr int kTimerCancelledStatus = 1223;

struct TimerState;

struct Timer {
  std::shared_ptr<TimerState> state;
};

// Binds the timer to the dispatcher's timer thread and to `poster` (null:
// fire on the timer thread). False (errno ESRCH) when the dispatcher runs no
// timer thread. `log` takes the error of a failed preparation (standard
// error when null).
bool initTimer__timer(Timer& timer, Agency& dispatcher, TimerPoster* poster, LogSink* log = nullptr);
// Makes the completion record through the poster (nothing without a poster
// or when it exists). A failure is kept: every later set fails.
bool prepareTimer__timer(Timer& timer);
// Schedules the timer at `dueMillis` (library time); a timer that waits is
// moved there with the new callback.
bool setTimer__timer(Timer& timer, uint64_t dueMillis, TimerCallback callback);
bool setTimerAfter__timer(Timer& timer, uint64_t delayMillis, TimerCallback callback);
// Moves a waiting timer; false when it is not waiting.
bool rescheduleTimer__timer(Timer& timer, uint64_t dueMillis);
// A waiting timer fires at once with the cancelled status; false (and no
// firing) when it is not waiting.
bool cancelTimer__timer(Timer& timer);
// Cancels the timer and drops its record; no callback runs afterwards.
void releaseTimer__timer(Timer& timer);

// The status of the last firing, or the error of a failed preparation.
int timerStatus(const Timer& timer);
// The byte count of the last completion.
uint32_t timerByteCount(const Timer& timer);

}  // namespace qx::service
