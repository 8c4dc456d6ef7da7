#include "service/timer/timer.h"

#include <cerrno>
#include <mutex>
#include <new>

#include "common/error/clock.h"
#include "service/timer/continuation.h"

namespace qx::service {

struct TimerState {
  std::mutex mutex;
  Agency* dispatcher = nullptr;
  TimerPoster* poster = nullptr;
  LogSink* log = nullptr;
  std::shared_ptr<TimerEntry> node;
  int status = 0;            // of the last firing
  int preparationError = 0;  // sticky
  TimerCallback callback;
  std::shared_ptr<RecordInterface> record;  // shared: a firing posts it outside the lock
  uint32_t byteCount = 0;
  Continuation continuation;  // fires on the timer thread when there is no poster
  bool released = false;
};

namespace {

class RunnerRecord final : public RecordInterface {
 public:
  RunnerRecord(TaskRunner& runner, CompletionHandler handler)
      : runner_(runner), handler_(std::move(handler)) {}
  bool post(const CompletionInfo& info) override {
    // The task carries its own copy of the handler, so the record may be
    // freed while a completion is still queued.
    return runner_.postTask([this, handler = handler_, info]() mutable { handler(*this, info); });
  }
  const CompletionHandler& getHandler() const override { return handler_; }
  void setHandler(CompletionHandler handler) override { handler_ = std::move(handler); }

