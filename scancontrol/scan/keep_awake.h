// Keeping the computer awake while a scan, recovery or image copy runs.
//
// KeepAwake counts holders: the first hold takes the system's sleep
// inhibitor, the last release gives it back. The workers nested in the
// all-methods sequence take their own hold inside the sequence's, so the
// computer stays awake from the sequence's start to its end whatever the
// nested workers do, and every path that takes a hold gives it back (the
// guard releases in its destructor).
//
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>

namespace qx {

// The system's sleep inhibitor: logind's "sleep" lock over the system bus
// where one is reachable; tests use a fake.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Takes the inhibitor; false (and nothing held) when the system offers none.
  virtual bool Acquire() = 0;
  // Gives back what Acquire took; nothing when it took nothing.
  virtual void Release() = 0;
};

// logind's "sleep" inhibitor ("block" mode) taken over the system D-Bus;
// does nothing where the program was built without sd-bus or no bus or
// logind answers.
std::unique_ptr<SleepInhibitor> MakeLogindSleepInhibitor();

class KeepAwake {
 public:
  explicit KeepAwake(SleepInhibitor& inhibitor) : inhibitor_(inhibitor) {}
  void Hold();
  void Release();
  int Holders() const;

 private:
  SleepInhibitor& inhibitor_;
  mutable std::mutex mutex_;
  int holders_ = 0;
};

class KeepAwakeGuard {
 public:
  explicit KeepAwakeGuard(KeepAwake& keepAwake) : keepAwake_(keepAwake) { keepAwake_.Hold(); }
  ~KeepAwakeGuard() { keepAwake_.Release(); }
  KeepAwakeGuard(const KeepAwakeGuard&) = delete;
  KeepAwakeGuard& operator=(const KeepAwakeGuard&) = delete;

 private:
  KeepAwake& keepAwake_;
};

}  // namespace qx
