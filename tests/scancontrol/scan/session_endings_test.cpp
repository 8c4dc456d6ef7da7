// Every scan worker, ended in every phase of its work in every way the
// window ends a session: the worker is joined within a bound, the result is
// freed once (AddressSanitizer watches), no notice of the ended session runs
// afterwards, and the keep-awake holds balance. A recovery's dialog worker,
// ended every way, keeps its session until it was joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "scancontrol/recovery/recover_thread.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/session/disk_removal.h"
#include "scancontrol/session/save_session.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// A picture the deep scan carves: start of image, an application segment, a
// start of scan, `size` bytes in all with no marker in the coded data, end
// of image.
std::string CarvablePicture(size_t size, uint64_t seed) {
  std::string picture = "\xFF\xD8\xFF\xE0" + std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  picture += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  std::string coded = RandomBytes(size - picture.size() - 2, seed);
  for (char& c : coded)
    if (c == '\xFF') c = '\x7F';
  return picture + coded + "\xFF\xD9";
}

// The quick scan's deleted files, and deleted pictures over several of the
// deep scan's chunks, so that each worker has a first batch, later batches
// and something to save.
FixtureStatus MakeFat32WithCarvableDeletions(const std::string& folder) {
  const std::string image = folder + "/fat32.img";
  FatOptions options;
  options.sizeBytes = 64 * 1024 * 1024;
  std::vector<ImageFile> files = {{"KEEP.TXT", RandomBytes(3000, 1)},
                                  {"gone file.txt", RandomBytes(5000, 3)}};
  std::vector<std::string> deleted = {"gone file.txt"};
  for (int n = 0; n < 8; ++n) {
    const std::string name = "DCIM/PHOTO" + std::to_string(n) + ".JPG";
    files.push_back({name, CarvablePicture(48000 + 1000 * n, 10 + n)});
    deleted.push_back(name);
  }
  FixtureStatus made = MakeFatImage(image, options, files);
  if (!made.ok()) return made;
  return DeleteFatFiles(image, deleted);
}

enum class Worker { kQuick, kDeep, kAllMethods };
enum class Phase { kSetUp, kFirstBatch, kMidScan, kSaving, kFinalNotices };
enum class Ending { kStop, kLoad, kDiskRemoval, kClose };

const char* Name(Worker w) {
  return w == Worker::kQuick ? "quick" : w == Worker::kDeep ? "deep" : "all methods";
}
const char* Name(Phase p) {
  return p == Phase::kSetUp        ? "set-up"
         : p == Phase::kFirstBatch ? "first batch"
         : p == Phase::kMidScan    ? "mid-scan"
         : p == Phase::kSaving     ? "saving"
                                   : "final notices";
}
const char* Name(Ending e) {
  return e == Ending::kStop          ? "stop"
         : e == Ending::kLoad        ? "load"
         : e == Ending::kDiskRemoval ? "disk removal"
                                     : "close";
}

// Whether the last of the recorded `events` marks `phase`.
bool Marks(Phase phase, const std::vector<std::string>& events) {
  const std::string& event = events.back();
  switch (phase) {
    case Phase::kSetUp:
      return event.rfind("status ", 0) == 0;
    case Phase::kFirstBatch:
      return event == "files";
    case Phase::kMidScan:
      // The scan goes on after it showed files: a later batch, or a new
      // status line (the deep scan's progress, the next step of a sequence).
      return (event == "files" || event.rfind("status ", 0) == 0) &&
             std::find(events.begin(), events.end() - 1, "files") != events.end() - 1;
    case Phase::kSaving:
      return event == "save";
    case Phase::kFinalNotices:
      return event.rfind("tray ", 0) == 0 || event.rfind("message ", 0) == 0;
  }
  return false;
}

class SessionEndings : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(CachedFixture("scan-fat32-carvable-deletions", MakeFat32WithCarvableDeletions, folder_));
  }
  std::string folder_;
};