 private:
  TaskRunner& runner_;
  CompletionHandler handler_;
};

// The completion procedure: runs on the poster's thread (or the timer thread).
void Complete(TimerState& state, int status, uint32_t bytes) {
  TimerCallback callback;
  {
    std::lock_guard lock(state.mutex);
    if (state.released) return;
    state.byteCount = bytes;
    callback = state.callback;
  }
  errno = status;
  if (callback) callback(status == 0);
}

void FireOnTimerThread(void* context, Continuation&, const uintptr_t arguments[5]) {
  Complete(*static_cast<TimerState*>(context), static_cast<int>(arguments[0]), 0);
}

// Library time (wall-clock milliseconds) to the timer thread's monotonic
// clock through one anchor pair, so that equal due times map to one instant
// and keep the order they were set in (reading both clocks at every call
// would let the millisecond tick fall between two calls). A step of the wall
// clock (the two clocks drift apart by more than the slack) moves the anchor
// for timers set from then on; timers already set keep their instant.
TimerClock::time_point SteadyFromLibraryTime(uint64_t dueMillis) {
  static std::mutex mutex;
  static TimerClock::time_point anchorSteady;
  static int64_t anchorWallNanos = 0;
  static bool anchored = false;
  constexpr int64_t kSlackNanos = 20'000'000;

  const TimerClock::time_point steadyNow = TimerClock::now();
  // Nanoseconds since 1970: since 1601 they would not fit 64 bits.
  const int64_t wallNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  std::lock_guard lock(mutex);
  const int64_t expectedWall =
      anchorWallNanos +
      std::chrono::duration_cast<std::chrono::nanoseconds>(steadyNow - anchorSteady).count();
  if (!anchored || wallNow - expectedWall > kSlackNanos || expectedWall - wallNow > kSlackNanos) {
    anchorSteady = steadyNow;
    anchorWallNanos = wallNow;
    anchored = true;
  }
  // Due times before 1970 are due at once; far ones are held at about a
  // hundred years, so the arithmetic cannot overflow.
  constexpr int64_t kFarMillis = 100LL * 366 * 24 * 3600 * 1000;
  const int64_t anchorMillis = anchorWallNanos / 1'000'000;
  int64_t dueSince1970 =
      dueMillis < kMillisFrom1601To1970
          ? 0
          : static_cast<int64_t>(std::min<uint64_t>(dueMillis - kMillisFrom1601To1970,
                                                    static_cast<uint64_t>(anchorMillis + kFarMillis)));
  const int64_t delta = dueSince1970 * 1'000'000 - anchorWallNanos;
  return anchorSteady + std::chrono::nanoseconds(delta);
}

bool Prepare(const std::shared_ptr<TimerState>& state) {
  if (state->preparationError != 0) return false;
  if (!state->poster || state->record) return true;
  std::weak_ptr<TimerState> weak = state;
  errno = 0;
  std::unique_ptr<RecordInterface> record;
  try {
    record = state->poster->allocRecord([weak](RecordInterface&, const CompletionInfo& info) {
      if (auto alive = weak.lock()) Complete(*alive, info.status, info.bytes);
    });
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  if (!record) {
    state->preparationError = errno != 0 ? errno : ENOMEM;
    state->status = state->preparationError;
    // Logged, because the timer's owner (a vault's analyzer) would otherwise
    // silently never run again.
    writeLine__log(state->log, LogLevel::Error, "A timer cannot be prepared (error %d); it will never fire.",
                   state->preparationError);
    return false;
  }
  state->record = std::move(record);
  return true;
}

TimerCallback FiringOf(const std::shared_ptr<TimerState>& state) {
  std::weak_ptr<TimerState> weak = state;
  return [weak](bool wasArmed) {
    std::shared_ptr<TimerState> alive = weak.lock();
    if (!alive) return;
    const int status = wasArmed ? 0 : kTimerCancelledStatus;
    std::unique_lock lock(alive->mutex);
    if (alive->released) return;
    alive->status = status;
    if (alive->poster) {
      // Posted outside the lock: a stopped runner runs the completion on
      // this thread at once, and the completion takes the lock.
      std::shared_ptr<RecordInterface> record = alive->record;
      lock.unlock();
      if (record) record->post(CompletionInfo{status, 0, 0});
      return;
    }
    Continuation continuation = alive->continuation;
    lock.unlock();
    // `alive` keeps the state that the continuation's context points at.
    invokeContinuation__cont(continuation, {static_cast<uintptr_t>(status)});
  };
}

bool Schedule(Timer& timer, TimerClock::time_point due, TimerCallback callback) {
  const std::shared_ptr<TimerState>& state = timer.state;
  if (!state) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard lock(state->mutex);
  if (state->released || !Prepare(state)) {
    errno = state->preparationError != 0 ? state->preparationError : EINVAL;
    return false;
  }
  state->byteCount = 0;
  state->callback = std::move(callback);
  TimerThread& thread = state->dispatcher->timers();
  if (state->node && thread.reschedule(state->node, due)) return true;
  state->node = thread.scheduleAt(due, FiringOf(state));
  if (!state->node) {
    errno = ESRCH;
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<RecordInterface> RunnerPoster::allocRecord(CompletionHandler handler) {
  auto* record = new (std::nothrow) RunnerRecord(runner_, std::move(handler));
  if (!record) errno = ENOMEM;
  return std::unique_ptr<RecordInterface>(record);
}

bool initTimer__timer(Timer& timer, Agency& dispatcher, TimerPoster* poster, LogSink* log) {
  if (!dispatcher.started() || !(dispatcher.startFlags() & Agency::kStartTimerThread)) {
    errno = ESRCH;
    return false;
  }
  auto state = std::make_shared<TimerState>();
  state->dispatcher = &dispatcher;
  state->poster = poster;
  state->log = log ? log : consoleSink__log();
  setContinuation__cont(state->continuation, &FireOnTimerThread, state.get());
  timer.state = std::move(state);
  return true;
}

bool prepareTimer__timer(Timer& timer) {
  if (!timer.state) return false;
  std::lock_guard lock(timer.state->mutex);
  return Prepare(timer.state);
}

bool setTimer__timer(Timer& timer, uint64_t dueMillis, TimerCallback callback) {
  return Schedule(timer, SteadyFromLibraryTime(dueMillis), std::move(callback));
}

bool setTimerAfter__timer(Timer& timer, uint64_t delayMillis, TimerCallback callback) {
  return Schedule(timer, TimerClock::now() + std::chrono::milliseconds(delayMillis), std::move(callback));
}

bool rescheduleTimer__timer(Timer& timer, uint64_t dueMillis) {
  if (!timer.state) return false;
  std::lock_guard lock(timer.state->mutex);
  if (timer.state->released || !timer.state->node) return false;
  return timer.state->dispatcher->timers().reschedule(timer.state->node, SteadyFromLibraryTime(dueMillis));
}

bool cancelTimer__timer(Timer& timer) {
  if (!timer.state) return false;
  std::shared_ptr<TimerEntry> node;
  {
    std::lock_guard lock(timer.state->mutex);
    if (timer.state->released) return false;
    node = timer.state->node;
  }
  return node && timer.state->dispatcher->timers().cancel(node);
}

void releaseTimer__timer(Timer& timer) {
  if (!timer.state) return;
  std::shared_ptr<TimerEntry> node;
  {
    std::lock_guard lock(timer.state->mutex);
    timer.state->released = true;
    timer.state->record.reset();
    timer.state->callback = nullptr;
    node = std::move(timer.state->node);
  }
  if (node) timer.state->dispatcher->timers().cancel(node);
  timer.state.reset();
}

int timerStatus(const Timer& timer) {
  if (!timer.state) return 0;
  std::lock_guard lock(timer.state->mutex);
  return timer.state->status;
}

uint32_t timerByteCount(const Timer& timer) {
  if (!timer.state) return 0;
  std::lock_guard lock(timer.state->mutex);
  return timer.state->byteCount;
}

}  // namespace qx::service
