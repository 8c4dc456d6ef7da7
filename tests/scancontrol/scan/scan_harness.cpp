/*
 * Runs scan workers against a window that turns what it would show into event strings. A test
 * attaches an image, selects a partition, which empties the events, and starts the work; the
 * worker has its own thread while the calling thread pumps the bridge. The view and the progress
 * dialog record through the frame, and the test reads the events once the run has ended, when the
 * log has been copied as well. The session must end before the bridge and the log stream close,
 * since its worker may use both.
 */
#include "tests/scancontrol/scan/scan_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/text/text_codec.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_worker_thread.h"
#include "scancontrol/session/disk_removal.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"

namespace qx::test {

// A 64 MiB FAT32 volume with two live files and two deleted ones (long
// names, which a deleted entry keeps whole).
FixtureStatus MakeFat32WithDeletions(const std::string& folder) {
  const std::string image = folder + "/fat32.img";
  FatOptions options;
  options.sizeBytes = 64 * 1024 * 1024;
  // DeleteFatFiles works on the finished image, so the names it is given below must match the ones
  // written here.
  FixtureStatus made = MakeFatImage(image, options,
                                    {{"KEEP.TXT", RandomBytes(3000, 1)},
                                     {"DOCS/KEEP2.BIN", RandomBytes(9000, 2)},
                                     {"gone file.txt", RandomBytes(5000, 3)},
                                     {"DOCS/second gone.bin", RandomBytes(12000, 4)}});
  if (!made.ok()) return made;
  return DeleteFatFiles(image, {"gone file.txt", "DOCS/second gone.bin"});
}

// The qx:: is needed: the bare name would find this member and call it again.
void FrameDriveEvents::OnScannedDiskRemoved(CPart* part) { qx::OnScannedDiskRemoved(frame_, part); }

void RecordingFrame::RecordingView::Refresh() {
  // Compared with the mode of the previous refresh, so many refreshes in one mode give one event.
  if (frame_.Mode() != lastMode_) frame_.Record("mode " + std::to_string(frame_.Mode()));
  lastMode_ = frame_.Mode();
  const std::string status = Utf16ToUtf8(frame_.statusText);
  // The free-space map's percentages depend on timing: left out.
  const bool mapProgress = status.rfind("Building freespace map", 0) == 0;
  if (status != lastStatus_ && !status.empty() && !mapProgress) frame_.Record("status " + status);
  // Kept even for a text that was not recorded. A status that returns after an empty one is
  // therefore recorded again.
  lastStatus_ = status;
  if (!frame_.secondStatusText.empty()) frame_.progressShown.push_back(frame_.progressPos.load());
}

void RecordingFrame::RecordingView::ShowMessageNotice(const std::u16string& title,
                                                      const std::u16string& text) {
  frame_.Record("message " + Utf16ToUtf8(title) + ": " + Utf16ToUtf8(text));
}

void RecordingFrame::RecordingView::ShowTrayNotice(const std::u16string& title, const std::u16string&) {
  frame_.Record("tray " + Utf16ToUtf8(title));
}

void RecordingFrame::RecordingView::AddFoundFilesToList(const std::vector<CAbstractFile*>& files) {
  // The count goes to batchSizes and not into the event, which lets Only fold several batches into
  // one entry.
  frame_.Record("files");
  frame_.batchSizes.push_back(files.size());
  HeadlessView::AddFoundFilesToList(files);
}

namespace {

// What a progress dialog shows, as events of the frame (on the
// user-interface thread: the context delivers through the bridge).
class RecordingDialog final : public ProgressSink {
 public:
  explicit RecordingDialog(RecordingFrame& frame) : frame_(frame) {}
  void SetPos(int percent) override { frame_.Record("dialog pos " + std::to_string(percent)); }
  void SetText(const std::u16string& text) override { frame_.Record("dialog text " + Utf16ToUtf8(text)); }
  void EnableCancel() override {}
  void DisableCancel() override {}
  void Marquee() override {}

