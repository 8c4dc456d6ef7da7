// The checks every file the deep scan finds carries: its first 4 KiB
// whatever the scan's block size, and the content check of its size and
// spread samples, both of the bytes the volume holds at its place; the same
// when the scan was stopped and resumed every few chunks (carves brought back
// by a resume report their files with checks as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "deepscan/found_file_checks.h"
#include "storage/model/first_block_check.h"
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/planted_image.h"

namespace qx::test {
namespace {

// A sample of every built carver, planted in random fill.
PlantedImage EverySample(uint32_t blockSize) {
  std::vector<CarverSample> samples;
  for (const CarverSampleBuilder& builder : CarverSampleBuilders()) {
    std::vector<CarverSample> built = builder.build(5);
    if (!built.empty()) samples.push_back(std::move(built.front()));
  }
  PlantLayout layout;
  layout.blockSize = blockSize;
  layout.seed = 5;
  return PlantSamples(samples, layout);
}

// The found files of a scan of `volume`, saved and loaded after every
// eighth chunk when `resumed`.
std::vector<std::unique_ptr<CAbstractFile>> Scan(MemoryVolumeReader& volume, bool resumed) {
  const std::vector<AreaRun> area = {{0, volume.BlockCount()}};
  std::vector<std::unique_ptr<CAbstractFile>> found;
  auto keep = [&](auto& files) {
    for (auto& file : files) found.push_back(std::move(file));
  };
  if (!resumed) {
    CDeepScanner scanner(&volume, nullptr);
    AreaScan(scanner, volume).Run(area, {}, keep);
    return found;
  }
  AreaPosition position;
  Bytes saved;
  size_t chunks = 0;
  for (bool first = true; position.run < area.size(); first = false) {
    auto scanner =
        first ? std::make_unique<CDeepScanner>(&volume, nullptr) : std::make_unique<CDeepScanner>();
    if (!first) {
      if (!LoadForm(*scanner, saved)) return {};
      scanner->SetVolume(&volume);
    }
    position = AreaScan(*scanner, volume).Run(area, position, keep, [&](const AreaPosition&) {
      return ++chunks % 8 == 0;
    });
    saved = StoreForm(*scanner);
  }
  return found;
}

TEST(FoundFileChecks, EveryCarvedFileCarriesChecksOfItsBytesAtItsPlace) {
  for (const uint32_t blockSize : {512u, 4096u}) {
    const PlantedImage planted = EverySample(blockSize);
    MemoryVolumeReader volume(planted.bytes, blockSize);
    for (const bool resumed : {false, true}) {
      SCOPED_TRACE(std::to_string(blockSize) + "-byte blocks" +
                   (resumed ? ", resumed every eighth chunk" : ""));
      const std::vector<std::unique_ptr<CAbstractFile>> found = Scan(volume, resumed);
      ASSERT_GE(found.size(), planted.files.size() / 2);
      size_t whole = 0;
      for (const auto& file : found) {
        SCOPED_TRACE(Utf8(file->GetPath()));
        ASSERT_TRUE(file->place);
        // What the checks of the file's bytes on the volume are.
        CAbstractFile expected(*file);
        expected.firstBlockBytes = 0;
        expected.contentCheckTaken = 0;
        if (!TakeCarvedFileChecks(volume, blockSize, expected)) {
          // Bytes the volume does not hold (a file cut short at its end):
          // at most the first block the scan had in hand.
          EXPECT_EQ(file->contentCheckTaken, 0u);
          continue;
        }
        ++whole;
        EXPECT_EQ(file->firstBlockBytes, std::min<uint64_t>(file->size, kMaxFirstBlockCheckBytes));
        EXPECT_EQ(file->firstBlockHash, expected.firstBlockHash);
        ASSERT_EQ(file->contentCheckTaken, 1u);
        EXPECT_EQ(file->contentCheck, expected.contentCheck);
      }
      EXPECT_GE(whole, planted.files.size() / 2);
    }
  }
}

}  // namespace
}  // namespace qx::test
