// Service timers on a real dispatcher: firing order, cancel and reschedule,
// delivery through a serial queue, and a preparation that fails for good.
#include "service/timer/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/agency/serial_queue.h"
#include "common/error/clock.h"
#include "service/timer/continuation.h"
#include "tests/service/program/test_doubles.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;

// Collects (label, ok, errno) of callbacks in the order they ran.
class Firings {
 public:
  // The callback keeps a pointer to this object, so a Firings must outlive each timer that was
  // given one of its recorders.
  TimerCallback Recorder(int label) {
    return [this, label](bool ok) {
      // Read before anything else, because locking or growing the vector could change errno.
      const int status = errno;
      std::lock_guard lock(mutex_);
      seen_.push_back({label, ok, status});
      changed_.notify_all();
    };
  }
  struct Firing {
    int label;
    bool ok;
    int status;
  };
  // Returns what has been seen even when the time runs out first, so callers check the size before
  // they index the result.
  std::vector<Firing> WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
    return seen_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Firing> seen_;
};

class ServiceTimer : public ::testing::Test {
 protected:
  // Timers need the timer thread and the serial queue needs the pool. The order matters too: the
  // queue is made from the dispatcher and the poster from the queue.
  void SetUp() override {
    dispatcher_ = Agency::create();
    ASSERT_TRUE(dispatcher_);
    ASSERT_TRUE(dispatcher_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
    queue_ = SerialQueue::create(*dispatcher_);
    poster_ = std::make_unique<RunnerPoster>(*queue_);
  }
  // Ends the threads before the members are destroyed, as a late callback would otherwise write
  // into firings_ or log_ after they are gone.
  void TearDown() override { dispatcher_->stopThreads(); }

  // With a null poster the callback runs on the timer thread itself instead of going through the
  // queue.
  Timer MakeTimer(TimerPoster* poster) {
    Timer timer;
    EXPECT_TRUE(initTimer__timer(timer, *dispatcher_, poster, &log_));
    return timer;
  }

  std::unique_ptr<Agency> dispatcher_;
  std::shared_ptr<SerialQueue> queue_;
  std::unique_ptr<RunnerPoster> poster_;
  test::RecordingLog log_;
  Firings firings_;
};

TEST_F(ServiceTimer, EqualDueTimesFireInTheOrderTheyWereSet) {
  // Runs the same check for both ways of delivery; the casts give the two list elements one common
  // type.
  for (TimerPoster* poster : {static_cast<TimerPoster*>(poster_.get()), static_cast<TimerPoster*>(nullptr)}) {
    Firings firings;
    std::vector<Timer> timers;
    // One due time, computed once for all eight timers; the 50 ms leave room to set them before
    // the first falls due.
    const uint64_t due = readMillis__clock() + 50;
    for (int label = 0; label < 8; ++label) {
      // Growing the vector relocates timers that are already waiting, so a Timer has to stay valid
      // when it is moved.
      timers.push_back(MakeTimer(poster));
      ASSERT_TRUE(setTimer__timer(timers.back(), due, firings.Recorder(label)));
    }
    const auto seen = firings.WaitFor(8);
    ASSERT_EQ(seen.size(), 8u);
    for (int label = 0; label < 8; ++label) {
      EXPECT_EQ(seen[label].label, label) << (poster ? "queue" : "timer thread");
      EXPECT_TRUE(seen[label].ok);
      EXPECT_EQ(seen[label].status, 0);
    }
    for (Timer& timer : timers) releaseTimer__timer(timer);
  }
}

TEST_F(ServiceTimer, CancelFiresOnceWithTheCancelledStatusAndNotAfterFiring) {
  Timer waiting = MakeTimer(poster_.get());
  // A minute is far beyond the 5 s that WaitFor allows, so a callback seen in that time can only
  // come from the cancel.
  ASSERT_TRUE(setTimerAfter__timer(waiting, 60000, firings_.Recorder(1)));
  EXPECT_TRUE(cancelTimer__timer(waiting));
  auto seen = firings_.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].ok);
  EXPECT_EQ(seen[0].status, kTimerCancelledStatus);
  EXPECT_EQ(timerStatus(waiting), kTimerCancelledStatus);
  EXPECT_FALSE(cancelTimer__timer(waiting));  // fired already: nothing again

  // A cancelled timer can be set again and then falls due normally.
  ASSERT_TRUE(setTimerAfter__timer(waiting, 1, firings_.Recorder(2)));
  seen = firings_.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].ok);
  EXPECT_EQ(timerStatus(waiting), 0);
  EXPECT_FALSE(cancelTimer__timer(waiting));
  // Gives a stray third callback time to show up before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(firings_.Count(), 2u);
  releaseTimer__timer(waiting);
}

