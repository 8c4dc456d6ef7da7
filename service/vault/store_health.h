// StoreHealth: whether a vault's record store takes its writes. Recording
// deletions is what the service is for, so a store that stops taking writes
// (a full volume, an I/O error, a store that cannot be opened) must be said,
// not passed over: the first failure of a streak is logged with its cause
// (syslog in service mode, standard error in console mode), the failures that
// follow are counted, and the streak ends, logged once more, at the next
// write that succeeds. "retrieveInfo" shows the state ("fIsFailing",
// "sFailure", "dtFailingSince", "nFailedWrites").
//
// Thread-safe (a mutex): the vault's queue changes it, requests read it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/error/error_state.h"
#include "common/error/log_sink.h"

namespace qx::service {

inline constexpr const char* kStoreFailingText =
    "Recording on %s fails: %s. Deletions are kept to be recorded once the store takes writes again.";
inline constexpr const char* kStoreRecoveredText = "Recording on %s works again after %u failed writes.";

class StoreHealth {
 public:
  struct Snapshot {
    bool failing = false;
    std::string failure;        // why the first write of the streak failed, and which it was
    int64_t failingSince = 0;   // Unix seconds
    uint32_t failedWrites = 0;  // failures in the streak
  };

  void Bind(LogSink* log, std::string volume) {
    std::lock_guard lock(mutex_);
    log_ = log;
    volume_ = std::move(volume);
  }
  // A write failed: `what` says which ("recording the deletion of /a"),
  // `state` why. Logged when it begins a streak.
  void Failed(const std::string& what, const ErrorState& state);
  // A write succeeded: a streak ends (logged).
  void Succeeded();
  bool failing() const {
    std::lock_guard lock(mutex_);
    return current_.failing;
  }
  Snapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  LogSink* log_ = nullptr;
  std::string volume_;
  Snapshot current_;
};

}  // namespace qx::service
