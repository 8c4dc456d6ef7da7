#include "session/ui_bridge.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "session/frame_session.h"
#include "session/main_frame_state.h"
#include "session/result_lock.h"

namespace qx {

bool SendWouldBlockUnderResultLock() {
  if (!ResultLock::HeldByThisThread()) return false;
  // The user-interface thread may be waiting for that very lock (to list
  // the files): waiting for it here would never end.
  std::fprintf(stderr, "UiBridge::Send refused: the calling thread holds a scan result's lock\n");
  assert(!"UiBridge::Send under a scan result's lock");
  return true;
}

QueuedUiBridge::QueuedUiBridge(MainFrameState& frame)
    : frame_(frame), uiThread_(std::this_thread::get_id()) {}

QueuedUiBridge::~QueuedUiBridge() { Close(); }

bool QueuedUiBridge::Post(UiCallback callback) {
  if (!callback) return false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return false;
    PushLocked(Task{std::move(callback), ThisThreadSessionGeneration(), nullptr});
  }
  changed_.notify_all();
  if (wakeUp_) wakeUp_();
  return true;
}

bool QueuedUiBridge::Send(UiCallback callback) {
  if (!callback) return false;
  if (SendWouldBlockUnderResultLock()) return false;
  if (OnUiThread()) {
    callback(frame_);
    return true;
  }
  auto state = std::make_shared<SendState>();
  std::unique_lock<std::mutex> hold(mutex_);
  if (closed_) return false;
  PushLocked(Task{std::move(callback), ThisThreadSessionGeneration(), state});
  changed_.notify_all();
  if (wakeUp_) {
    hold.unlock();
    wakeUp_();
    hold.lock();
  }
  while (!state->done) {
    // Once taken, the callback may be using what this worker would change
    // next: the sender waits for its end.
    if (!state->started && (closed_ || frame_.StopOrCancelRequested())) {
      state->abandoned = true;
      return false;
    }
    // The stop flags are not tied to this mutex, so look again now and then.
    changed_.wait_for(hold, std::chrono::milliseconds(20));
  }
  return !state->dropped;
}

size_t QueuedUiBridge::Pump() { return PumpFor(std::chrono::steady_clock::duration::max()); }

size_t QueuedUiBridge::PumpFor(std::chrono::steady_clock::duration budget) {
  const auto start = std::chrono::steady_clock::now();
  size_t ran = 0;
  while (ran == 0 || std::chrono::steady_clock::now() - start < budget) {
    Task task;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (count_ == 0) break;
      task = PopLocked();
      if (task.sender) {
        if (task.sender->abandoned) continue;
        task.sender->started = true;
      }
    }
    const bool run = RunSessionNotice(frame_, task.generation, task.sender != nullptr, task.callback);
    // Only a sender waits for the end: a posted callback's needs no lock,
    // and its argument is freed now, on this thread.
    if (!task.sender) task.callback = nullptr;
    if (task.sender) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        task.sender->done = true;
        task.sender->dropped = !run;
        task.sender->spent = std::move(task.callback);
        // Let go of the state before the sender can see it done: the
        // sender, which made it, then frees it.
        task.sender.reset();
      }
      changed_.notify_all();
    }
    ++ran;
  }
  return ran;
}

bool QueuedUiBridge::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    WaitForWork(std::chrono::milliseconds(10));
  }
}

void QueuedUiBridge::WaitForWork(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, timeout, [&] { return count_ != 0 || closed_; });
}

void QueuedUiBridge::SetWakeUp(std::function<void()> wakeUp) {
  std::lock_guard<std::mutex> hold(mutex_);
  wakeUp_ = std::move(wakeUp);
}

void QueuedUiBridge::PushLocked(Task task) {
  if (count_ == ring_.size()) {
    // Full: a ring twice as large, the tasks in order from its start.
    std::vector<Task> larger(std::max<size_t>(64, ring_.size() * 2));
    for (size_t i = 0; i < count_; ++i) larger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_.swap(larger);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = std::move(task);
  ++count_;
}

QueuedUiBridge::Task QueuedUiBridge::PopLocked() {
  Task task = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return task;
}

void QueuedUiBridge::Close() {
  std::vector<Task> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    dropped.reserve(count_);
    while (count_ > 0) dropped.push_back(PopLocked());
  }
  changed_.notify_all();
  // `dropped` goes out of scope here, outside the lock: the callbacks'
  // arguments are freed.
}

size_t QueuedUiBridge::Pending() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return count_;
}

}  // namespace qx
