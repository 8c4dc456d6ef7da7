// The deep-scan worker over areas of awkward shapes, on a 4 MiB image of
// noise (512-byte blocks, 128 blocks a chunk) with JPEGs planted at known
// blocks: an area that does not start at block 0, extents shorter than a
// chunk, a last extent that ends at the volume's end, and an extent that
// cannot be read. Each case names the pictures it must carve and those
// (outside its area) it must not, the bytes it scans and the "bad block"
// lines it logs.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/text/text_codec.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/scan/worker_support.h"
#include "storage/model/abstract_file_place.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kBlock = 512;
constexpr uint64_t kVolumeBlocks = 8192;
// Where the pictures start, in blocks. The one at 3005 lies right after the
// end of a short extent, the one at 8152 ends 25 blocks before the volume's end.
constexpr uint64_t kPictureBlocks[] = {1000, 3005, 3200, 8152};

FixtureStatus MakeEdgeImage(const std::string& folder) {
  std::string bytes = RandomBytes(kVolumeBlocks * kBlock, 23);
  for (size_t i = 0; i < std::size(kPictureBlocks); ++i) {
    const std::string jpeg = folder + "/p" + std::to_string(i) + ".jpg";
    FixtureStatus made = MakeJpeg(jpeg, 120 + 8 * static_cast<int>(i), 90, static_cast<int>(i) + 5);
    if (!made.ok()) return made;
    const std::string picture = ReadFile(jpeg);
    if (picture.size() > 15 * kBlock) return FixtureStatus::Failed("picture larger than 15 blocks");
    bytes.replace(kPictureBlocks[i] * kBlock, picture.size(), picture);
  }
  WriteFile(folder + "/edges.img", bytes);
  return FixtureStatus::Ok();
}

struct EdgeCase {
  const char* title;
  std::vector<FileExtent> area;
  std::set<uint64_t> carvedAt;  // first blocks of the pictures carved
  uint64_t bytesScanned;
  std::vector<std::string> badBlockLines;
};

TEST(DeepScanWorkerAreas, AwkwardAreasAreReadExactlyAndUnreadableChunksAreLogged) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("deep-worker-edges", MakeEdgeImage, folder));
  const EdgeCase cases[] = {
      {"one extent that does not start at block 0", {{1000, 600}}, {1000}, 600 * kBlock, {}},
      // The faulty chunking read a whole chunk from 2990 and carved the
      // picture at 3005, outside the area.
      {"extents shorter than a chunk", {{2990, 15}, {3200, 100}}, {3200}, 115 * kBlock, {}},
      {"a last extent that ends at the volume's end", {{kVolumeBlocks - 300, 300}}, {8152}, 300 * kBlock, {}},
      {"an extent that cannot be read",
       {{1000, 600}, {kVolumeBlocks + 1000, 128}, {3200, 100}},
       {1000, 3200},
       700 * kBlock,
       {"bad block at: 9192"}},
      // Five unreadable chunks in a row are one run: one line, not five.
      {"a run of unreadable chunks",
       {{1000, 600}, {kVolumeBlocks + 1000, 5 * 128}, {3200, 100}},
       {1000, 3200},
       700 * kBlock,
       {"bad block at: 9192 (a run of 5 unreadable chunks, the last at block 9704)"}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.title);
    ScanHarness h;
    CPart* whole = h.Attach(folder + "/edges.img");
    ASSERT_NE(whole, nullptr);
    h.Select(*whole);
    // The area comes with the result, as the all-methods sequence hands it over.
    std::unique_ptr<CScannerRezult> result = NewScanResult(*whole, ScanKindAllMethods, 0);
    result->scanning = 0;
    result->area = std::make_unique<CAbstractFilePlace>();
    result->area->extents = c.area;
    h.RunInSession([](ScanJob& job) { DeepScanThread(job, true); }, std::move(result));

    CScannerRezult* scanned = h.frame.CurrentResult();
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(scanned->completed, 1u);
    EXPECT_EQ(scanned->bytesScanned, static_cast<double>(c.bytesScanned));
    std::set<uint64_t> carvedAt;
    for (CAbstractFile* file : scanned->SnapshotFiles())
      if (Utf16ToUtf8(file->GetPath()).find(".jpg") != std::string::npos && file->place &&
          !file->place->extents.empty())
        carvedAt.insert(file->place->extents[0].start);
    EXPECT_EQ(carvedAt, c.carvedAt);
    std::vector<std::string> badBlockLines;
    std::istringstream log(h.log);
    for (std::string line; std::getline(log, line);)
      if (line.rfind("bad block at", 0) == 0) badBlockLines.push_back(line);
    EXPECT_EQ(badBlockLines, c.badBlockLines) << h.log;
  }
}

}  // namespace
}  // namespace qx::test
