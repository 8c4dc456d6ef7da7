// EpochSlot: the current value that one thread publishes and others read
// without waiting for the publisher's work (the preview's worker publishes the
// picture it decoded; the painting thread reads it). Values are reference
// counted: the publisher gets the previous value back, readers keep what they
// read for as long as they hold it, and whoever drops the last reference frees
// it, so a value is never freed under a reader.
//
// The slot's lock guards only the exchange of a pointer, never the work that
// made the value, so a reader waits at most for another pointer copy.
//
// Thread-safety: every member from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qx {

template <class T>
class EpochSlot {
 public:
  EpochSlot() = default;
  EpochSlot(const EpochSlot&) = delete;
  EpochSlot& operator=(const EpochSlot&) = delete;

  // Installs `value` (null clears the slot) and answers the previous value.
  std::shared_ptr<T> enter(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    std::swap(current_, value);
    return value;
  }
  // The current value (null when none), held for as long as the caller keeps it.
  std::shared_ptr<T> read() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> current_;
};

// enterEpoch__worker: the publisher's side of the slot.
template <class T>
std::shared_ptr<T> enterEpoch__worker(EpochSlot<T>& slot, std::shared_ptr<T> value) {
  return slot.enter(std::move(value));
}

}  // namespace qx
