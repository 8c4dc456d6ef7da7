#include "common/apc/job_list.h"

namespace qx {

JobLink* JobList::closedMarker() {
  static JobLink marker;
  return &marker;
}

JobList::JobList(RecordInterface* wake) : wake_(wake), tail_(&stub_), head_(&stub_) {}

bool JobList::postTask(JobLink* item) {
  item->next.store(nullptr, std::memory_order_relaxed);
  JobLink* previous = tail_.load(std::memory_order_acquire);
  for (;;) {
    if (previous == closedMarker()) return false;
    if (tail_.compare_exchange_weak(previous, item, std::memory_order_acq_rel)) break;
  }
  previous->next.store(item, std::memory_order_release);
  if (previous == &stub_ && wake_) wake_->post(CompletionInfo{});
  return true;
}

bool JobList::close() {
  JobLink* previous = tail_.load(std::memory_order_acquire);
  for (;;) {
    if (previous == closedMarker()) return false;
    // The last node must be known before the tail stops naming it.
    lastBeforeClose_.store(previous, std::memory_order_release);
    if (tail_.compare_exchange_weak(previous, closedMarker(), std::memory_order_acq_rel)) return true;
  }
}

void JobList::appendStub() {
  stub_.next.store(nullptr, std::memory_order_relaxed);
  JobLink* previous = tail_.load(std::memory_order_acquire);
  for (;;) {
    if (previous == closedMarker()) return;
    if (tail_.compare_exchange_weak(previous, &stub_, std::memory_order_acq_rel)) break;
  }
  previous->next.store(&stub_, std::memory_order_release);
}

JobLink* JobList::take() {
  JobLink* head = head_;
  JobLink* next = head->next.load(std::memory_order_acquire);
  if (head == &stub_) {
    if (!next) return nullptr;
    head_ = head = next;
    next = next->next.load(std::memory_order_acquire);
  }
  if (next) {
    head_ = next;
    return head;
  }
  JobLink* producersEnd = tail_.load(std::memory_order_acquire);
  if (producersEnd == closedMarker()) {
    // Closed: nobody links behind the last node any more.
    if (head != lastBeforeClose_.load(std::memory_order_acquire)) return nullptr;  // still being linked
    stub_.next.store(nullptr, std::memory_order_relaxed);
    head_ = &stub_;
    return head;
  }
  if (head != producersEnd) return nullptr;  // a producer is between its swing and its link
  // `head` is the only node: put the stub behind it so it can be taken.
  appendStub();
  next = head->next.load(std::memory_order_acquire);
  if (next) {
    head_ = next;
    return head;
  }
  return nullptr;
}

}  // namespace qx
