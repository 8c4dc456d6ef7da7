// The scan session owns its worker, its result and a generation: the cases
// where a callback used to outlive what it touches. A batch queued before
// the session ended never reaches the next result; a deep scan stopped in
// its set-up leaves no scanner pointing at its stack; a stop during the
// automatic save does not let the worker go on while the save writes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "deepscan/deep_scanner.h"
#include "platform/thread/background_priority.h"
#include "platform/text/text_codec.h"
#include "scancontrol/results/recording_results_tree.h"
#include "scancontrol/results/results_model.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/scan/worker_support.h"
#include "scancontrol/session/disk_removal.h"
#include "scancontrol/session/save_session.h"
#include "storage/disks/part.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/thread_priority.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// A window whose waits do not handle the bridge's queue (its event loop
// comes round to it later), over a real results list: a batch still queued
// when a session ends is handled only by a later pump.
class LaterPumpFrame final : public MainFrameState {
 public:
  LaterPumpFrame() : results(*this, tree) { SetView(&view_); }
  ~LaterPumpFrame() override {
    EndSession();
    SetView(nullptr);
  }

  RecordingResultsTree tree;
  ResultsModel results;

 private:
  class View final : public HeadlessView {
   public:
    View(LaterPumpFrame& frame) : HeadlessView(frame), frame_(frame) {}
    void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) override {
      frame_.results.AddFoundFilesToList(files);
    }
    void ClearResultsView() override { frame_.results.Clear(); }
    void WaitProcessingEvents(const std::function<bool()>& finished) override {
      while (!finished()) std::this_thread::sleep_for(2ms);
    }
    void PumpPendingMessage() override {}

   private:
    LaterPumpFrame& frame_;
  };
  View view_{*this};
};

std::unique_ptr<CAbstractFile> FoundFile(const std::u16string& path) {
  auto file = std::make_unique<CAbstractFile>();
  file->SetPath(path);
  file->size = 100;
  return file;
}

TEST(ScanSessionFaults, ABatchQueuedBeforeTheEndIsDroppedAfterANewResultCame) {
  LaterPumpFrame frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  CPart partition;
  frame.SelectPartition(&partition, u"Test", 0, nullptr);
  frame.SetUiMode(kModeResults);
  CountingInhibitor inhibitor;
  KeepAwake keepAwake(inhibitor);
  ScanEnvironment env(frame, keepAwake);

  // The worker finds two files and posts them; nobody pumps yet.
  ASSERT_TRUE(StartScanSession(env, std::make_unique<CScannerRezult>(), [](ScanJob& job) {
    FileArray found;
    found.push_back(FoundFile(u"\\old\\a.txt"));
    found.push_back(FoundFile(u"\\old\\b.txt"));
    AppendAndPostFiles(job.frame, *job.result, std::move(found));
  }));
  WaitForScan(frame);
  ASSERT_GE(bridge.Pending(), 1u);  // the batch (and the wake-up of the ended worker)

  // A load ends the session (the worker is joined, the result freed) and
  // installs the loaded result; then the window's loop handles the queue.
  auto loaded = std::make_unique<CScannerRezult>();
  loaded->AppendFile(FoundFile(u"\\new\\c.txt"));
  ASSERT_TRUE(frame.SetCurrentResult(std::move(loaded)));
  bridge.Pump();

  EXPECT_EQ(frame.staleNoticesDropped.load(), 1u);
  EXPECT_EQ(frame.results.ListedFileCount(), 0u) << "a batch of the old result reached the new one";
  frame.results.AddFoundFilesToList(std::nullopt);
  EXPECT_EQ(frame.results.ListedFileCount(), 1u);
  frame.SetBridge(nullptr);
}

class SessionWorkerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(CachedFixture("scan-fat32-deletions", MakeFat32WithDeletions, folder_));
  }
  std::string folder_;
};

