// CDeepFat32 inside the deep-scan engine: fed through the chunked reader in
// the volume's own blocks, it reports nothing while the scan runs and lists
// the rebuilt files at the end; a saved scan keeps it as a plain carver.
#include <gtest/gtest.h>

#include <tuple>

#include "deepscan/carved_file.h"
#include "deepscan/deep_fat32.h"
#include "deepscan/first_bytes.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/storage/fat/fat32_catalog_builders.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1ULL << 20;
constexpr uint32_t kClusterSize = 4096;

uint64_t ClusterOffset(uint32_t cluster) { return kMiB + (cluster - 2) * uint64_t{kClusterSize}; }

void PlantSector(Bytes& image, uint64_t offset, const std::vector<RawEntry>& entries) {
  Plant(image, offset, Sector(entries));
}

// Three folders (clusters 3, 5, 7) below a root folder that is gone, one file
// each, in a volume whose clusters are 4096 bytes and whose data starts at 1 MiB.
Bytes VolumeWithThreeFolders() {
  Bytes image(8 * kMiB, 0);
  const std::u16string longName = u"data file.bin";
  const std::string shortName = "DATAFI~1BIN";
  const uint8_t checksum = ChecksumOf(shortName);
  PlantSector(image, ClusterOffset(3),
              {DotEntry(false, 3), DotEntry(true, 0), MakeLfnEntry(0x41, longName, 0, checksum),
               FileEntry(shortName, 10, 6000)});
  PlantSector(image, ClusterOffset(5),
              {DotEntry(false, 5), DotEntry(true, 0), FileEntry("B       TXT", 12, 100)});
  PlantSector(image, ClusterOffset(7),
              {DotEntry(false, 7), DotEntry(true, 3), FileEntry("C       TXT", 14, 10)});
  Plant(image, ClusterOffset(10), std::string(6000, 'd'));
  return image;
}

TEST(DeepFat32, ListsTheRebuiltFilesAfterTheScanAndNothingDuringIt) {
  for (const uint32_t blockSize : {512u, 4096u}) {
    SCOPED_TRACE(blockSize);
    MemoryVolumeReader volume(VolumeWithThreeFolders(), blockSize);
    CDeepScanner scanner(&volume, nullptr);
    Fat32CatalogVolume catalogVolume;
    catalogVolume.length = volume.Bytes().size();
    catalogVolume.blockSize = blockSize;
    catalogVolume.fsOffset = 2 * kMiB;  // where the volume lies in its image
    CDeepFat32& collector = AppendFat32Collector(scanner, catalogVolume);
    EXPECT_EQ(scanner.RegisteredCarvers().back().get(), &collector);

    AreaScan scan(scanner, volume);
    size_t reported = 0;
    scan.Run({{0, volume.BlockCount()}}, {}, [&](auto& files) { reported += files.size(); });
    EXPECT_EQ(reported, 0u);

    std::map<std::string, uint64_t> startByPath;
    for (const auto& file : collector.BuildFileList()) {
      EXPECT_EQ(file->group, 2);
      startByPath[Utf8(file->GetPath())] = file->place->extents.empty() ? 0 : file->place->extents[0].start;
    }
    EXPECT_EQ(startByPath.size(), 3u);
    EXPECT_EQ(startByPath.at("\\Orphan\\Lost3\\data file.bin"), (2 * kMiB + ClusterOffset(10)) / 512);
    EXPECT_EQ(startByPath.count("\\Orphan\\Lost5\\B.TXT"), 1u);
    // Folder 7 lies in folder 3; neither has an entry.
    EXPECT_EQ(startByPath.count("\\Orphan\\Lost3\\Lost7\\C.TXT"), 1u);
    EXPECT_TRUE(collector.BuildFileList().empty());  // once only
  }
}

// What a collector lists: each file's path, size and extents.
using Listing = std::vector<std::tuple<std::u16string, uint64_t, std::vector<FileExtent>>>;

Listing ListingOf(const std::vector<std::unique_ptr<CAbstractFile>>& files) {
  Listing listing;
  for (const auto& file : files) {
    std::vector<FileExtent> extents;
    if (file->place) extents = file->place->extents;
    listing.emplace_back(file->GetPath(), file->size, extents);
  }
  return listing;
}

