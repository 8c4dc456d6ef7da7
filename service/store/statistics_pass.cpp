/*
 * Runs one count of a record store at a time on its own thread and hands the result to a
 * completion once. Two atomics link the owner and the thread: stop_ carries the request in,
 * running_ the state out.
 */
#include "service/store/statistics_pass.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include "service/store/store_error.h"

namespace qx::service {

// The thread uses this object's members, so it must be joined before they go.
StatisticsPass::~StatisticsPass() {
  Stop();
  Wait();
}

void StatisticsPass::Wait() {
  if (thread_.joinable()) thread_.join();
}

bool StatisticsPass::Start(RecordStore& store, TaskRunner* queue, Completion done, ErrorState* state) {
  if (running_.load()) return FailErrno(state, EBUSY, "the statistics pass is running already");
  Wait();  // a finished pass's thread
  stop_.store(false);
  // Set before the thread exists; set afterwards, it could overwrite the false of a pass that
  // ended quickly.
  running_.store(true);
  try {
    thread_ = std::thread([this, &store, queue, done = std::move(done)]() mutable {
      // Shared, because a queued completion may run after this thread has ended.
      auto result = std::make_shared<StatisticsResult>();
      result->failed = !store.ComputeStatistics(stop_, &result->statistics, &result->cause);
      result->stopped = stop_.load();
      running_.store(false);
      if (!done) return;
      // Once only: a stopped serial queue runs the task on this thread and
      // still answers false, other runners drop it.
      auto delivered = std::make_shared<std::atomic<bool>>(false);
      auto deliver = [done, result, delivered] {
        if (!delivered->exchange(true)) done(*result);
      };
      if (queue == nullptr || !queue->postTask(deliver)) deliver();
    });
  } catch (const std::system_error& error) {
    running_.store(false);
    return FailErrno(state, error.code().value(), "cannot start the statistics thread");
  }
  return true;
}

}  // namespace qx::service
