// ResultLock: the lock of a scan result (CScannerRezult::lock), a mutex that
// also knows whether the calling thread holds one. The save holds it for the
// whole file; a thread that holds it must never wait for the
// user-interface thread (UiBridge::Send refuses), since that thread may be
// waiting for the same lock to list the files.
//
// Thread-safe; BasicLockable and Lockable, for std::lock_guard and
// std::unique_lock.
#pragma once

#include <mutex>

namespace qx {

class ResultLock {
 public:
  void lock() {
    mutex_.lock();
    ++HeldHere();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    ++HeldHere();
    return true;
  }
  void unlock() {
    --HeldHere();
    mutex_.unlock();
  }

  // True while the calling thread holds any scan result's lock.
  static bool HeldByThisThread() { return HeldHere() > 0; }

 private:
  static int& HeldHere() {
    thread_local int held = 0;
    return held;
  }

  std::mutex mutex_;
};

}  // namespace qx
