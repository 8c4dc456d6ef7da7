// A headless main window for the scan-worker tests: the engine state that
// records what the window would show (modes, status lines at each refresh,
// message boxes, tray notices, listed batches), the queued bridge pumped by
// the test thread while a worker runs on its own, a counting sleep
// inhibitor, and a disk list with attached images. Another window is the
// process's main window meanwhile, so a worker that reached for it is seen.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scancontrol/scan/keep_awake.h"
#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/scan/scan_session.h"
#include "session/main_frame_state.h"
#include "session/ui_bridge.h"
#include "storage/disks/drive_route.h"
#include "tests/support/support.h"

namespace qx::test {

// A 64 MiB FAT32 volume (fat32.img in `folder`) with two live files and two
// deleted ones (long names, which a deleted entry keeps whole); cached as
// "scan-fat32-deletions".
FixtureStatus MakeFat32WithDeletions(const std::string& folder);

class CountingInhibitor final : public SleepInhibitor {
 public:
  bool Acquire() override {
    ++acquired;
    return true;
  }
  void Release() override { ++released; }
  int acquired = 0;
  int released = 0;
};

// Events are written on the test (user-interface) thread only.
class RecordingFrame : public MainFrameState {
 public:
  RecordingFrame() { SetView(&view_); }
  ~RecordingFrame() override { SetView(nullptr); }

  // "mode 2", "status Getting ready...", "message No files: ...", "tray
  // Quick Scan finished", "files 3", "clear", "drive list", "save", and a
  // progress dialog's "dialog text Searching..." and "dialog pos 40".
  std::vector<std::string> events;
  // Positions at the refreshes that showed deep-scan progress.
  std::vector<uint64_t> progressShown;
  std::vector<size_t> batchSizes;
  // Called as the results view is cleared (a session ends), before the
  // result goes.
  std::function<void()> beforeClear;
  // Called with every event as it is recorded (on the user-interface
  // thread, from inside the callback that showed it).
  std::function<void(const std::string&)> onEvent;
  void Record(const std::string& event) {
    events.push_back(event);
    if (onEvent) onEvent(event);
  }

  // Whether `event` was recorded.
  bool Saw(const std::string& event) const;
  // The recorded events that begin with one of `prefixes`, in order.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) const;

 private:
  class RecordingView final : public HeadlessView {
   public:
    explicit RecordingView(RecordingFrame& frame) : HeadlessView(frame), frame_(frame) {}
    // A new mode shows as "mode N" at the refresh that shows it.
    void Refresh() override;
    void ShowMessageNotice(const std::u16string& title, const std::u16string& text) override;
    void ShowTrayNotice(const std::u16string& title, const std::u16string& text) override;
    void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) override;
    void ClearResultsView() override {
      frame_.Record("clear");
      if (frame_.beforeClear) frame_.beforeClear();
    }
    void RefreshDriveList() override { frame_.Record("drive list"); }
    // The headless dialog's run, whose messages are recorded as "dialog
    // text T" and "dialog pos N" as the dialog shows them.
    int RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context) override;

   private:
    RecordingFrame& frame_;
    std::string lastStatus_;
    int lastMode_ = kModeNoDrive;
  };

  RecordingView view_{*this};
};

// The window's side of the disk list: a disk that goes away ends the scan
// of it (OnScannedDiskRemoved), as the window does; nothing else is shown.
class FrameDriveEvents final : public DriveListEvents {
 public:
  explicit FrameDriveEvents(MainFrameState& frame) : frame_(frame) {}
  void OnScannedDiskRemoved(CPart* part) override;
  void OnDiskRemoved(CDisk*) override {}
  void OnDiskImageAttached(CDisk*) override {}
  void RefreshDriveList() override {}
  void UpdateDiskFilterNotice() override {}

 private:
  MainFrameState& frame_;
};

class ScanHarness {
 public:
  ScanHarness();
  ~ScanHarness();

  // Attaches `image`; the whole disk when `partition` is 0, else the
  // partition of that number (from 1). Null when it is missing.
  CPart* Attach(const std::string& image, size_t partition = 0);
  // Selects `partition` as the window does.
  void Select(CPart& partition);
  // Starts a scan as the window's command does (`start`, on this thread,
  // answers whether it started) and waits for the session's worker, pumping
  // the bridge; then handles what the end of the worker asked for.
  void Run(const std::function<bool()>& start);
  // Runs `work` as the worker of a new session that goes on with the
  // current result, or with `fresh` when there is none, and waits for it.
  void RunInSession(ScanWork work, std::unique_ptr<CScannerRezult> fresh = nullptr);
  // Runs `work` on a thread of its own (a progress dialog's worker),
  // pumping the bridge until it ends.
  void RunThread(const std::function<void()>& work);

  RecordingFrame frame;
  QueuedUiBridge bridge{frame};
  // The process's main window (TheMainFrame) is another one: a worker works
  // for the window of its session and never reaches for the global. This
  // one has its own bridge, which must stay empty, and a selected partition
  // of one byte, which would bound every file a walk reports.
  MainFrameState elsewhere;
  QueuedUiBridge elsewhereBridge{elsewhere};
  CountingInhibitor inhibitor;
  KeepAwake keepAwake{inhibitor};
  ScanEnvironment env{frame, keepAwake};
  FrameDriveEvents driveEvents{frame};
  CDriveRoute drives;
  int autoSaves = 0;
  std::string log;  // what the workers logged

 private:
  std::FILE* logFile_ = nullptr;
  char* logBuffer_ = nullptr;
  size_t logSize_ = 0;
};

}  // namespace qx::test
