/*
 * Runs timer callbacks on one thread from a map ordered by due time and sequence number. Callers
 * change the map or the cancelled list under the mutex and wake the thread, which collects what is
 * ready, releases the mutex and calls back. Cancelling therefore never runs a callback itself; it
 * only hands the entry over. Stopping clears running_, and the thread leaves once a pass finds
 * nothing more to call.
 */
#include "common/agency/timer_thread.h"

#include <system_error>

namespace qx {

namespace {
// Milliseconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochIn1601Ms = 11644473600000ULL;
}  // namespace

bool TimerEntry::armed() const { return armed_.load(std::memory_order_acquire); }

TimerThread::~TimerThread() { stop(); }

bool TimerThread::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool TimerThread::start() {
  std::lock_guard lock(mutex_);
  if (running_) return true;
  try {
    // The new thread blocks on the mutex held here until running_ is set; without that, run()
    // could read false and return at once.
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

void TimerThread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<TimerEntry> TimerThread::scheduleAt(TimerClock::time_point due, TimerCallback callback) {
  auto entry = std::make_shared<TimerEntry>();
  entry->owner_ = this;
  entry->callback_ = std::move(callback);
  bool earliest;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return nullptr;
    entry->key_ = {due, nextSequence_++};
    entry->armed_ = true;
    entry->pending_ = true;
    heap_.emplace(entry->key_, entry);
    // Only a new first entry needs a wake-up, because otherwise the thread already wakes earlier
    // than this timer requires.
    earliest = heap_.begin()->second == entry;
  }
  if (earliest) wake_.notify_all();
  return entry;
}

bool TimerThread::reschedule(const std::shared_ptr<TimerEntry>& entry, TimerClock::time_point due) {
  if (!entry) return false;
  {
    std::lock_guard lock(mutex_);
    if (!entry->armed_ || !entry->pending_) return false;
    // The key orders the map, so the entry is taken out before its key changes. The fresh sequence
    // number puts it behind timers already set for the same due time.
    heap_.erase(entry->key_);
    entry->key_ = {due, nextSequence_++};
    heap_.emplace(entry->key_, entry);
  }
  wake_.notify_all();
  return true;
}

bool TimerThread::cancel(const std::shared_ptr<TimerEntry>& entry) {
  if (!entry) return false;
  {
    std::lock_guard lock(mutex_);
    if (!entry->armed_ || !entry->pending_) return false;
    entry->armed_ = false;
    heap_.erase(entry->key_);
    cancelled_.push_back(entry);
  }
  wake_.notify_all();
  return true;
}

// The unsigned difference may wrap, and the cast makes it negative again: a due time of 1000 at
// time 1500 gives -500, a point half a second ago that the next pass fires.
TimerClock::time_point TimerThread::fromLibraryTime(uint64_t millisecondsSince1601) {
  // Signed arithmetic: a due time in the past is simply due now.
  int64_t delta = static_cast<int64_t>(millisecondsSince1601 - libraryTimeNow());
  return TimerClock::now() + std::chrono::milliseconds(delta);
}

uint64_t TimerThread::libraryTimeNow() {
  auto sinceUnix = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint64_t>(sinceUnix.count()) + kUnixEpochIn1601Ms;
}

void TimerThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Cancelled timers first, then those that fell due, in order of due time.
    std::vector<std::pair<std::shared_ptr<TimerEntry>, bool>> fire;
    for (auto& entry : cancelled_) fire.emplace_back(std::move(entry), false);
    cancelled_.clear();
    auto now = TimerClock::now();
    while (!heap_.empty() && heap_.begin()->first.due <= now) {
      fire.emplace_back(std::move(heap_.begin()->second), true);
      heap_.erase(heap_.begin());
    }
    if (!running_) {
      for (auto& [key, entry] : heap_) fire.emplace_back(std::move(entry), false);
      heap_.clear();
    }
    for (auto& [entry, wasArmed] : fire) {
      // Both flags drop before the mutex is released, so a cancel or reschedule made from now on
      // answers false and cannot touch an entry that has left the map.
      entry->armed_ = false;
      entry->pending_ = false;
    }
    if (!fire.empty()) {
      lock.unlock();
      for (auto& [entry, wasArmed] : fire) {
        // Moved out so that whatever the callback captured is freed after this pass, even if the
        // owner keeps the handle.
        TimerCallback callback = std::move(entry->callback_);
        entry->callback_ = nullptr;
        if (callback) callback(wasArmed);
      }
      lock.lock();
      continue;  // callbacks may have set or cancelled timers
    }
    if (!running_) return;
    if (heap_.empty()) {
      wake_.wait(lock);
    } else {
      // A copy: wait_until reads the time again after waking, and by then a
      // reschedule or cancel may have erased the entry that held it.
      TimerClock::time_point due = heap_.begin()->first.due;
      wake_.wait_until(lock, due);
    }
  }
}

}  // namespace qx
