// A save asked for while a deep scan runs (the end of a session): the scan is
// stopped at a chunk boundary first, then the result is saved, and the saved
// scan loads, counts as resumable and, resumed, finds what an uninterrupted
// scan finds. The scan here is an AreaScan on a thread of its own, keeping
// the result's resume fields the way the deep-scan worker does.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/save_session.h"
#include "storage/disks/part.h"
#include "storage/model/resume_check.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tests/deepscan/jpeg_builder.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/scancontrol/session_frame.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kChunk = 4096;

// 4 MiB of filler with a JPEG every 64 KiB, several of them across chunks.
Bytes LongImage() {
  Bytes image = Filler(4 << 20, 5);
  for (uint64_t i = 0; i < 60; ++i) {
    JpegBuilder jpeg;
    jpeg.Padding(0xE0, 700 + 13 * i).Padding(0xDB, 300).ScanAndEnd(5000 + 97 * i, i);
    Plant(image, (i * 128 + 1) * kBlock, jpeg.bytes());
  }
  return image;
}

struct Key {
  std::string path;
  uint64_t size, start;
  bool operator==(const Key&) const = default;
};

std::vector<Key> Keys(const std::vector<Carved>& carved) {
  std::vector<Key> keys;
  for (const Carved& c : carved) keys.push_back({c.path, c.size, c.startBlock});
  return keys;
}

// The deep-scan worker's loop over the frame's current result: resume fields
// before every chunk, found files appended under the lock, the stop request
// polled after every chunk, `scanning` cleared at the end.
void ScanLikeTheWorker(MainFrameState& frame, CScannerRezult& result, const VolumeReader& volume,
                       std::atomic<int>& chunks) {
  auto* scanner = static_cast<CDeepScanner*>(result.GetDeepScanner());
  AreaScan scan(*scanner, volume, kChunk);
  const std::vector<AreaRun> area = {{0, volume.BlockCount()}};
  scan.Run(
      area, {result.resumeExtent, result.resumeOffset, static_cast<uint64_t>(result.bytesScanned)},
      [&](FileArray& files) {
        if (!files.empty()) result.AppendFiles(std::move(files));
      },
      [&](const AreaPosition& next) {
        result.resumeExtent = static_cast<uint32_t>(next.run);
        result.resumeOffset = next.offset;
        result.bytesScanned = static_cast<double>(next.bytesScanned);
        ++chunks;
        // A disk slower than memory, so the stop finds the scan running.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        return frame.stopRequested.load() != 0;
      });
  result.scanning = 0;
}

TEST(SaveBeforeEndingSession, StopsARunningDeepScanThenSavesAResumableScan) {
  const Bytes image = LongImage();
  ScanOptions options;
  options.chunkBytes = kChunk;
  const std::vector<Key> uninterrupted = Keys(ScanImage(image, options));
  ASSERT_GT(uninterrupted.size(), 50u);

  TempDir dir("qx-deep-save");
  ScopedEnvironment dataHome("XDG_DATA_HOME", dir.File("share"));
  MemoryVolumeReader volume(image, kBlock);
  SessionFrame frame;
  // Any partition will do as the selection: only its session name is used.
  CPart part;
  frame.SelectPartition(&part, u"Volume", image.size(), nullptr);
  frame.SetUiMode(kModeResults);

  auto result = std::make_unique<CScannerRezult>();
  result->kind = ScanKindDeep;
  result->area = std::make_unique<CAbstractFilePlace>();
  result->area->extents = {{0, volume.BlockCount()}};
  result->SetDeepScanner(std::make_unique<CDeepScanner>(&volume, nullptr));
  result->scanning = 1;
  CScannerRezult& scan = *result;
  frame.SetCurrentResult(std::move(result));

  std::atomic<int> chunks{0};
  std::thread worker([&] { ScanLikeTheWorker(frame, scan, volume, chunks); });
  while (chunks < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string path = dir.File("deep.qxwscan");
  ASSERT_EQ(SaveBeforeEndingSession(frame, path), EndSessionSave::kSaved);
  const int stoppedAt = chunks.load();
  EXPECT_EQ(scan.scanning.load(), 0u) << "saved while the scan was running";
  EXPECT_LT(stoppedAt, static_cast<int>(image.size() / kChunk)) << "the scan ran to its end before the stop";
  worker.join();
  EXPECT_EQ(chunks.load(), stoppedAt) << "the scan went on after the save";

  SavedScanLoad load = LoadSavedScan(path);
  ASSERT_TRUE(load.result) << load.error;
  CScannerRezult& loaded = *load.result;
  ASSERT_TRUE(IsResumable(loaded)) << ResumeFieldsProblem(loaded);
  auto* resumed = dynamic_cast<CDeepScanner*>(loaded.GetDeepScanner());
  ASSERT_NE(resumed, nullptr);
  resumed->SetVolume(&volume);
  MainFrameState quiet;
  std::atomic<int> more{0};
  ScanLikeTheWorker(quiet, loaded, volume, more);
  EXPECT_EQ(Keys(Describe(loaded.files, volume)), uninterrupted);
  frame.SetUiMode(kModeNoDrive);
}

TEST(SaveBeforeEndingSession, OnlyAnUnsavedResultInTheResultsViewIsSaved) {
  TempDir dir("qx-end-save");
  ScopedEnvironment dataHome("XDG_DATA_HOME", dir.File("share"));
  CPart part;
  SessionFrame frame;
  EXPECT_EQ(SaveBeforeEndingSession(frame), EndSessionSave::kNothingToSave);
  frame.SelectPartition(&part, u"P", 1, nullptr);
  frame.SetUiMode(kModeProtection);
  auto result = std::make_unique<CScannerRezult>();
  result->AppendFile(std::make_unique<CAbstractFile>());
  frame.SetCurrentResult(std::move(result));
  EXPECT_EQ(SaveBeforeEndingSession(frame), EndSessionSave::kNothingToSave);  // the drive's page
  frame.SetUiMode(kModeResults);
  // A partition without a file system has no automatic file to save to.
  EXPECT_EQ(SaveBeforeEndingSession(frame), EndSessionSave::kFailed);
  EXPECT_EQ(frame.CurrentResult()->saved.load(), 0u);
  EXPECT_EQ(SaveBeforeEndingSession(frame, dir.File("end.qxwscan")), EndSessionSave::kSaved);
  EXPECT_EQ(frame.CurrentResult()->saved.load(), 1u);
  EXPECT_EQ(SaveBeforeEndingSession(frame, dir.File("again.qxwscan")), EndSessionSave::kNothingToSave);
  EXPECT_FALSE(std::filesystem::exists(dir.File("again.qxwscan")));
  frame.SetUiMode(kModeNoDrive);
}

}  // namespace
}  // namespace qx::test
