#include "platform/thread/background_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/thread_priority.h"

namespace qx {
namespace {

using test::MayRaiseNiceValue;
using test::ThisThreadPriority;
using test::ThreadPriority;

// Only the calling thread is lowered: the window's thread keeps its place;
// a second call (a thread started by a background thread) lowers nothing
// further, and a thread the worker starts inherits the worker's priority.
TEST(BackgroundPriority, LowersTheCallingThreadOnlyAndOnce) {
  const ThreadPriority before = ThisThreadPriority();
  ASSERT_EQ(before.policy, SCHED_OTHER);
  ThreadPriority lowered, again, child;
  bool answered = false, answeredAgain = false;
  std::thread worker([&] {
    answered = LowerThisThreadToBackground();
    lowered = ThisThreadPriority();
    answeredAgain = LowerThisThreadToBackground();
    again = ThisThreadPriority();
    std::thread([&] { child = ThisThreadPriority(); }).join();
  });
  worker.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(lowered.policy, SCHED_BATCH);
  EXPECT_EQ(lowered.nice, std::min(before.nice + kBackgroundNiceIncrement, 19));
  EXPECT_TRUE(answeredAgain);
  EXPECT_EQ(again.policy, SCHED_BATCH);
  EXPECT_EQ(again.nice, lowered.nice);
  EXPECT_EQ(child.policy, SCHED_BATCH);
  EXPECT_EQ(child.nice, lowered.nice);
  const ThreadPriority after = ThisThreadPriority();
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.nice, before.nice);
}

// Another thread gives a lowered thread what it had back, while it runs:
// the policy always, the nice value where the process may raise one. A
// thread that was not lowered (already in the batch policy) is told so by
// an empty record, and raising that changes nothing.
TEST(BackgroundPriority, ARaiseFromAnotherThreadGivesBackWhatTheLoweringChanged) {
  using namespace std::chrono_literals;
  const ThreadPriority before = ThisThreadPriority();
  ASSERT_EQ(before.policy, SCHED_OTHER);
  BackgroundLowering lowering, nested;
  std::atomic<bool> lowered{false}, raised{false};
  ThreadPriority afterRaise, child;
  bool raisedNested = false;
  std::thread worker([&] {
    EXPECT_TRUE(LowerThisThreadToBackground(lowering));
    std::thread([&] {
      EXPECT_TRUE(LowerThisThreadToBackground(nested));
      raisedNested = RaiseFromBackground(nested);
      child = ThisThreadPriority();
    }).join();
    lowered = true;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !raised && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
    afterRaise = ThisThreadPriority();
  });
  while (!lowered) std::this_thread::sleep_for(1ms);
  EXPECT_NE(lowering.thread, 0);
  EXPECT_EQ(lowering.policy, SCHED_OTHER);
  EXPECT_EQ(lowering.nice, before.nice);
  const bool mayRaise = MayRaiseNiceValue();
  EXPECT_EQ(RaiseFromBackground(lowering), mayRaise);
  raised = true;
  worker.join();

  EXPECT_EQ(nested.thread, 0);
  EXPECT_TRUE(raisedNested);
  EXPECT_EQ(child.policy, SCHED_BATCH);
  EXPECT_EQ(afterRaise.policy, SCHED_OTHER);
  EXPECT_EQ(afterRaise.nice, mayRaise ? before.nice : std::min(before.nice + kBackgroundNiceIncrement, 19));
}

}  // namespace
}  // namespace qx