// The scanner hands the collector each buffer whole; offered every block in
// turn (every carver called) it lists the same files, whatever the chunk and
// block sizes, also for blocks that are no whole number of sectors.
TEST(DeepFat32, TakesEachBufferWholeAsItTakesBlocks) {
  const Bytes image = VolumeWithThreeFolders();
  for (const uint32_t blockSize : {512u, 4096u, 1000u}) {
    for (const uint32_t chunkBytes : {3 * blockSize, 65536u}) {
      SCOPED_TRACE(testing::Message() << blockSize << "-byte blocks, " << chunkBytes << "-byte chunks");
      const auto listing = [&](bool everyBlock) {
        MemoryVolumeReader volume(image, blockSize);
        CDeepScanner scanner(&volume, nullptr);
        scanner.SetCallEveryCarver(everyBlock);
        Fat32CatalogVolume catalogVolume;
        catalogVolume.length = image.size();
        catalogVolume.blockSize = blockSize;
        CDeepFat32& collector = AppendFat32Collector(scanner, catalogVolume);
        AreaScan scan(scanner, volume, chunkBytes);
        scan.Run({{0, volume.BlockCount()}}, {}, [](auto&) {});
        return ListingOf(collector.BuildFileList());
      };
      const Listing wholeBuffers = listing(false);
      EXPECT_EQ(wholeBuffers, listing(true));
      if (blockSize % 512 == 0) {
        EXPECT_EQ(wholeBuffers.size(), 3u);
      }
    }
  }
}

TEST(DeepFat32, IsOfferedEveryBlockAndEmptyBlocksAreHarmless) {
  CDeepFat32 collector;
  FirstBytes declaration;
  collector.DeclareFirstBytes(declaration);
  EXPECT_TRUE(declaration.Empty());  // directory sectors have no fixed bytes

  const uint8_t byte = 0;
  EXPECT_FALSE(collector.TestBlock(nullptr, 512, 0));
  EXPECT_FALSE(collector.TestBlock(&byte, 0, 0));
  EXPECT_FALSE(collector.TestBlock(&byte, 1, 0));
  EXPECT_TRUE(collector.BuildFileList().empty());
}

TEST(DeepFat32, ASavedScanKeepsItAsAPlainCarver) {
  MemoryVolumeReader volume(Bytes(64 * 512), 512);
  CDeepScanner scanner(&volume, nullptr);
  Fat32CatalogVolume catalogVolume;
  catalogVolume.length = 64 * 512;
  AppendFat32Collector(scanner, catalogVolume);
  MemorySink sink;
  Archive store = Archive::ForStoring(sink);
  scanner.Serialize(store);
  store.Flush();
  const Bytes saved = sink.Take();

  CDeepScanner loaded;
  MemorySource source(saved);
  Archive load = Archive::ForLoading(source);
  loaded.Serialize(load);
  ASSERT_EQ(loaded.RegisteredCarvers().size(), scanner.RegisteredCarvers().size());
  const CDeepAbstract& standIn = *loaded.RegisteredCarvers().back();
  EXPECT_EQ(ClassNameOf(standIn), u"CDeepAbstract");
  EXPECT_EQ(dynamic_cast<const CDeepFat32*>(&standIn), nullptr);

  // A resume drops the stand-in (its catalog is gone) and keeps every carver
  // the scanner registers itself, each still reached through the class map.
  EXPECT_EQ(loaded.DropStandIns(), 1u);
  EXPECT_EQ(loaded.DropStandIns(), 0u);
  ASSERT_EQ(loaded.RegisteredCarvers().size(), scanner.RegisteredCarvers().size() - 1);
  for (size_t r = 0; r < loaded.RegisteredCarvers().size(); ++r) {
    const CDeepAbstract& carver = *loaded.RegisteredCarvers()[r];
    EXPECT_EQ(ClassNameOf(carver), ClassNameOf(*scanner.RegisteredCarvers()[r]));
    EXPECT_NE(ClassNameOf(carver), u"CDeepAbstract");
  }
  EXPECT_EQ(loaded.RegisteredCarverNamed(u"CDeepAbstract"), nullptr);
  const CDeepAbstract* jpg = loaded.RegisteredCarverNamed(u"CDeepJPG");
  ASSERT_NE(jpg, nullptr);
  EXPECT_EQ(loaded.RegisteredCarverFor(*jpg), jpg);
}

}  // namespace
}  // namespace qx::test
