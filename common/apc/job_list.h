// JobList: the lock-free first-in-first-out list through which the preview's
// decode jobs reach the APC worker. Any thread appends; one consumer takes.
// The first append to an empty list wakes the consumer through a record
// (usually a task record of the APC worker); appends to a non-empty list do
// not, since the consumer is already due to drain it. A closed list refuses
// further items; those appended before the close can still be taken.
//
// Items are intrusive: a job embeds a JobLink (as its first member or not)
// and stays owned by its producer until the consumer takes it, then by the
// consumer. Nothing but the consumer ever reads a taken node, so nodes can be
// freed as soon as they are taken.
//
// Thread-safety: postTask and close from any thread; take from the one
// consumer only.
#pragma once

#include <atomic>

#include "common/agency/completion.h"

namespace qx {

struct JobLink {
  std::atomic<JobLink*> next{nullptr};
};

class JobList {
 public:
  explicit JobList(RecordInterface* wake = nullptr);
  JobList(const JobList&) = delete;
  JobList& operator=(const JobList&) = delete;

  // postTask: appends `item`; false (item untouched) when the list is closed.
  bool postTask(JobLink* item);
  // The oldest item, or null when the list is empty. When a producer is
  // between taking its place and linking its item behind the oldest one, it
  // waits for that link (a few instructions) rather than answer null: that
  // producer found the list non-empty and will not wake the consumer.
  JobLink* take();
  // Refuses every later append. Answers false when it was closed already.
  bool close();
  bool closed() const { return tail_.load(std::memory_order_acquire) == closedMarker(); }

 private:
  static JobLink* closedMarker();
  // False when the list was closed first.
  bool appendStub();

  RecordInterface* wake_;
  JobLink stub_;
  std::atomic<JobLink*> tail_;                    // producers' end
  std::atomic<JobLink*> lastBeforeClose_{nullptr};
  JobLink* head_;                                 // consumer's end
};

}  // namespace qx
