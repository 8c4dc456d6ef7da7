#pragma once
// The calling thread's scheduling policy and nice value, for tests of the
// workers' background priority.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace qx::test {

struct ThreadPriority {
  int policy = -1;
  int nice = 0;
};

inline ThreadPriority ThisThreadPriority() {
  return {sched_getscheduler(0), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
}

// Whether this process may lower a nice value again (CAP_SYS_NICE or a
// RLIMIT_NICE that allows it): tried on a thread of its own.
inline bool MayRaiseNiceValue() {
  bool may = false;
  std::thread([&] {
    const id_t self = static_cast<id_t>(gettid());
    const int nice = getpriority(PRIO_PROCESS, self);
    if (nice >= 19 || setpriority(PRIO_PROCESS, self, nice + 1) != 0) return;
    may = setpriority(PRIO_PROCESS, self, nice) == 0;
  }).join();
  return may;
}

}  // namespace qx::test
