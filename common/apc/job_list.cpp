#include "common/apc/job_list.h"

#include <thread>

namespace qx {

namespace {

// A producer that has swung the tail past `node` links it a few instructions
// later; the consumer waits for that link rather than report the list empty,
// because that producer saw a non-empty list and will not wake the consumer.
JobLink* waitForLink(JobLink* node) {
  JobLink* next;
  while ((next = node->next.load(std::memory_order_acquire)) == nullptr) std::this_thread::yield();
  return next;
}

}  // namespace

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

bool JobList::appendStub() {
  stub_.next.store(nullptr, std::memory_order_relaxed);
  JobLink* previous = tail_.load(std::memory_order_acquire);
  for (;;) {
    if (previous == closedMarker()) return false;
    if (tail_.compare_exchange_weak(previous, &stub_, std::memory_order_acq_rel)) break;
  }
  previous->next.store(&stub_, std::memory_order_release);
  return true;
}

JobLink* JobList::take() {
  JobLink* head = head_;
  JobLink* next = head->next.load(std::memory_order_acquire);
  if (head == &stub_) {
    // Empty. A producer still linking its item behind the stub saw an empty
    // list, so it wakes the consumer once the item is linked.
    if (!next) return nullptr;
    head_ = head = next;
    next = next->next.load(std::memory_order_acquire);
  }
  if (next) {
    head_ = next;
    return head;
  }
  JobLink* producersEnd = tail_.load(std::memory_order_acquire);
  if (producersEnd == head) {
    // `head` is the only node: put the stub behind it so it can be taken. A
    // producer may swing the tail first; then its item follows `head` instead.
    if (!appendStub()) producersEnd = closedMarker();
  }
  if (producersEnd == closedMarker() && head == lastBeforeClose_.load(std::memory_order_acquire)) {
    // Closed: nobody links behind the last node any more.
    stub_.next.store(nullptr, std::memory_order_relaxed);
    head_ = &stub_;
    return head;
  }
  head_ = waitForLink(head);
  return head;
}

}  // namespace qx
