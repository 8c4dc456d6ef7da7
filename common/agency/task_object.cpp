#include "common/agency/task_object.h"

namespace qx {

void TaskObject::arm(std::function<void()> function) {
  uint32_t current = state_.load(std::memory_order_acquire);
  if (current != kIdle && current != kTriggeredEarly) return;
  // Only arm() leaves states 0 and 2 besides trigger's 0 -> 2, so the
  // function can be stored before the state says it is there.
  function_ = std::move(function);
  pending_.fetch_add(1, std::memory_order_acq_rel);
  for (;;) {
    uint32_t next = current == kIdle ? kArmed : kPosted;
    if (state_.compare_exchange_weak(current, next, std::memory_order_acq_rel)) {
      if (next == kPosted) post();
      return;
    }
    // Lost a race with trigger(): 0 became 2.
  }
}

void TaskObject::trigger() {
  uint32_t current = state_.load(std::memory_order_acquire);
  for (;;) {
    uint32_t next;
    if (current == kIdle)
      next = kTriggeredEarly;
    else if (current == kArmed)
      next = kPosted;
    else
      return;
    if (state_.compare_exchange_weak(current, next, std::memory_order_acq_rel)) {
      if (next == kPosted) post();
      return;
    }
  }
}

void TaskObject::post() {
  if (!runner_.postTask([this] { run(); })) run();  // a stopped runner: run here rather than never
}

void TaskObject::run() {
  std::function<void()> function = std::move(function_);
  function_ = nullptr;
  state_.store(kIdle, std::memory_order_release);
  pending_.fetch_sub(1, std::memory_order_acq_rel);
  if (function) function();
}

}  // namespace qx
