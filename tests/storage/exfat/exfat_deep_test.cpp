// CDeepExfat: the rebuild as a carver of the deep-scan engine, and the found
// files it lists (paths, sizes, times, extents in image sectors).
#include "deepscan/deep_exfat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ctime>
#include <tuple>

#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "platform/text/text_codec.h"
#include "tests/storage/exfat/exfat_recording.h"
#include "tests/storage/exfat/exfat_test_bytes.h"

namespace qx::test {
namespace {

class ExfatDeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// A volume of any size whose every byte reads as zero: the place of a file
// far out is checked against the volume's real end, which must lie past it.
class ZeroVolumeReader final : public VolumeReader {
 public:
  explicit ZeroVolumeReader(uint64_t bytes) : blocks_(bytes / 512) {}
  uint32_t BlockSize() const override { return 512; }
  uint64_t BlockCount() const override { return blocks_; }
  uint64_t LastBlock() const override { return blocks_ == 0 ? 0 : blocks_ - 1; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    const uint64_t end = blocks_ * 512;
    if (offset >= end) return 0;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(length, end - offset));
    std::memset(out, 0, got);
    return got;
  }

 private:
  uint64_t blocks_;
};

void Put(std::vector<uint8_t>& image, uint64_t offset, const ExfatSector& sector) {
  std::memcpy(image.data() + offset, sector.data(), sector.size());
}

void Put(std::vector<uint8_t>& image, uint64_t offset, const std::vector<ExfatSector>& sectors) {
  for (size_t i = 0; i < sectors.size(); ++i) Put(image, offset + i * 512, sectors[i]);
}

ExfatEntrySet SetOf(uint64_t position, const std::u16string& name, uint64_t length, uint32_t cluster,
                    bool folder) {
  ExfatEntrySet set;
  set.position = position;
  set.name = name.data();
  set.nameLength = static_cast<uint32_t>(name.size());
  set.dataLength = length;
  set.firstCluster = cluster;
  set.attributes = folder ? 0x10 : 0x20;
  return set;
}

TEST_F(ExfatDeepTest, ExtentsAreImageSectorsFromTheVolumeOffsetInSixtyFourBits) {
  struct Case {
    uint64_t volumeOffset;
    uint32_t imageSectorSize;
  };
  for (const Case& c : {Case{0, 512}, Case{0x100000, 512}, Case{0x100000, 4096}}) {
    ZeroVolumeReader volume(40ull << 30);
    CDeepScanner scanner(&volume, nullptr);
    ExfatScanVolume where;
    where.offset = c.volumeOffset;
    where.imageSectorSize = c.imageSectorSize;
    CDeepExfat exfat(&scanner, where);
    RecordingLog log;
    exfat.collector.log = &log;
    ExfatLayout& layout = exfat.guesser.layout;
    layout.origin = kExfatConfirmed;
    layout.clusterSize = 32768;
    layout.heapPosition = 0x400000;
    layout.rootCluster = 4;
    const std::u16string name = u"far.bin";
    collectExfatEntry(&exfat.collector, SetOf(0x400000 + 2 * 32768 + 64, name, 10000, 1000000, false));
    const auto files = exfat.BuildFileList();
    ASSERT_EQ(files.size(), 1u);
    const CAbstractFilePlace& place = *files[0]->place;
    EXPECT_EQ(place.unit, DeviceSectors);
    const uint64_t byte = c.volumeOffset + 999998ull * 32768 + 0x400000;
    ASSERT_GT(byte, 1ull << 32);
    EXPECT_EQ(place.extents[0].start, byte / c.imageSectorSize);
    EXPECT_EQ(place.extents[0].length, (10000 + c.imageSectorSize - 1) / c.imageSectorSize);
    EXPECT_EQ(files[0]->GetPath(), u"\\far.bin");
    EXPECT_EQ(files[0]->group, static_cast<uint8_t>(FoundFileGroup::Found));
  }
}

// Entries that claim data past the end of the volume: cut at the end when
// they start inside it, left out when they start past it (or past the heap's
// last cluster), and never wrapped around by a huge cluster number.
TEST_F(ExfatDeepTest, DataPastTheVolumeEndIsCutOrLeftOut) {
  const uint64_t volumeBytes = 8u << 20;
  ZeroVolumeReader volume(volumeBytes);
  CDeepScanner scanner(&volume, nullptr);
  CDeepExfat exfat(&scanner, {});
  RecordingLog log;
  exfat.collector.log = &log;
  ExfatLayout& layout = exfat.guesser.layout;
  layout.origin = kExfatConfirmed;
  layout.clusterSize = 4096;
  layout.heapPosition = 0x100000;
  layout.rootCluster = 4;
  const uint64_t heap = layout.heapPosition;
  const uint64_t clustersToEnd = (volumeBytes - heap) / 4096;  // cluster 2 + this is the first past the end
  struct Claim {
    const char16_t* name;
    uint64_t length;
    uint32_t cluster;
    bool listed;
    uint64_t sectors;  // of the extent, when listed
  };
  const Claim claims[] = {
      {u"inside.bin", 8192, 10, true, 16},
      {u"tail.bin", 1u << 20, static_cast<uint32_t>(2 + clustersToEnd - 4), true, 4 * 4096 / 512},
      {u"past.bin", 4096, static_cast<uint32_t>(2 + clustersToEnd), false, 0},
      {u"far.bin", 4096, 0xFFFFFFF0u, false, 0},
  };
  for (size_t i = 0; i < std::size(claims); ++i)
    collectExfatEntry(&exfat.collector, SetOf(heap + 2 * 4096 + 32 * (2 * i + 1), claims[i].name, claims[i].length,
                                              claims[i].cluster, false));
  const auto files = exfat.BuildFileList();
  for (const Claim& claim : claims) {
    const CAbstractFile* file = nullptr;
    for (const auto& f : files)
      if (f->GetPath() == u"\\" + std::u16string(claim.name)) file = f.get();
    SCOPED_TRACE(Utf16ToUtf8(claim.name));
    if (!claim.listed) {
      EXPECT_EQ(file, nullptr);
      continue;
    }
    ASSERT_NE(file, nullptr) << log.All();
    ASSERT_EQ(file->place->extents.size(), 1u);
    const FileExtent& extent = file->place->extents[0];
    EXPECT_EQ(extent.length, claim.sectors);
    EXPECT_LE((extent.start + extent.length) * 512, volumeBytes);
    EXPECT_EQ(file->size, claim.length);  // the entry's word, for the copy to report what it lacks
  }
}

TEST_F(ExfatDeepTest, TheLoggedFileCountIsTheNumberOfFilesListed) {
  ZeroVolumeReader volume(4u << 20);
  CDeepScanner scanner(&volume, nullptr);
  CDeepExfat exfat(&scanner, {});
  RecordingLog log;
  exfat.collector.log = &log;
  exfat.guesser.layout.clusterSize = 4096;
  exfat.guesser.layout.heapPosition = 0x100000;
  exfat.guesser.layout.rootCluster = 4;
  const uint64_t heap = 0x100000;
  collectExfatEntry(&exfat.collector, SetOf(heap + 2 * 4096 + 32, u"dir", 4096, 9, true));
  collectExfatEntry(&exfat.collector, SetOf(heap + 7 * 4096 + 32, u"in.txt", 20, 30, false));
  collectExfatEntry(&exfat.collector, SetOf(heap + 7 * 4096 + 128, u"empty.txt", 0, 0, false));
  collectExfatEntry(&exfat.collector, SetOf(heap + 90 * 4096 + 32, u"lost.txt", 20, 31, false));
  collectExfatEntry(&exfat.collector, SetOf(heap + 2 * 4096 + 64, u"root.txt", 20, 32, false));
  const auto files = exfat.BuildFileList();
  EXPECT_TRUE(
      log.Has("Restored " + std::to_string(files.size()) + " files and 3 folders from exFAT metainfo."))
      << log.All();
  std::vector<std::u16string> paths;
  for (const auto& file : files) paths.push_back(file->GetPath());
  EXPECT_EQ(paths,
            (std::vector<std::u16string>{u"\\dir\\in.txt", u"\\Orphan\\Lost92\\lost.txt", u"\\root.txt"}));
}

// A small exFAT volume of 8 MiB written by hand: two files in its root
// folder and a deleted one in a folder of its own.
std::vector<uint8_t> HandMadeVolume() {
  const uint64_t volumeBytes = 8ull << 20;
  std::vector<uint8_t> image(volumeBytes);
  ExfatBootSpec boot;
  boot.volumeSectors = volumeBytes / 512;
  boot.fatOffset = 2048;
  boot.fatLength = 16;
  boot.heapOffset = 4096;  // 2 MiB
  boot.clusterCount = 1536;
  boot.rootCluster = 4;
  Put(image, 0, MakeExfatBootSector(boot));
  Put(image, 12 * 512, MakeExfatBootSector(boot));
  const uint64_t heap = 0x200000;
  const auto cluster = [&](uint32_t c) { return heap + uint64_t{c - 2} * 4096; };
  std::vector<ExfatEntry> root = {MakeExfatUpcaseEntry(3)};
  for (const auto& set :
       {MakeExfatEntrySet({u"photos", 4096, 10, true}), MakeExfatEntrySet({u"notes.txt", 11, 12})}) {
    root.insert(root.end(), set.begin(), set.end());
  }
  Put(image, cluster(4), ExfatSectorsOf(root));
  ExfatFileSpec gone{u"gone.jpg", 9000, 20};
  gone.deleted = true;
  Put(image, cluster(10), ExfatSectorsOf(MakeExfatEntrySet(gone)));
  std::memcpy(image.data() + cluster(12), "hello world", 11);
  return image;
}

// The hand-made volume scanned by the engine in 64 KiB chunks: the rebuild
// must find its files through what the scanner feeds it alone.
TEST_F(ExfatDeepTest, EngineScanOfAHandMadeVolumeListsItsFiles) {
  const uint64_t volumeBytes = 8ull << 20;
  const std::vector<uint8_t> image = HandMadeVolume();
  const uint64_t heap = 0x200000;
  const auto cluster = [&](uint32_t c) { return heap + uint64_t{c - 2} * 4096; };
  MemoryVolumeReader volume(image, 512);
  CDeepScanner scanner(&volume, nullptr);
  ExfatScanVolume where;
  where.length = volumeBytes;
  CDeepExfat* exfat = AppendDeepExfat(scanner, where);
  RecordingLog log;
  exfat->guesser.log = &log;
  exfat->collector.log = &log;
  AreaScan scan(scanner, volume);
  scan.Run({{0, volume.BlockCount()}}, {}, [](std::vector<std::unique_ptr<CAbstractFile>>&) {});
  const auto files = exfat->BuildFileList();
  EXPECT_EQ(exfat->guesser.layout.origin, kExfatConfirmed);
  ASSERT_EQ(files.size(), 2u) << log.All();
  EXPECT_EQ(files[0]->GetPath(), u"\\notes.txt");
  EXPECT_EQ(files[0]->place->extents[0].start, cluster(12) / 512);
  EXPECT_EQ(files[1]->GetPath(), u"\\photos\\gone.jpg");
  EXPECT_EQ(files[1]->size, 9000u);
  EXPECT_EQ(files[1]->place->extents[0], (FileExtent{cluster(20) / 512, 18}));
}

// The scanner hands the rebuild each buffer whole; offered every block in
// turn (every carver called) it lists the same files, whatever the chunk and
// block sizes, also for blocks that are no whole number of sectors.
TEST_F(ExfatDeepTest, TakesEachBufferWholeAsItTakesBlocks) {
  const std::vector<uint8_t> image = HandMadeVolume();
  for (const uint32_t blockSize : {512u, 4096u, 1000u}) {
    for (const uint32_t chunkBytes : {3 * blockSize, 65536u}) {
      SCOPED_TRACE(testing::Message() << blockSize << "-byte blocks, " << chunkBytes << "-byte chunks");
      const auto listing = [&](bool everyBlock) {
        MemoryVolumeReader volume(image, blockSize);
        CDeepScanner scanner(&volume, nullptr);
        scanner.SetCallEveryCarver(everyBlock);
        ExfatScanVolume where;
        where.length = image.size();
        CDeepExfat* exfat = AppendDeepExfat(scanner, where);
        RecordingLog log;
        exfat->guesser.log = &log;
        exfat->collector.log = &log;
        AreaScan scan(scanner, volume, chunkBytes);
        scan.Run({{0, volume.BlockCount()}}, {}, [](std::vector<std::unique_ptr<CAbstractFile>>&) {});
        std::vector<std::tuple<std::u16string, uint64_t, std::vector<FileExtent>>> files;
        for (const auto& file : exfat->BuildFileList())
          files.emplace_back(file->GetPath(), file->size, file->place ? file->place->extents : std::vector<FileExtent>{});
        return files;
      };
      const auto wholeBuffers = listing(false);
      EXPECT_EQ(wholeBuffers, listing(true));
      if (blockSize % 512 == 0) {
        EXPECT_EQ(wholeBuffers.size(), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace qx::test
