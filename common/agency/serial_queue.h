// SerialQueue: runs its tasks one at a time, first in, first out, on the
// threads of a runner (usually the agency's pool). Every connection of the
// message layer and every vault of the service serialises its work through
// one, so their handlers never run concurrently and never overtake each other.
//
// A queue lives as long as someone holds it: its owner, a queued task or the
// task that is running (which may drop the owner's reference safely).
//
// Thread-safety: postTask and wrapRecord may be called from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/agency/completion.h"

namespace qx {

class SerialQueue final : public TaskRunner, public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> create(TaskRunner& runner);

  // postTask: queues `task` behind every task posted before it. When the
  // runner no longer accepts work (its agency was stopped) the queue runs
  // what it holds on the posting thread instead, still one at a time, so that
  // no task is lost; the answer is then false.
  bool postTask(std::function<void()> task) override;

  // runTaskHere: the same, except that an idle queue is drained at once on
  // the calling thread instead of by a task posted to the runner. For a pool
  // worker that would otherwise only post and go back to waiting (the
  // readiness of a socket): it spares the wake-up of another worker per
  // event. The calling thread must be free to run the queue's tasks.
  void runTaskHere(std::function<void()> task);

  // wrapRecord: a record whose completions pass through this queue: posting
  // it queues a task that calls `record`'s handler. `record` must outlive the
  // wrapper's queued completions. Wrapping a wrapper nests.
  std::unique_ptr<RecordInterface> wrapRecord(RecordInterface& record);

  // True while the calling thread runs one of this queue's tasks.
  bool runningOnThisThread() const;
  size_t queuedCount() const;

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue() override = default;

 private:
  explicit SerialQueue(TaskRunner& runner) : runner_(runner) {}
  void drain();

  TaskRunner& runner_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;  // a drain is posted or running
  std::atomic<std::thread::id> runningThread_{};
};

}  // namespace qx