TEST_F(SessionWorkerFaults, ADeepScanStoppedRightAfterItsSetUpLeavesNoScannerOnItsVolume) {
  ScanHarness h;
  CPart* part = h.Attach(folder_ + "/fat32.img", 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  // The stop arrives while the worker sets the scan up (it reads the
  // exclusion list first).
  h.env.excludeListSetting = [&] {
    h.frame.stopRequested = 1;
    return std::optional<std::u16string>(u"");
  };
  bool sawScanner = false;
  const VolumeReader* volumeAtEnd = reinterpret_cast<const VolumeReader*>(1);
  h.frame.beforeClear = [&] {
    CScannerRezult* result = h.frame.CurrentResult();
    if (!result || !result->GetDeepScanner()) return;
    sawScanner = true;
    volumeAtEnd = static_cast<CDeepScanner*>(result->GetDeepScanner())->volume;
  };
  h.Run([&] { return StartDeepScan(h.env, /*newScan=*/true); });
  ASSERT_TRUE(sawScanner) << "the session ended without the set-up's scanner";
  EXPECT_EQ(volumeAtEnd, nullptr) << "the scanner still points at the worker's volume";
  EXPECT_EQ(h.frame.CurrentResult(), nullptr);
  EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
}

TEST_F(SessionWorkerFaults, AStopDuringTheAutomaticSaveHoldsTheWorkerUntilTheSaveEnded) {
  constexpr size_t kFiles = 20000;  // saved behind the progress dialog
  ScanHarness h;
  CPart* part = h.Attach(folder_ + "/fat32.img", 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  TempDir dir;
  const std::string path = dir.File("auto.qxwscan");

  // The sequence's result with its files and a small area, as the
  // all-methods sequence hands it to the deep scan.
  std::unique_ptr<CScannerRezult> result = NewScanResult(*part, ScanKindAllMethods, 0);
  FileArray files;
  for (size_t i = 0; i < kFiles; ++i)
    files.push_back(FoundFile(u"\\quick\\f" + AsciiToUtf16(std::to_string(i))));
  result->AppendFiles(std::move(files));
  result->area = std::make_unique<CAbstractFilePlace>();
  result->area->extents = {{0, 4096}};
  CScannerRezult* scanned = result.get();

  // Every reading of the clock is 2000 s later: the first chunk boundary
  // saves.
  // Read by the worker and by the progress notices on this thread.
  std::atomic<int64_t> clock{0};
  h.env.now = [&clock] { return static_cast<double>(clock += 2000); };
  std::atomic<int> saves{0};
  bool workerWentOn = false;
  bool scannerOnVolume = false;
  h.env.autoSave = [&](MainFrameState& frame) {
    if (saves++ > 0) return;
    // The disk goes away while the save's dialog handles events.
    h.bridge.Post([part](MainFrameState& f) { OnScannedDiskRemoved(f, part); });
    EXPECT_TRUE(AutoSaveSession(frame, path));
    EXPECT_TRUE(frame.stopRequested.load());
    // The worker polls its send every 20 ms: give it time to go on.
    std::this_thread::sleep_for(300ms);
    workerWentOn = scanned->scanning.load() == 0;
    auto* scanner = static_cast<CDeepScanner*>(scanned->GetDeepScanner());
    scannerOnVolume = scanner && scanner->volume != nullptr;
  };
  h.RunInSession([](ScanJob& job) { DeepScanThread(job, /*newScan=*/true); }, std::move(result));

  EXPECT_EQ(saves.load(), 1);
  EXPECT_FALSE(workerWentOn) << "the worker went on while its save was still being written";
  EXPECT_TRUE(scannerOnVolume);
  // The disk removal then ran to its end: the session is over, the user told.
  EXPECT_EQ(h.frame.CurrentResult(), nullptr);
  EXPECT_EQ(h.frame.Mode(), kModeNoDrive);
  SavedScanLoad load = LoadSavedScan(path);
  ASSERT_NE(load.result, nullptr) << load.error;
  EXPECT_EQ(load.result->FileCount(), kFiles);
  EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
}

using test::MayRaiseNiceValue;
using test::ThisThreadPriority;
using WorkerPriority = test::ThreadPriority;

// A session's worker gives way to the window while it scans, also while the
// window merely waits for it to finish; once the window has asked it to
// stop and waits for its end, it runs at the priority it was started with
// (the nice value where the process may raise one), so that a busy machine
// does not keep the window waiting behind other programs.
TEST(ScanSessionPriority, AStoppedWorkerTheWindowWaitsForNoLongerGivesWay) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  CPart partition;
  frame.SelectPartition(&partition, u"Test", 0, nullptr);
  frame.SetUiMode(kModeResults);
  CountingInhibitor inhibitor;
  KeepAwake keepAwake(inhibitor);
  ScanEnvironment env(frame, keepAwake);
  const WorkerPriority window = ThisThreadPriority();
  ASSERT_EQ(window.policy, SCHED_OTHER);
  const int background = std::min(window.nice + kBackgroundNiceIncrement, 19);

  // Waited for without a stop: the sent notice runs inside the wait, and
  // the worker still gives way afterwards.
  WorkerPriority waited;
  ASSERT_TRUE(StartScanSession(env, std::make_unique<CScannerRezult>(), [&](ScanJob& job) {
    EXPECT_TRUE(SendNotice(job.frame, [](MainFrameState&) {}));
    waited = ThisThreadPriority();
  }));
  WaitForScan(frame);
  EXPECT_EQ(waited.policy, SCHED_BATCH);
  EXPECT_EQ(waited.nice, background);

  // Stopped: raised as the window starts waiting for its end.
  std::atomic<bool> working{false};
  WorkerPriority scanning, stopped;
  ASSERT_TRUE(StartScanSession(env, std::make_unique<CScannerRezult>(), [&](ScanJob& job) {
    scanning = ThisThreadPriority();
    working = true;
    while (!job.StopRequested()) std::this_thread::sleep_for(1ms);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         sched_getscheduler(0) != SCHED_OTHER && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
    stopped = ThisThreadPriority();
  }));
  while (!working) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(frame.StopWorkersAndWait());
  EXPECT_EQ(scanning.policy, SCHED_BATCH);
  EXPECT_EQ(scanning.nice, background);
  EXPECT_EQ(stopped.policy, SCHED_OTHER);
  EXPECT_EQ(stopped.nice, MayRaiseNiceValue() ? window.nice : background);
  frame.EndSession();
  EXPECT_EQ(ThisThreadPriority().policy, window.policy);
  EXPECT_EQ(ThisThreadPriority().nice, window.nice);
  frame.SetBridge(nullptr);
}

}  // namespace
}  // namespace qx::test
