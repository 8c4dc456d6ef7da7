/*
 * Merges change events per path and hands the result to a handler later. addEvent__analyzer keeps
 * one entry per path in entries_, which owns it; heap_ (delayed entries by due time) and walk_
 * (walk entries in arrival order) hold bare pointers to it. OnTimer passes entries from both to
 * Emit and sets the timer for what is left. Clock and handler are bound before the start, and the
 * handler may add events or cancel the queue while it runs.
 */
#include "service/vault/analyzer.h"

#include <algorithm>
#include <vector>

namespace qx::service {
namespace {

struct Merge {
  uint8_t state;
  uint64_t delay;
};

// The merge table. Row "updated, then deleted" keeps the deletion: the path
// may be recorded already, and its deletion must reach the store.
Merge MergeSlot(uint8_t state, uint32_t kind) {
  const bool deleted = kind == kEventDeleted;
  switch (state) {
    case 0:
      // The first event of a slot stores its kind as the state, so a marker (kind 0) leaves the
      // slot empty and addEvent__analyzer can drop the entry.
      return {static_cast<uint8_t>(kind), kAnalyzerDelayMillis};
    case 1:
      return {static_cast<uint8_t>(deleted ? 2 : 1), kAnalyzerDelayMillis};
    case 2:
      // A delay of 0 keeps the due time, so a repeated deletion is not held back; an update gives
      // state 3, which Emit sends as an update.
      return deleted ? Merge{2, 0} : Merge{3, kAnalyzerDelayMillis};
    default:
      return deleted ? Merge{2, 0} : Merge{3, kAnalyzerDelayMillis};
  }
}

}  // namespace

bool initAnalyzer__analyzer(AnalyzerQueue& queue, AnalyzerClock* clock, AnalyzerQueue::Handler handler) {
  queue.clock_ = clock;
  queue.handler_ = std::move(handler);
  return clock != nullptr;
}

bool startAnalyzer__analyzer(AnalyzerQueue& queue) {
  if (queue.clock_ == nullptr) return false;
  // Set before SetTimerTo, which does nothing on a stopped queue. Events added earlier set no
  // timer and wait for this wake or the next event.
  queue.running_ = true;
  queue.SetTimerTo(queue.clock_->NowMillis() + kAnalyzerIdleWakeMillis);
  return true;
}

void cancelAnalyzer__analyzer(AnalyzerQueue& queue) {
  queue.running_ = false;
  queue.timerDue_ = 0;
  if (queue.clock_ != nullptr) queue.clock_->CancelTimer();
}

void clearAnalyzer__analyzer(AnalyzerQueue& queue) {
  cancelAnalyzer__analyzer(queue);
  queue.heap_.clear();
  queue.walk_.clear();
  queue.entries_.clear();
}

void releaseAnalyzer__analyzer(AnalyzerQueue& queue) {
  clearAnalyzer__analyzer(queue);
  queue.handler_ = nullptr;
  queue.clock_ = nullptr;
}

void AnalyzerQueue::SetTimerTo(uint64_t dueMillis) {
  if (!running_ || clock_ == nullptr) return;
  timerDue_ = dueMillis;
  clock_->SetTimer(dueMillis);
}

void AnalyzerQueue::SetDue(AnalyzerEntry& entry, uint64_t dueMillis) {
  // The due time is part of the set's key: the old key must go before the field changes, or the
  // erase would miss it and leave a stale pointer.
  heap_.erase({{entry.dueMillis, entry.sequence}, &entry});
  entry.dueMillis = dueMillis;
  heap_.insert({{entry.dueMillis, entry.sequence}, &entry});
}

void AnalyzerQueue::Unlink(AnalyzerEntry& entry) {
  if (entry.eventClass == kEventDelayed) heap_.erase({{entry.dueMillis, entry.sequence}, &entry});
  if (entry.eventClass == kEventWalk && entry.inWalk) walk_.remove(&entry);
  entry.inWalk = false;
}

void AnalyzerQueue::Forget(AnalyzerEntry& entry) {
  Unlink(entry);
  // The key given to erase must not live in the entry being freed, hence the copy. The caller's
  // reference is dead afterwards.
  const std::string path = entry.path;
  entries_.erase(path);  // frees the entry
}

bool addEvent__analyzer(AnalyzerQueue& queue, const AnalyzerEvent& event) {
  auto found = queue.entries_.find(event.path);
  if (found == queue.entries_.end()) {
    auto entry = std::make_unique<AnalyzerEntry>();
    entry->path = event.path;
    entry->sequence = queue.nextSequence_++;
    found = queue.entries_.emplace(event.path, std::move(entry)).first;
  }
  AnalyzerEntry& entry = *found->second;
  entry.extra = std::max(entry.extra, event.extra);
  const uint64_t now = queue.clock_ != nullptr ? queue.clock_->NowMillis() : 0;
  // The first event fixes the class: a later walk event for a delayed path is merged but leaves it
  // in the heap.
  if (entry.eventClass == 0) {
    entry.eventClass = event.flags & kEventClassMask;
    if (entry.eventClass == kEventWalk) {
      queue.walk_.push_back(&entry);
      entry.inWalk = true;
    } else {
      entry.eventClass = kEventDelayed;
      entry.dueMillis = now;
      queue.heap_.insert({{entry.dueMillis, entry.sequence}, &entry});
    }
  }
  uint8_t& slot =
      (event.flags & kEventSecondSlot) && !(event.flags & kEventItemSlot) ? entry.secondSlot : entry.itemSlot;
  const Merge merge = MergeSlot(slot, event.flags & kEventKindMask);
  slot = merge.state;
  if (entry.itemSlot == 0 && entry.secondSlot == 0) {
    queue.Forget(entry);
  } else if (merge.delay > 0 && entry.eventClass == kEventDelayed &&
             entry.accumulatedDelay <= kAnalyzerDelayCapMillis) {
    // The cap is tested before adding. Updates at 0, 1000 and 2000 ms make the path due at 3000,
    // 7000 and 11000; the eleventh raises the sum from 30000 to 33000, and later ones no longer
    // move it.
    entry.accumulatedDelay += merge.delay;
    queue.SetDue(entry, now + entry.accumulatedDelay);
  }
  if (!queue.heap_.empty()) {
    queue.SetTimerTo(queue.heap_.begin()->first.first);
  } else if (!queue.walk_.empty()) {
    queue.SetTimerTo(now + kAnalyzerWalkPauseMillis);
  }
  return true;
}

void AnalyzerQueue::Emit(AnalyzerEntry& entry) {
  // The entry leaves every list before the handler runs: it may add events,
  // also for this very path.
  const AnalyzerEntry copy = entry;
  Forget(entry);
  if (!handler_) return;
  if (copy.itemSlot != 0)
    handler_({kEventItemSlot | copy.eventClass | (copy.itemSlot == 3 ? kEventUpdated : copy.itemSlot),
              copy.path, copy.extra});
  if (copy.secondSlot != 0)
    handler_({kEventSecondSlot | copy.eventClass | (copy.secondSlot == 3 ? kEventUpdated : copy.secondSlot),
              copy.path, copy.extra});
}

void AnalyzerQueue::OnTimer() {
  if (!running_ || clock_ == nullptr) return;
  timerDue_ = 0;
  uint64_t now = clock_->NowMillis();
  while (!heap_.empty()) {
    AnalyzerEntry* top = heap_.begin()->second;
    if (top->dueMillis <= now) {
      Emit(*top);
      if (!running_) return;
      now = clock_->NowMillis();
      continue;
    }
    // An entry due within a second goes before the walk, whose slice could make it late: at 10000,
    // one due at 10800 just sets the timer, while one due at 12000 lets the walk run.
    if (top->dueMillis <= now + kAnalyzerSoonMillis) {
      SetTimerTo(top->dueMillis);
      return;
    }
    break;
  }
  const size_t walkCount = walk_.size();
  const uint64_t sliceStart = clock_->NowMillis();
  while (!walk_.empty()) {
    Emit(*walk_.front());
    if (!running_) return;
    if (clock_->NowMillis() - sliceStart > kAnalyzerWalkSliceMillis) break;
  }
  // The handler may queue subfolder walks during the slice, so the list is tested after it;
  // walkCount keeps wakes without a walk from sending a marker.
  if (walkCount > 0 && walk_.empty() && handler_) handler_({kEventEndMarker, std::string(), 0});
  if (!running_) return;
  now = clock_->NowMillis();
  // The heap may have changed while the walk ran: take its top again.
  AnalyzerEntry* remembered = heap_.empty() ? nullptr : heap_.begin()->second;
  if (remembered != nullptr && (remembered->dueMillis <= now + kAnalyzerSoonMillis || walk_.empty())) {
    SetTimerTo(remembered->dueMillis);
    return;
  }
  SetTimerTo(now + (walk_.empty() ? kAnalyzerIdleWakeMillis : kAnalyzerWalkPauseMillis));
}

void AnalyzerQueue::FlushDelayed() {
  // Emit frees entries and its handler may change the heap, so paths are collected first and
  // looked up again.
  std::vector<std::string> deletions;
  for (const auto& [key, entry] : heap_)
    if (entry->itemSlot == 2) deletions.push_back(entry->path);
  for (const std::string& path : deletions) {
    auto found = entries_.find(path);
    if (found != entries_.end() && found->second->eventClass == kEventDelayed) Emit(*found->second);
  }
  // Then the rest, also what the deletions queued (a folder's subfolders).
  while (!heap_.empty()) Emit(*heap_.begin()->second);
}

}  // namespace qx::service
