#include "platform/thread/background_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace qx {
namespace {

struct ThreadPriority {
  int policy = -1;
  int nice = 0;
};

ThreadPriority ThisThreadPriority() {
  return {sched_getscheduler(0), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
}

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

}  // namespace
}  // namespace qx
