// The deep-scan worker on raw images with planted JPEGs: progress with the
// first chunk and every 100th, the automatic save on the clock, and a stop
// at any chunk followed by a save, a load and a resume that ends with the
// files of an uninterrupted scan.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "platform/text/text_codec.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kChunk = 65536;

// `size` bytes of noise with the JPEGs of `folder` planted at `offsets`
// (one picture per offset, each different).
FixtureStatus MakePlantedImage(const std::string& image, uint64_t size, const std::vector<uint64_t>& offsets,
                               const std::string& folder) {
  std::string bytes = RandomBytes(size, 11);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const std::string jpeg = folder + "/p" + std::to_string(i) + ".jpg";
    FixtureStatus made = MakeJpeg(jpeg, 160 + 16 * static_cast<int>(i), 120, static_cast<int>(i) + 1);
    if (!made.ok()) return made;
    const std::string picture = ReadFile(jpeg);
    if (offsets[i] + picture.size() > bytes.size()) return FixtureStatus::Failed("picture past the image");
    bytes.replace(offsets[i], picture.size(), picture);
  }
  WriteFile(image, bytes);
  return FixtureStatus::Ok();
}

// Pictures (at sector starts, where carvers look for them) across the
// first chunk boundary, inside a later chunk, and near the image's end.
FixtureStatus MakeResumeImage(const std::string& folder) {
  return MakePlantedImage(folder + "/planted.img", 2 * 1024 * 1024,
                          {kChunk - 3072, 5 * kChunk + 512, 1900032}, folder);
}

using FileKey = std::tuple<std::string, uint64_t, uint64_t, uint64_t>;  // path, size, start, blocks

std::set<FileKey> Files(const CScannerRezult& result) {
  std::set<FileKey> keys;
  for (CAbstractFile* file : result.SnapshotFiles()) {
    const FileExtent extent =
        file->place && !file->place->extents.empty() ? file->place->extents[0] : FileExtent{};
    keys.insert({Utf16ToUtf8(file->GetPath()), file->size, extent.start, extent.length});
  }
  return keys;
}

class DeepScanWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(CachedFixture("deep-worker-planted-2", MakeResumeImage, folder_));
  }
  std::string Image() const { return folder_ + "/planted.img"; }
  std::string folder_;
};

TEST_F(DeepScanWorker, UninterruptedScanCarvesEveryPlantedPicture) {
  ScanHarness h;
  CPart* whole = h.Attach(Image());
  ASSERT_NE(whole, nullptr);
  h.Select(*whole);
  h.Run([&] { return StartDeepScan(h.env, true); });
  CScannerRezult* result = h.frame.CurrentResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->completed, 1u);
  EXPECT_EQ(result->kind, ScanKindDeep);
  EXPECT_EQ(result->GetDeepScanner(), nullptr);
  EXPECT_EQ(result->bytesScanned, 2.0 * 1024 * 1024);
  size_t pictures = 0;
  for (const FileKey& key : Files(*result))
    if (std::get<0>(key).find(".jpg") != std::string::npos) ++pictures;
  EXPECT_EQ(pictures, 3u);
  EXPECT_TRUE(h.frame.Saw("tray Deep Scan finished"));
  EXPECT_EQ(h.autoSaves, 1);  // at the end, once
  EXPECT_EQ(h.inhibitor.acquired, 1);
  EXPECT_EQ(h.inhibitor.released, 1);
}

