// The quick scan on a worker thread as the program runs it: found files
// travel to the user-interface thread in batches through the bridge the walk
// was handed (never the process's main window's) and end up in the scan
// result exactly once, and StopQuickScan stops a running walk and returns
// only when it has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "session/main_frame_state.h"
#include "session/ui_bridge.h"
#include "session/walk_state.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/model/scanner_rezult.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

constexpr int kFiles = 600;

FixtureStatus ManyFilesImage(std::string& image) {
  std::string folder;
  FixtureStatus status = CachedFixture(
      "walk-bridge",
      [](const std::string& into) {
        std::vector<ImageFile> files;
        for (int i = 0; i < kFiles; ++i)
          files.push_back(
              {"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin", RandomBytes(100, i)});
        return MakeExt4Image(into + "/many.img", {16 * 1024 * 1024, 1024, "many"}, files);
      },
      folder);
  image = folder + "/many.img";
  return status;
}

// The main window as the scan sees it: engine state, a bridge pumped by this
// thread, a selected partition and a current result. The walk is handed the
// window's bridge (Walks); the process's main window is another one, with a
// bridge of its own and a selected partition of one byte, which bounds
// nothing here: a walk that reached for it would post there, or report no
// file at all.
struct Window {
  MainFrameState frame;
  QueuedUiBridge queue{frame};
  UiBridge* bridge;
  CScannerRezult* result = nullptr;
  MainFrameState other;
  QueuedUiBridge otherQueue{other};

  explicit Window(UiBridge* through = nullptr) : bridge(through ? through : &queue) {
    frame.SetBridge(bridge);
    frame.SelectPartition(reinterpret_cast<CPart*>(0x1), u"Many", 0, nullptr);
    auto owned = std::make_unique<CScannerRezult>();
    result = owned.get();
    frame.SetCurrentResult(std::move(owned));
    other.SetBridge(&otherQueue);
    other.SelectPartition(reinterpret_cast<CPart*>(0x2), u"Other", 1, nullptr);
    SetTheMainFrame(&other);
  }
  ~Window() {
    SetTheMainFrame(nullptr);
    EXPECT_EQ(otherQueue.Pending(), 0u) << "the walk posted to a window it was not handed";
    other.SelectPartition(nullptr, {}, 0, nullptr);
    other.SetBridge(nullptr);
    frame.SelectPartition(nullptr, {}, 0, nullptr);
  }
  WalkReporting Walks() const { return {bridge, 0}; }
};

TEST(WalkThroughTheBridge, EveryFileReachesTheResultOnceInBatches) {
  std::string image;
  QX_REQUIRE_FIXTURE(ManyFilesImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  fs.unmounted = 1;
  Window window;
  WalkStopRequested() = 0;

  std::atomic<bool> done{false};
  std::atomic<bool> allShown{false};
  size_t returnedToWalk = 0;
  std::unique_ptr<WalkBatch> rest;
  std::thread worker([&] {
    rest = fs.QuickScan(window.Walks());
    done = true;
    // The blocks of the batches the user-interface thread emptied are back
    // with the walk's thread, which allocated them.
    while (!allShown.load()) std::this_thread::sleep_for(1ms);
    returnedToWalk = ThisThreadsBatchReturnList<std::unique_ptr<CAbstractFile>>()->Waiting();
  });
  EXPECT_TRUE(window.queue.PumpUntil([&] { return done.load(); }, 60s));
  window.queue.Pump();
  allShown = true;
  worker.join();
  EXPECT_GT(returnedToWalk, 0u) << "the user-interface thread kept or freed the walk's batches";
  // Batches go out when the count reaches a multiple of 20 past 200, and the
  // file that reached it starts the next batch: the 600th stays behind.
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 1u);
  EXPECT_EQ(window.frame.listedFileCount, static_cast<size_t>(kFiles - 1));
  UiAppendFoundBatch(std::move(rest))(window.frame);

  EXPECT_EQ(window.result->files.size(), static_cast<size_t>(kFiles));
  std::set<std::string> paths;
  for (const auto& file : window.result->files) paths.insert(PathOf(*file));
  EXPECT_EQ(paths.size(), static_cast<size_t>(kFiles)) << "a file arrived twice";
  EXPECT_EQ(window.frame.statusText, u"Quick scan: Many, 600 file chunks scanned");
  EXPECT_EQ(fs.foundCount.load(), kFiles);
  EXPECT_EQ(WalkRunning().load(), 0);
}

// Holds the walk inside its first post until a stop has been requested, so
// the stop always meets a running walk.
class StopGate final : public UiBridge {
 public:
  explicit StopGate(QueuedUiBridge& inner) : inner_(inner) {}
  bool Post(UiCallback callback) override {
    bool posted = inner_.Post(std::move(callback));
    if (!firstPost_.exchange(true)) {
      auto until = std::chrono::steady_clock::now() + 30s;
      while (!WalkStopRequested().load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    }
    return posted;
  }
  bool Send(UiCallback callback) override { return inner_.Send(std::move(callback)); }
  size_t Pump() override { return inner_.Pump(); }
  void WaitForWork(std::chrono::milliseconds timeout) override { inner_.WaitForWork(timeout); }
  bool FirstPostSeen() const { return firstPost_.load(); }

 private:
  QueuedUiBridge& inner_;
  std::atomic<bool> firstPost_{false};
};

TEST(WalkThroughTheBridge, StopQuickScanStopsARunningWalkAndWaitsForIt) {
  std::string image;
  QX_REQUIRE_FIXTURE(ManyFilesImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  fs.unmounted = 1;
  MainFrameState placeholder;
  QueuedUiBridge queue(placeholder);
  StopGate gate(queue);
  Window window(&gate);
  WalkStopRequested() = 0;

  std::atomic<bool> done{false};
  std::unique_ptr<WalkBatch> rest;
  std::thread worker([&] {
    rest = fs.QuickScan(window.Walks());
    done = true;
  });
  while (!gate.FirstPostSeen()) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(WalkRunning().load(), 1);
  StopQuickScan(&window.frame);
  // It returns only once the walk has ended.
  EXPECT_EQ(WalkRunning().load(), 0);
  worker.join();
  EXPECT_TRUE(done.load());
  ASSERT_TRUE(rest);
  EXPECT_LT(fs.foundCount.load(), kFiles / 10) << "the walk went on after the stop";
  EXPECT_EQ(WalkStopRequested().load(), 1) << "the request stays until the next scan clears it";
  WalkStopRequested() = 0;
}

}  // namespace
}  // namespace qx::test
