// What the scan workers share besides the main window's state: the
// keep-awake count, the protected-data step of the service client, the
// clock, and how an automatic save and the exclusion list are done in this
// program (the Qt program, the headless driver, a test).
//
// The workers reach the user-interface thread only through the frame's
// UiBridge; everything here may be called from a worker thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "scancontrol/scan/keep_awake.h"
#include "session/main_frame_state.h"

namespace qx {

class CPart;
struct ScanJob;

// The protected-data scan of the service client: the records of files the
// protection service saw deleted on a volume, turned into found files. The
// service-client side implements it; the sequences only call it.
class ProtectedDataScan {
 public:
  virtual ~ProtectedDataScan() = default;
  // Whether the service holds records of deleted files for the partition.
  virtual bool HasProtectedData(CPart& partition) = 0;
  // The worker: appends the partition's protected files (null: the job's
  // partition) to the job's result (kind 16: in device sectors) and posts
  // them to the list. Runs on the calling thread; inside the all-methods
  // sequence it leaves the sequence's notices and keep-awake hold alone.
  virtual void ProtectedDataThread(ScanJob& job, CPart* partition) = 0;
};

struct ScanEnvironment {
  explicit ScanEnvironment(MainFrameState& frame, KeepAwake& keepAwake)
      : frame(frame), keepAwake(keepAwake) {}

  MainFrameState& frame;
  KeepAwake& keepAwake;
  // Null where no service client exists: no protected-data step.
  ProtectedDataScan* protectedData = nullptr;
  // Seconds (time() in the program); the deep scan's elapsed time and
  // automatic-save interval count on it.
  std::function<double()> now = DefaultClock;
  // The body of UiAutoSaveSession on the user-interface thread. Empty: the
  // program's automatic save to the partition's file in the data folder.
  std::function<void(MainFrameState&)> autoSave;
  // The profile's "ExcludeList" ("Preferences"), none when absent.
  std::function<std::optional<std::u16string>()> excludeListSetting;
  // The quick scan's pause before its finish notice, so that the last
  // walk notices are shown first.
  std::chrono::milliseconds quickScanFinishPause{500};
  // The FAT32 catalog rebuild of a new deep scan; off only to measure its
  // cost.
  bool fat32Rebuild = true;
  // The headless driver's stop: once the deep scan has read this many
  // bytes (over all its sessions) it asks for a stop as the user would.
  std::optional<uint64_t> stopAfterBytes;
  std::FILE* log = stderr;
  // Set by the protected-data scan when the service's list of deleted files
  // it read is not the whole list (why, in a line); empty when it was whole.
  // Written by the worker, read after it ended.
  std::string protectedDataProblem;

  static double DefaultClock();
};

}  // namespace qx
