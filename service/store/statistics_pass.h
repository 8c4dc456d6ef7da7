// StatisticsPass: recounts a record store's live files, live folders and
// dead records on a thread of its own when a vault activates, and finds
// damaged databases on the way (the vault then sets them aside).
//
// The result goes to the completion, posted to the given queue (the vault's)
// or, without one, called on the pass's thread. A stopped pass still
// reports, with the partial counts and `stopped` set. The store's lock keeps
// the pass and the vault's own work on the store apart, page by page.
//
// Start, Stop and Wait are for the owner's thread; the destructor stops and
// waits.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "common/agency/completion.h"
#include "common/error/error_state.h"
#include "service/store/record_store.h"

namespace qx::service {

struct StatisticsResult {
  bool failed = false;  // a database is damaged (see statistics.corrupt)
  bool stopped = false;
  RecordStore::Statistics statistics;
  ErrorState cause;  // code 25 with "Pellisk live.db is corrupted." etc.
};

class StatisticsPass {
 public:
  using Completion = std::function<void(StatisticsResult&)>;

  StatisticsPass() = default;
  ~StatisticsPass();
  StatisticsPass(const StatisticsPass&) = delete;
  StatisticsPass& operator=(const StatisticsPass&) = delete;

  // Starts the pass over `store`, which must stay open until the completion
  // ran (or Wait returned). `queue` may be null. False when a pass is still
  // running or the thread cannot be made.
  [[nodiscard]] bool Start(RecordStore& store, TaskRunner* queue, Completion done, ErrorState* state);
  // Asks a running pass to end at the next record.
  void Stop() { stop_.store(true); }
  // Waits for the thread to end (the completion may still be queued).
  void Wait();
  bool running() const { return running_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

}  // namespace qx::service
