#include "platform/thread/background_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qx {

bool LowerThisThreadToBackground() {
  BackgroundLowering lowering;
  return LowerThisThreadToBackground(lowering);
}

bool LowerThisThreadToBackground(BackgroundLowering& lowering) {
  lowering = {};
  // On Linux, 0 names the calling thread for the scheduling calls and its
  // thread id does for the nice value (not the whole process).
  const int policy = sched_getscheduler(0);
  // A thread started by a background thread inherits its priority: lowering
  // it once more would leave it below its own peers.
  if (policy == SCHED_BATCH) return true;
  if (policy != SCHED_OTHER) return false;
  const pid_t thread = gettid();
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (nice == -1 && errno != 0) return false;
  bool lowered = true;
  sched_param param{};
  param.sched_priority = 0;
  if (sched_setscheduler(0, SCHED_BATCH, &param) != 0) lowered = false;
  const int lower = std::min(nice + kBackgroundNiceIncrement, 19);
  if (lower != nice && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), lower) != 0) lowered = false;
  // Whatever changed is given back whole: the policy and the nice value the
  // thread had.
  lowering = {thread, policy, nice};
  return lowered;
}

bool RaiseFromBackground(const BackgroundLowering& lowering) {
  if (lowering.thread == 0) return true;
  sched_param param{};
  param.sched_priority = 0;
  bool raised = sched_setscheduler(lowering.thread, lowering.policy, &param) == 0;
  // Refused (EACCES) without the right to raise a priority: the thread then
  // keeps the higher nice value but no longer the batch policy.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(lowering.thread), lowering.nice) != 0) raised = false;
  return raised;
}

}  // namespace qx
