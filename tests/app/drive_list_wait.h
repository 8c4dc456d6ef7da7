// The window reads its disk list off the GUI thread: a test that needs the
// rows waits, handling events, until the list took what was read. A test
// that must catch a job in the middle holds it at a gate.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/main/main_frame.h"

namespace qx::test {

// Waits until no refresh or image opening of `window` runs or waits; false
// after `timeoutMs`.
inline bool WaitForDiskList(CMainFrame& window, int timeoutMs = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (window.DiskListBusy()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// RefreshDriveList, then WaitForDiskList.
inline bool RefreshDriveListAndWait(CMainFrame& window, int timeoutMs = 60000) {
  window.RefreshDriveList();
  return WaitForDiskList(window, timeoutMs);
}

// Handles events until `done` or 20 s; false then.
inline bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Holds every thread that passes until Open, or `limit` went (so that a
// test that fails still ends); counts those held now and the most at once.
class HoldingGate {
 public:
  explicit HoldingGate(std::chrono::seconds limit) : limit_(limit) {}
  void Pass() {
    const int now = ++inFlight;
    int seen = mostInFlight.load();
    while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
    }
    {
      std::unique_lock lock(mutex_);
      opened_.wait_for(lock, limit_, [&] { return open_; });
    }
    --inFlight;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

  std::atomic<int> inFlight{0};
  std::atomic<int> mostInFlight{0};

 private:
  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace qx::test
