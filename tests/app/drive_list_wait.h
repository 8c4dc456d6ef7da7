// The window reads its disk list off the GUI thread: a test that needs the
// rows waits, handling events, until the list took what was read.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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

}  // namespace qx::test