TEST_F(DeepScanWorker, StopAtAnyChunkThenResumeGivesTheUninterruptedFiles) {
  std::set<FileKey> uninterrupted;
  {
    ScanHarness h;
    CPart* whole = h.Attach(Image());
    ASSERT_NE(whole, nullptr);
    h.Select(*whole);
    h.Run([&] { return StartDeepScan(h.env, true); });
    uninterrupted = Files(*h.frame.CurrentResult());
  }
  TempDir dir;
  for (uint64_t k : {1, 2, 5, 6, 17, 29, 31}) {
    ScanHarness h;
    CPart* whole = h.Attach(Image());
    ASSERT_NE(whole, nullptr);
    h.Select(*whole);
    h.env.stopAfterBytes = k * kChunk;
    h.Run([&] { return StartDeepScan(h.env, true); });
    std::unique_ptr<CScannerRezult> stopped = AsScannerRezult(h.frame.TakeCurrentResult());
    ASSERT_NE(stopped, nullptr) << k;
    EXPECT_EQ(stopped->completed, 0u) << k;
    EXPECT_EQ(stopped->bytesScanned, static_cast<double>(k * kChunk)) << k;
    EXPECT_FALSE(h.frame.Saw("tray Deep Scan finished")) << k;
    const std::string saved = dir.Path() + "/stop" + std::to_string(k) + ".qxwscan";
    std::string error;
    ASSERT_TRUE(SaveObjectToFile(*stopped, saved, &error)) << error;
    stopped.reset();

    SavedScanLoad load = LoadSavedScan(saved);
    ASSERT_NE(load.result, nullptr) << load.error;
    h.frame.stopRequested = 0;
    h.env.stopAfterBytes.reset();
    h.frame.SetCurrentResult(std::move(load.result));
    h.Run([&] { return StartDeepScan(h.env, false); });
    CScannerRezult* resumed = h.frame.CurrentResult();
    ASSERT_NE(resumed, nullptr) << k;
    EXPECT_EQ(resumed->completed, 1u) << k;
    EXPECT_EQ(Files(*resumed), uninterrupted) << "stopped after chunk " << k;
    EXPECT_EQ(h.inhibitor.acquired, 2) << k;
    EXPECT_EQ(h.inhibitor.released, 2) << k;
  }
}

TEST_F(DeepScanWorker, ResumeWithoutASavedScannerEndsTheSessionAndKeepsTheResult) {
  ScanHarness h;
  CPart* whole = h.Attach(Image());
  ASSERT_NE(whole, nullptr);
  h.Select(*whole);
  h.Run([&] { return StartDeepScan(h.env, false); });
  EXPECT_EQ(h.frame.Mode(), kModeNoDrive);
  EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
}

FixtureStatus MakeLongImage(const std::string& folder) {
  // 260 chunks, one picture in the first.
  return MakePlantedImage(folder + "/long.img", 260 * kChunk, {1024}, folder);
}

TEST(DeepScanWorkerClock, ProgressEveryHundredChunksAndAutoSavesEvery1200Seconds) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("deep-worker-long-2", MakeLongImage, folder));
  ScanHarness h;
  CPart* whole = h.Attach(folder + "/long.img");
  ASSERT_NE(whole, nullptr);
  h.Select(*whole);
  // Every reading of the clock is 100 s later than the one before.
  auto seconds = std::make_shared<std::atomic<int64_t>>(0);
  h.env.now = [seconds] { return static_cast<double>(seconds->fetch_add(100)); };
  h.Run([&] { return StartDeepScan(h.env, true); });
  const std::vector<uint64_t> shown = h.frame.progressShown;
  // Progress before the first chunk, with it, and with the 101st and 201st.
  for (uint64_t position : {uint64_t{0}, kChunk, 101 * kChunk, 201 * kChunk})
    EXPECT_NE(std::find(shown.begin(), shown.end(), position), shown.end()) << position;
  EXPECT_EQ(std::find(shown.begin(), shown.end(), 100 * kChunk), shown.end());
  // 260 chunks at more than 100 s each: a save at least every 13 chunks
  // once the picture was found, plus the one at the end.
  EXPECT_GE(h.autoSaves, 15);
  EXPECT_LE(h.autoSaves, 40);
}

TEST(DeepScanWorkerClock, NoAutomaticSaveWithoutFiles) {
  TempDir dir;
  const std::string image = dir.Path() + "/zeros.img";
  WriteFile(image, std::string(40 * kChunk, '\0'));
  ScanHarness h;
  CPart* whole = h.Attach(image);
  ASSERT_NE(whole, nullptr);
  h.Select(*whole);
  auto seconds = std::make_shared<std::atomic<int64_t>>(0);
  h.env.now = [seconds] { return static_cast<double>(seconds->fetch_add(1000)); };
  h.Run([&] { return StartDeepScan(h.env, true); });
  ASSERT_NE(h.frame.CurrentResult(), nullptr);
  EXPECT_EQ(h.frame.CurrentResult()->FileCount(), 0u);
  EXPECT_EQ(h.autoSaves, 0);
}

}  // namespace
}  // namespace qx::test
