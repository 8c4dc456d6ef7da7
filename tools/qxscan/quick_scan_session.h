// The quick scan as the driver's commands run it (`quick`, `recover`): the
// source options, opening an image or device read-only with the file system
// at an offset or in a numbered partition, and a headless main window whose
// current result receives the found files.
#pragma once

#include <tsk/libtsk.h>

#include <memory>
#include <string>
#include <vector>

#include "scancontrol/scan/keep_awake.h"
#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/scan/scan_session.h"
#include "session/main_frame_state.h"
#include "session/ui_bridge.h"
#include "storage/disks/drive_route.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/scanner_rezult.h"

namespace qxscan {

struct ScanSource {
  std::string image;
  uint64_t offset = 0;
  bool offsetGiven = false;
  uint64_t partNumber = 0;  // from 1; 0: use the offset
  uint64_t sectorSize = 0;  // 0: the device's own
  bool verbose = false;     // the walk's per-entry trace on stderr
};

// Takes the source option at args[i] (--offset, --part, --disk,
// --sector-size, --verbose, or the image as a bare argument), moving i past its value.
// 1 when taken, 0 when args[i] is no source option, -1 after a usage error
// (already printed).
int TakeSourceOption(const std::vector<std::string>& args, size_t& i, ScanSource& source);

class QuickScanSession {
 public:
  // Opens the source; null after an error (already printed).
  static std::unique_ptr<QuickScanSession> Open(const ScanSource& source);
  ~QuickScanSession();
  QuickScanSession(const QuickScanSession&) = delete;
  QuickScanSession& operator=(const QuickScanSession&) = delete;

  // Runs the quick scan into Result(); with `all` existing files are kept
  // as on an unmounted partition. The walk runs as the worker of a scan
  // session, as in the window, while this thread pumps the bridge.
  void Run(bool all);

  // Selects the scanned partition as the program's disk list has it in the
  // session's window state, as the user would have in the window, so that
  // a save of the result is the window's (its disk sample included). False
  // when the source could not be listed so.
  bool SelectAsTheWindow();

  qx::CScannerRezult& Result() { return *frame_.CurrentResult(); }
  qx::CAbstractFileSystem& FileSystem() { return *fs_; }
  qx::MainFrameState& Frame() { return frame_; }

 private:
  QuickScanSession();
  void Walk(qx::ScanJob& job, bool all);

  // The source as the program lists it (declared before the window state,
  // which may hold its partition, so it is destroyed after it).
  qx::CDriveRoute disks_;
  qx::CPart* partition_ = nullptr;
  TSK_IMG_INFO* image_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t fsBytes_ = 0;  // the file system's own size, the walk's bound
  std::unique_ptr<qx::CAbstractFileSystem> fs_;
  qx::MainFrameState frame_;
  std::unique_ptr<qx::QueuedUiBridge> bridge_;
  std::unique_ptr<qx::SleepInhibitor> inhibitor_;
  qx::KeepAwake keepAwake_;
  qx::ScanEnvironment env_;
};

}  // namespace qxscan