TEST_F(SessionEndings, EveryWorkerEndsInEveryPhaseEveryWay) {
  int endedCases = 0;
  for (Worker worker : {Worker::kQuick, Worker::kDeep, Worker::kAllMethods})
    for (Phase phase : {Phase::kSetUp, Phase::kFirstBatch, Phase::kMidScan, Phase::kSaving, Phase::kFinalNotices})
      for (Ending ending : {Ending::kStop, Ending::kLoad, Ending::kDiskRemoval, Ending::kClose}) {
        SCOPED_TRACE(std::string(Name(worker)) + ", " + Name(phase) + ", " + Name(ending));
        ScanHarness h;
        CPart* part = h.Attach(folder_ + "/fat32.img", 1);
        ASSERT_NE(part, nullptr);
        h.Select(*part);
        TempDir dir;
        h.env.autoSave = [&](MainFrameState& f) {
          if (CScannerRezult* result = f.CurrentResult()) result->saved = 1;
          static_cast<RecordingFrame&>(f).Record("save");
        };
        bool ended = false;
        size_t endedAt = 0;
        h.frame.onEvent = [&](const std::string&) {
          if (ended || !Marks(phase, h.frame.events)) return;
          ended = true;
          endedAt = h.frame.events.size();
          MainFrameState& frame = h.frame;
          switch (ending) {
            case Ending::kStop:
              frame.stopRequested = 1;
              break;
            case Ending::kLoad:
              // A load ends the session first; then a loaded result comes.
              frame.EndSession();
              if (!frame.Session()) frame.SetCurrentResult(std::make_unique<CScannerRezult>());
              break;
            case Ending::kDiskRemoval:
              OnScannedDiskRemoved(frame, part);
              break;
            case Ending::kClose:
              SaveBeforeEndingSession(frame, dir.File("close.qxwscan"));
              frame.EndSession();
              break;
          }
        };
        const auto start = std::chrono::steady_clock::now();
        h.Run([&] {
          switch (worker) {
            case Worker::kQuick:
              return StartQuickScan(h.env);
            case Worker::kDeep:
              return StartDeepScan(h.env, true);
            case Worker::kAllMethods:
              return StartAllMethods(h.env);
          }
          return false;
        });
        // What the ending deferred runs now.
        h.frame.PumpPendingMessage();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_FALSE(ScanWorking(h.frame));
        EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
        // After the ended session's results were cleared, nothing of its
        // worker was shown.
        if (ended && ending != Ending::kStop) {
          size_t lastClear = 0;
          for (size_t i = endedAt; i < h.frame.events.size(); ++i)
            if (h.frame.events[i] == "clear") lastClear = i;
          for (size_t i = lastClear + 1; lastClear && i < h.frame.events.size(); ++i) {
            const std::string& event = h.frame.events[i];
            EXPECT_TRUE(event != "files" && event.rfind("tray ", 0) != 0 && event != "save")
                << "after the end: " << event;
          }
        }
        // The session ends (the result freed once) as the window closes.
        h.frame.EndSession();
        EXPECT_EQ(h.frame.CurrentResult(), nullptr);
        if (ended) ++endedCases;
      }
  // A phase some worker does not have (a standalone quick scan of this small
  // volume shows one batch and saves nothing) lets it run to its end; every
  // other case was ended, the deep scan's in all five phases.
  EXPECT_GE(endedCases, 48) << endedCases;
}

// The ending a recovery test asks for, run on the user-interface thread by
// a notice the dialog's worker posts before it starts copying.
struct RecoveryEnding {
  Ending ending = Ending::kStop;
  CPart* part = nullptr;
  std::string closeSave;
  std::atomic<bool> ran{false};
  // The worker gave up waiting for the ending (a session end that waits for
  // the worker while the worker waits for it would otherwise hang).
  std::atomic<bool> waitedOut{false};
};
RecoveryEnding* recoveryEnding = nullptr;