// The two timers swap roles: early goes from 60 s down to 20 ms, late from 30 ms up to 60 s, so
// only label 1 may fire.
TEST_F(ServiceTimer, RescheduleMovesAWaitingTimerEarlierOrLater) {
  Timer early = MakeTimer(poster_.get());
  Timer late = MakeTimer(poster_.get());
  ASSERT_TRUE(setTimerAfter__timer(early, 60000, firings_.Recorder(1)));
  ASSERT_TRUE(setTimerAfter__timer(late, 30, firings_.Recorder(2)));
  // Has to happen within late's first 30 ms, since a timer that has fired can no longer be
  // rescheduled. The new time is absolute, unlike the delay given to setTimerAfter__timer.
  ASSERT_TRUE(rescheduleTimer__timer(late, readMillis__clock() + 60000));
  ASSERT_TRUE(rescheduleTimer__timer(early, readMillis__clock() + 20));
  auto seen = firings_.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].label, 1);
  // Outlasts late's first due time of 30 ms, so a firing at the old time would be seen as a second
  // one.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(firings_.Count(), 1u);                                   // the later one still waits
  EXPECT_FALSE(rescheduleTimer__timer(early, readMillis__clock()));  // fired: not waiting
  releaseTimer__timer(late);
  releaseTimer__timer(early);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(firings_.Count(), 1u);  // a released timer calls nothing, not even for its cancel
}

TEST_F(ServiceTimer, CallbacksThroughASerialQueueNeverOverlapItsTasks) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto exclusive = [&] {
    // fetch_add returns the earlier value, so anything but 0 means another call is still inside;
    // the sleep widens the window in which an overlap would be caught.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(200us);
    inside.fetch_sub(1);
  };
  std::vector<Timer> timers;
  std::atomic<int> fired{0};
  for (int i = 0; i < 40; ++i) {
    timers.push_back(MakeTimer(poster_.get()));
    // Delays run from 0 to 9 ms (timer 23 gets 3 ms), so callbacks fall due while the tasks posted
    // beside them are still being queued.
    ASSERT_TRUE(setTimerAfter__timer(timers.back(), static_cast<uint64_t>(i % 10), [&](bool) {
      exclusive();
      ++fired;
    }));
    queue_->postTask(exclusive);
  }
  // Polls for up to 5 s; the callbacks refer to locals of this test, so they must have run before
  // it returns.
  for (int i = 0; i < 500 && fired.load() < 40; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fired.load(), 40);
  EXPECT_FALSE(overlapped.load());
  for (Timer& timer : timers) releaseTimer__timer(timer);
}

// The poster hands out no record, so preparing fails with its ENOMEM. The timer keeps that status,
// and later sets return false without ever calling their callback.
TEST_F(ServiceTimer, FailedPreparationIsLoggedAndEverySetFailsAfterIt) {
  class NoRecords final : public TimerPoster {
   public:
    std::unique_ptr<RecordInterface> allocRecord(CompletionHandler) override {
      errno = ENOMEM;
      return nullptr;
    }
  } noRecords;
  Timer timer = MakeTimer(&noRecords);
  EXPECT_FALSE(prepareTimer__timer(timer));
  EXPECT_EQ(timerStatus(timer), ENOMEM);
  EXPECT_FALSE(setTimerAfter__timer(timer, 1, firings_.Recorder(1)));
  EXPECT_FALSE(setTimer__timer(timer, readMillis__clock(), firings_.Recorder(2)));
  // Well past the 1 ms delay asked for above, so a callback that was wrongly accepted would have
  // run by now.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(firings_.Count(), 0u);
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1u);  // logged once, when it failed
  // rfind with position 0 matches only at the start of the line, which makes this a prefix test.
  EXPECT_EQ(lines[0].rfind("E:A timer cannot be prepared", 0), 0u) << lines[0];
  releaseTimer__timer(timer);
}

TEST_F(ServiceTimer, InitFailsWithoutATimerThread) {
  // Created but never started, so it has no timer thread and the init reports ESRCH through errno.
  auto idle = Agency::create();
  ASSERT_TRUE(idle);
  Timer timer;
  EXPECT_FALSE(initTimer__timer(timer, *idle, nullptr));
  EXPECT_EQ(errno, ESRCH);
}

TEST(Continuation, PassesFiveWordsWithMissingOnesZero) {
  Continuation continuation;
  initContinuation__cont(continuation);
  invokeContinuation__cont(continuation, {1});  // no procedure: nothing happens
  // Filled with 9 so that a zero found later must have been written by the call: {7, 8} arrives as
  // 7, 8, 0, 0, 0.
  uintptr_t seen[5] = {9, 9, 9, 9, 9};
  int context = 0;
  setContinuation__cont(
      continuation,
      [](void* ctx, Continuation& self, const uintptr_t arguments[5]) {
        // The context is an array of two pointers, and slot 1 holds the output array.
        auto* out = static_cast<uintptr_t*>(static_cast<void**>(ctx)[1]);
        for (int i = 0; i < 5; ++i) out[i] = arguments[i];
        EXPECT_EQ(retrieveContinuation__cont(self).second, ctx);
      },
      nullptr);
  void* both[2] = {&context, seen};
  // Keeps the procedure and replaces only the null context it was first set with; the procedure
  // reads through its context, so this must come before the invoke.
  setContinuation__cont(continuation, retrieveContinuation__cont(continuation).first, both);
  invokeContinuation__cont(continuation, {7, 8});
  EXPECT_EQ(seen[0], 7u);
  EXPECT_EQ(seen[1], 8u);
  EXPECT_EQ(seen[2], 0u);
  EXPECT_EQ(seen[4], 0u);
}

}  // namespace
}  // namespace qx::service
