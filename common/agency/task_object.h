// TaskObject: a function that runs once when it is both armed (by its owner)
// and triggered (by anyone), in either order. The message client uses one for
// its close step: armed with the step when it connects, triggered to close.
//
// States: 0 idle, 1 armed, 2 triggered before it was armed, 3 armed and
// triggered (posted). A run returns it to 0; the owner arms it again when it
// needs it again. Triggering twice while armed runs it once.
//
// Thread-safety: trigger() from any thread; arm() by the owner only, not
// concurrently with itself. The object must outlive a posted run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/agency/completion.h"

namespace qx {

class TaskObject {
 public:
  enum State : uint32_t { kIdle = 0, kArmed = 1, kTriggeredEarly = 2, kPosted = 3 };

  explicit TaskObject(TaskRunner& runner) : runner_(runner) {}
  TaskObject(const TaskObject&) = delete;
  TaskObject& operator=(const TaskObject&) = delete;

  // armTask: 0 -> 1, or 2 -> 3 and posted at once; other states: nothing.
  void arm(std::function<void()> function);
  // triggerTask: 0 -> 2, or 1 -> 3 and posted; other states: nothing.
  void trigger();

  uint32_t state() const { return state_.load(std::memory_order_acquire); }
  // Runs armed and not yet finished.
  uint32_t pendingRuns() const { return pending_.load(std::memory_order_acquire); }

  // Pending work of the owner: raised before each asynchronous operation it
  // starts and lowered by that operation's completion. An owner that is
  // stopping ends once it is idle (nothing armed, nothing pending).
  void addPending() { work_.fetch_add(1, std::memory_order_acq_rel); }
  // Answers true when this was the last pending operation.
  bool releasePending() { return work_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool isIdle() const { return work_.load(std::memory_order_acquire) == 0; }

 private:
  void post();
  void run();

  TaskRunner& runner_;
  std::atomic<uint32_t> state_{kIdle};
  std::atomic<uint32_t> pending_{0};
  std::atomic<uint32_t> work_{0};
  std::function<void()> function_;
};

}  // namespace qx
