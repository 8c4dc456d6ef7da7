#include "storage/engine/ui_bridge.h"

#include <cassert>
#include <cstdio>

#include "storage/engine/frame_session.h"
#include "storage/engine/main_frame_state.h"
#include "storage/model/result_lock.h"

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
  auto task = std::make_shared<Task>();
  task->callback = BindToSession(ThisThreadSessionGeneration(), std::move(callback), /*sent=*/false);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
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
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto task = std::make_shared<Task>();
  task->callback = BindToSession(ThisThreadSessionGeneration(), std::move(callback), /*sent=*/true, dropped);
  std::unique_lock<std::mutex> hold(mutex_);
  if (closed_) return false;
  queue_.push_back(task);
  changed_.notify_all();
  if (wakeUp_) {
    hold.unlock();
    wakeUp_();
    hold.lock();
  }
  while (!task->done) {
    // Once taken, the callback may be using what this worker would change
    // next: the sender waits for its end.
    if (!task->started && (closed_ || frame_.StopOrCancelRequested())) {
      task->abandoned = true;
      return false;
    }
    // The stop flags are not tied to this mutex, so look again now and then.
    changed_.wait_for(hold, std::chrono::milliseconds(20));
  }
  return !dropped->load();
}

size_t QueuedUiBridge::Pump() { return PumpFor(std::chrono::steady_clock::duration::max()); }

size_t QueuedUiBridge::PumpFor(std::chrono::steady_clock::duration budget) {
  const auto start = std::chrono::steady_clock::now();
  size_t ran = 0;
  while (ran == 0 || std::chrono::steady_clock::now() - start < budget) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
      if (task->abandoned) continue;
      task->started = true;
    }
    task->callback(frame_);
    task->callback = nullptr;  // free the argument now, on this thread
    {
      std::lock_guard<std::mutex> hold(mutex_);
      task->done = true;
    }
    changed_.notify_all();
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
  changed_.wait_for(hold, timeout, [&] { return !queue_.empty() || closed_; });
}

void QueuedUiBridge::SetWakeUp(std::function<void()> wakeUp) {
  std::lock_guard<std::mutex> hold(mutex_);
  wakeUp_ = std::move(wakeUp);
}

void QueuedUiBridge::Close() {
  std::deque<std::shared_ptr<Task>> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  changed_.notify_all();
  // `dropped` goes out of scope here, outside the lock: the callbacks'
  // arguments are freed.
}

size_t QueuedUiBridge::Pending() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_.size();
}

}  // namespace qx
