/*
 * Serialises tasks by keeping at most one drain posted or running, which running_ records under
 * the mutex. A post appends its task and starts a drain only if none is active; the drain then
 * takes tasks from the front until the deque is empty, running each with the mutex released. A
 * wrapped record feeds the same path, its post becoming a task that calls the inner record's
 * handler.
 */
#include "common/agency/serial_queue.h"

namespace qx {

namespace {

// A record whose post() runs the wrapped record's handler through the queue.
class QueuedRecord final : public RecordInterface {
 public:
  QueuedRecord(std::shared_ptr<SerialQueue> queue, RecordInterface& inner)
      : queue_(std::move(queue)), inner_(inner) {}

  bool post(const CompletionInfo& info) override {
    // The task captures the inner record, not the wrapper, so the wrapper may go while completions
    // are queued.
    RecordInterface* inner = &inner_;
    return queue_->postTask([inner, info] {
      // Looked up when the task runs, not when it was posted, and copied so that the handler may
      // replace itself while running.
      CompletionHandler handler = inner->getHandler();
      if (handler) handler(*inner, info);
    });
  }
  const CompletionHandler& getHandler() const override { return inner_.getHandler(); }
  void setHandler(CompletionHandler handler) override { inner_.setHandler(std::move(handler)); }

 private:
  std::shared_ptr<SerialQueue> queue_;
  RecordInterface& inner_;
};

}  // namespace

std::shared_ptr<SerialQueue> SerialQueue::create(TaskRunner& runner) {
  return std::shared_ptr<SerialQueue>(new SerialQueue(runner));
}

bool SerialQueue::postTask(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (running_) return true;
    running_ = true;
  }
  auto self = shared_from_this();
  if (runner_.postTask([self] { self->drain(); })) return true;
  drain();
  return false;
}

void SerialQueue::runTaskHere(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (running_) return;
    running_ = true;
  }
  drain();
}

std::unique_ptr<RecordInterface> SerialQueue::wrapRecord(RecordInterface& record) {
  return std::make_unique<QueuedRecord>(shared_from_this(), record);
}

bool SerialQueue::runningOnThisThread() const {
  return runningThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

size_t SerialQueue::queuedCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void SerialQueue::drain() {
  // The queue must survive a task that drops the last outside reference.
  auto self = shared_from_this();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        // Cleared under the same lock that saw the deque empty; otherwise a post in between would
        // find running_ still true and leave its task without a drain.
        running_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    runningThread_.store(std::this_thread::get_id(), std::memory_order_release);
    task();
    runningThread_.store(std::thread::id(), std::memory_order_release);
  }
}

}  // namespace qx