bool RecoverAfterAnEnding(UPWorkerContext* context) {
  RecoveryEnding& asked = *recoveryEnding;
  context->frame->Bridge()->Post([&asked](MainFrameState& frame) {
    switch (asked.ending) {
      case Ending::kStop:
        frame.stopRequested = 1;
        break;
      case Ending::kLoad:
        frame.EndSession();
        if (!frame.Session()) frame.SetCurrentResult(std::make_unique<CScannerRezult>());
        break;
      case Ending::kDiskRemoval:
        OnScannedDiskRemoved(frame, asked.part);
        break;
      case Ending::kClose:
        SaveBeforeEndingSession(frame, asked.closeSave);
        frame.EndSession();
        break;
    }
    asked.ran = true;
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!asked.ran.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  asked.waitedOut = !asked.ran.load();
  return RecoverThread(context);
}

// A recovery of the session's files, ended every way while its dialog's
// worker copies: the session (its result, the files the worker copies) is
// held until the worker was joined; an ending that cancels the recovery
// leaves no file behind; only then does the session end.
TEST_F(SessionEndings, ARecoveryKeepsItsSessionUntilItsWorkerIsJoined) {
  for (Ending ending : {Ending::kStop, Ending::kLoad, Ending::kDiskRemoval, Ending::kClose}) {
    SCOPED_TRACE(Name(ending));
    ScanHarness h;
    CPart* part = h.Attach(folder_ + "/fat32.img", 1);
    ASSERT_NE(part, nullptr);
    h.Select(*part);
    h.Run([&] { return StartQuickScan(h.env); });
    CScannerRezult* result = h.frame.CurrentResult();
    ASSERT_NE(result, nullptr);
    TempDir dir;
    RecoveryRequest request{result, &part->fileSystem, {}, dir.MakeSubdir("out")};
    for (CAbstractFile* file : result->SnapshotFiles()) {
      if (file->size == 0 || !file->place) continue;
      file->checked = 1;
      request.files.push_back(file);
    }
    ASSERT_GE(request.files.size(), 3u);

    RecoveryEnding asked;
    asked.ending = ending;
    asked.part = part;
    asked.closeSave = dir.File("close.qxwscan");
    recoveryEnding = &asked;
    result->recovering = 1;
    UPWorkerContext context;
    context.worker = RecoverAfterAnEnding;
    context.parameter = &request;
    const auto start = std::chrono::steady_clock::now();
    h.frame.RunProgressDialog(u"Recovering", /*cancelAllowed=*/false, context);
    recoveryEnding = nullptr;
    EXPECT_TRUE(asked.ran.load());
    EXPECT_FALSE(asked.waitedOut.load());
    // The worker is joined: what the ending deferred runs now.
    h.frame.PumpPendingMessage();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    size_t copied = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path() + "/out"))
      if (entry.is_regular_file()) ++copied;
    if (ending == Ending::kStop) {
      // A stop is for scans: the recovery copies every file.
      ASSERT_EQ(h.frame.CurrentResult(), result);
      EXPECT_EQ(result->filesRecovered.load(), request.files.size());
      EXPECT_EQ(copied, request.files.size());
      h.frame.EndSession();
    } else {
      // The session ended once the worker was joined; its cancel reached
      // the worker before the first copy.
      EXPECT_EQ(h.frame.Session(), nullptr);
      EXPECT_EQ(h.frame.CurrentResult(), nullptr);
      EXPECT_EQ(copied, 0u);
    }
  }
}

// 200 random sequences of starts, stops, loads and closes, on the real
// workers over one image, with the bridge pumped for random short spells in
// between: whatever the order, every worker is joined, every result freed
// once, and nothing of an ended session runs.
TEST_F(SessionEndings, TwoHundredRandomSequencesOfStartsStopsLoadsAndCloses) {
  ScanHarness h;
  CPart* part = h.Attach(folder_ + "/fat32.img", 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  TempDir dir;
  std::mt19937 random(42);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto pumpFor = [&](int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      h.bridge.Pump();
      h.bridge.WaitForWork(1ms);
    }
  };
  int started = 0;
  for (int sequence = 0; sequence < 200; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    if (h.frame.Mode() != kModeResults) {
      h.Select(*part);
      h.frame.SetUiMode(kModeResults);
    }
    for (int step = 0; step < 4; ++step) {
      switch (pick(6)) {
        case 0:
          started += StartQuickScan(h.env) ? 1 : 0;
          break;
        case 1:
          started += StartDeepScan(h.env, /*newScan=*/true) ? 1 : 0;
          break;
        case 2:
          started += StartAllMethods(h.env) ? 1 : 0;
          break;
        case 3:
          h.frame.stopRequested = 1;
          break;
        case 4:  // a load: the session ends, a loaded result comes
          h.frame.EndSession();
          h.frame.SetCurrentResult(std::make_unique<CScannerRezult>());
          break;
        case 5:  // the window closes its session
          SaveBeforeEndingSession(h.frame, dir.File("close.qxwscan"));
          h.frame.EndSession();
          break;
      }
      pumpFor(pick(25));
    }
    h.frame.EndSession();
    EXPECT_EQ(h.frame.Session(), nullptr);
    EXPECT_FALSE(ScanWorking(h.frame));
  }
  EXPECT_GT(started, 100);
  EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
}

}  // namespace
}  // namespace qx::test