 private:
  RecordingFrame& frame_;
};

}  // namespace

int RecordingFrame::RecordingView::RunProgressDialog(const std::u16string&, bool, UPWorkerContext& context) {
  RecordingDialog dialog(frame_);
  // The dialog and the delivery are in place before the thread starts, so the worker's first
  // message already has a receiver.
  context.dialog.store(&dialog);
  context.DeliverThrough(frame_.Bridge());
  std::atomic<bool> finished{false};
  int answer = UPWorkerNotStarted;
  std::thread worker([&] {
    answer = RunUPWorker(context);
    finished = true;
  });
  // Waiting here without pumping would block a worker that needs this thread to handle a message.
  // `answer` is read only after the join, so it needs no lock.
  frame_.WaitProcessingEvents([&] { return finished.load(); });
  worker.join();
  // Delivers what the worker posted just before it ended. Only then may delivery stop and the
  // pointer be cleared, as the dialog dies with this call.
  frame_.PumpPendingMessage();
  context.StopDelivery();
  context.dialog.store(nullptr);
  return answer;
}

bool RecordingFrame::Saw(const std::string& event) const {
  for (const std::string& seen : events)
    if (seen == event) return true;
  return false;
}

// An event is kept once even if two prefixes fit it. Neighbours are judged among the kept events:
// "files", "mode 2", "files" asked for "files" gives a single entry.
std::vector<std::string> RecordingFrame::Only(const std::vector<std::string>& prefixes) const {
  std::vector<std::string> kept;
  for (const std::string& event : events)
    for (const std::string& prefix : prefixes)
      if (event.rfind(prefix, 0) == 0) {
        // Repeated batches and refreshes of one kind count once in a row.
        if (kept.empty() || kept.back() != event) kept.push_back(event);
        break;
      }
  return kept;
}

ScanHarness::ScanHarness()
    : drives(DriveRouteEnvironment{nullptr, nullptr, "/proc/self/mountinfo", &driveEvents, &bridge}) {
  frame.SetBridge(&bridge);
  elsewhere.SetBridge(&elsewhereBridge);
  // The address is no real partition and must not be dereferenced. The destructor takes it out
  // again.
  elsewhere.SelectPartition(reinterpret_cast<CPart*>(0x1), u"Elsewhere", 1, nullptr);
  SetTheMainFrame(&elsewhere);
  env.quickScanFinishPause = std::chrono::milliseconds(0);
  // Writes no file: it counts the call, records "save" and marks the result as saved. The cast
  // holds because `env` was built with `frame`, a RecordingFrame.
  env.autoSave = [this](MainFrameState& f) {
    ++autoSaves;
    static_cast<RecordingFrame&>(f).events.push_back("save");
    if (CScannerRezult* result = f.CurrentResult()) result->saved = 1;
  };
  env.excludeListSetting = [] { return std::optional<std::u16string>(u""); };
  // The buffer and its size are valid only after a flush or a close, and the buffer may move as it
  // grows, so each reader flushes first.
  logFile_ = open_memstream(&logBuffer_, &logSize_);
  env.log = logFile_;
}

ScanHarness::~ScanHarness() {
  // The session (its worker joined, then its result) before the disks.
  frame.EndSession();
  frame.SetBridge(nullptr);
  bridge.Close();
  SetTheMainFrame(nullptr);
  // Checked while the other window still has its bridge and its selection.
  EXPECT_EQ(elsewhereBridge.Pending(), 0u) << "a worker posted to the process's main window";
  EXPECT_EQ(elsewhere.progressTotal.load(), 0u);
  elsewhere.SelectPartition(nullptr, {}, 0, nullptr);
  elsewhere.SetBridge(nullptr);
  if (logFile_) std::fclose(logFile_);
  // The stream writes into this buffer until it is closed, so it is freed last.
  std::free(logBuffer_);
}

CPart* ScanHarness::Attach(const std::string& image, size_t partition) {
  if (!drives.AddDiskImage(image)) return nullptr;
  // The disk just added is the last in the list. The list owns it, so the pointer returned is not
  // the caller's to delete.
  CDisk& disk = *drives.allDisks.back();
  if (partition == 0) return disk.wholeDisk.get();
  const std::vector<CPart*> parts = disk.Partitions();
  return partition <= parts.size() ? parts[partition - 1] : nullptr;
}

void ScanHarness::Select(CPart& partition) {
  SelectScanPartition(frame, partition);
  frame.SetUiMode(kModeProtection);
  // Cleared last, so that the events of the selection itself do not mix with those of the scan.
  frame.events.clear();
}

void ScanHarness::Run(const std::function<bool()>& start) {
  const bool started = start();
  EXPECT_TRUE(started) << "the scan did not start";
  // Without a start there is no worker to wait for, but the log is still copied to help explain
  // the failure.
  if (started) WaitForScan(frame);
  std::fflush(logFile_);
  // Holds everything logged since the harness was made, not just this run.
  log.assign(logBuffer_ ? logBuffer_ : "", logSize_);
}

void ScanHarness::RunInSession(ScanWork work, std::unique_ptr<CScannerRezult> fresh) {
  // The lambda moves its captures away, so it can be called only once, as Run does.
  Run([&] { return ContinueInScanSession(env, std::move(work), std::move(fresh)); });
}

// Opens no session and leaves the current result alone; only the bridge is shared.
void ScanHarness::RunThread(const std::function<void()>& work) {
  ScanWorkerThread worker;
  worker.Start(work, &bridge);
  worker.WaitAndJoin(frame);
  std::fflush(logFile_);
  log.assign(logBuffer_ ? logBuffer_ : "", logSize_);
}

}  // namespace qx::test
