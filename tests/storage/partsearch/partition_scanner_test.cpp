// The walk of the lost-partition search over a volume, with probes that
// record where they were asked and answer with planted partitions.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "platform/text/text_codec.h"
#include "storage/partsearch/partition_scanner.h"

namespace qx {
namespace {

struct Planted {
  uint64_t lengthBlocks;
};

// Answers at planted byte offsets; records every offset it is asked about.
class PlantedProbe : public PartitionProbe {
 public:
  // The log belongs to the caller and must outlive the probe. That keeps it readable after the
  // scanner has taken over the probe; null turns recording off.
  PlantedProbe(uint32_t blockSize, std::map<uint64_t, Planted> planted, std::vector<uint64_t>* asked)
      : blockSize_(blockSize), planted_(std::move(planted)), asked_(asked) {}

  // The offset is recorded before the lookup, so misses are logged too. Null means that no
  // partition starts here.
  std::unique_ptr<CAbstractFile> VerifyPartitionAt(uint64_t offset) override {
    if (asked_) asked_->push_back(offset);
    auto it = planted_.find(offset);
    if (it == planted_.end()) return nullptr;
    auto file = std::make_unique<CAbstractFile>();
    // The size is in bytes but the extent is in volume blocks. With 4096-byte blocks, a partition
    // of 20000 blocks at 1 MiB gets size 81920000 and the extent {256, 20000}.
    file->size = it->second.lengthBlocks * blockSize_;
    auto place = std::make_unique<CAbstractFilePlace>();
    place->unit = FileSystemBlocks;
    place->extents.push_back({offset / blockSize_, it->second.lengthBlocks});
    file->SetPlace(std::move(place));
    return file;
  }
  std::string KindName() const override { return "TEST"; }

 private:
  uint32_t blockSize_;
  std::map<uint64_t, Planted> planted_;
  std::vector<uint64_t>* asked_;
};

std::vector<std::unique_ptr<PartitionProbe>> Probes(uint32_t blockSize, std::map<uint64_t, Planted> planted,
                                                    std::vector<uint64_t>* asked) {
  std::vector<std::unique_ptr<PartitionProbe>> probes;
  probes.push_back(std::make_unique<PlantedProbe>(blockSize, std::move(planted), asked));
  return probes;
}

// The cap turns a walk that never ends into a failure. ASSERT leaves only this helper, so the
// calling test goes on after it.
void RunToTheEnd(CPartitionScanner& scanner) {
  int steps = 0;
  while (scanner.Step()) ASSERT_LT(++steps, 100000);
}

constexpr uint64_t kMiB = 1 << 20;

// Steps are in bytes: 512 probes each sector of a small volume, and 0x8000000 is a stride of 128
// MiB. A volume of exactly 128 MiB already gets the larger step of 4096.
TEST(GetStepSize, GrowsWithTheVolume) {
  EXPECT_EQ(CPartitionScanner::GetStepSize(100 * kMiB), 512u);
  EXPECT_EQ(CPartitionScanner::GetStepSize(128 * kMiB), 4096u);
  EXPECT_EQ(CPartitionScanner::GetStepSize(1024 * kMiB), 32768u);
  EXPECT_EQ(CPartitionScanner::GetStepSize(4096 * kMiB), 0x400000u);
  EXPECT_EQ(CPartitionScanner::GetStepSize(64ULL << 30), 0x2000000u);
  EXPECT_EQ(CPartitionScanner::GetStepSize(2ULL << 40), 0x8000000u);
}

TEST(PartitionScanner, ASmallDiskIsProbedAtEverySector) {
  std::vector<uint64_t> asked;
  CPartitionScanner scanner(512, 100 * kMiB / 512, Probes(512, {}, &asked));
  RunToTheEnd(scanner);
  // 100 MiB holds 204800 sectors. The count and the loop together prove that none is skipped,
  // repeated or taken out of order.
  ASSERT_EQ(asked.size(), 100 * kMiB / 512);
  for (size_t i = 0; i < asked.size(); ++i) ASSERT_EQ(asked[i], i * 512);
  EXPECT_EQ(scanner.CurrentSector(), scanner.EndSector());
}

TEST(PartitionScanner, ALargeDiskIsProbedInWindowsAndAtTheStride) {
  // 976562500 sectors, far beyond the sizes that are probed sector by sector. The planted
  // partition covers sectors 2048 to 1002047.
  const uint64_t blocks = 500'000'000'000ULL / 512;
  const uint64_t ntfsLength = 1'000'000;
  std::vector<uint64_t> asked;
  CPartitionScanner scanner(512, blocks, Probes(512, {{2048 * 512, {ntfsLength}}}, &asked));
  RunToTheEnd(scanner);
  std::set<uint64_t> sectors;
  for (uint64_t offset : asked) sectors.insert(offset / 512);
  EXPECT_TRUE(sectors.count(2048));
  // The first window ends at 81920 and the second starts at 165888, so 100000 belongs to neither.
  EXPECT_FALSE(sectors.count(100000)) << "between the first two windows";
  // A plain stride of 262144 sectors from 81921 would land on 344065, past the whole second
  // window, which ends at 247808.
  EXPECT_TRUE(sectors.count(165888)) << "the second window's start is never jumped over";
  // The found partition's end gets a window probed sector by sector.
  EXPECT_TRUE(scanner.Windows().Find(2048 + ntfsLength).found);
  // Sector 1002049 is no multiple of the stride, so it is reached only if the walk slows to single
  // sectors inside the new window.
  EXPECT_TRUE(sectors.count(2048 + ntfsLength + 1));
  ASSERT_EQ(scanner.FoundPartitions().size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(scanner.FoundPartitions()[0].file->GetPath()).find("part0000.dmg") != std::string::npos,
            true);
  // Outside windows the positions are one 128 MiB stride apart.
  EXPECT_LT(sectors.size(), 6 * 81921u + blocks / 262144 + 10);
}

// The planted ranges end at sectors 1063, 24096 and 105000, so none overlaps the next and all
// three have to be reported.
TEST(PartitionScanner, FoundPartitionsAreNumberedInTheOrderFound) {
  CPartitionScanner scanner(512, 100 * kMiB / 512,
                            Probes(512, {{63 * 512, {1000}}, {4096 * 512, {20000}}, {100000 * 512, {5000}}}, nullptr));
  RunToTheEnd(scanner);
  const auto& found = scanner.FoundPartitions();
  ASSERT_EQ(found.size(), 3u);
  const char* names[] = {"part0000.dmg", "part0001.dmg", "part0002.dmg"};
  const uint64_t offsets[] = {63 * 512, 4096 * 512, 100000 * 512};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(Utf16ToUtf8(found[i].file->GetPath()).find(names[i]), std::string::npos);
    EXPECT_EQ(found[i].byteOffset, offsets[i]);
  }
}

TEST(PartitionScanner, BackupBootRecordsAreNotSecondPartitions) {
  // A FAT32 backup boot sector six sectors in describes the same partition.
  CPartitionScanner scanner(512, 100 * kMiB / 512,
                            Probes(512, {{2048 * 512, {81920}}, {2054 * 512, {81920}}}, nullptr));
  RunToTheEnd(scanner);
  // Sector 2054 lies inside the partition found at 2048, which runs up to 83968, so the second
  // answer must not add an entry. The one kept is the earlier.
  ASSERT_EQ(scanner.FoundPartitions().size(), 1u);
  EXPECT_EQ(scanner.FoundPartitions()[0].byteOffset, 2048u * 512);
}

// Positions count 512-byte units whatever the sector size, so the 76800 blocks here end at 614400,
// and only one unit in eight is a sector boundary of this disk.
TEST(PartitionScanner, LargeSectorDisksAreSearchedWholeOnSectorBoundaries) {
  const uint64_t blocks = 300 * kMiB / 4096;
  std::vector<uint64_t> asked;
  CPartitionScanner scanner(4096, blocks, Probes(4096, {{kMiB, {20000}}}, &asked));
  EXPECT_EQ(scanner.EndSector(), blocks * 8) << "the whole disk, in 512-byte units";
  RunToTheEnd(scanner);
  for (uint64_t offset : asked) ASSERT_EQ(offset % 4096, 0u) << offset;
  // Taking the block count for 512-byte units would end the search at 76800 * 512 bytes, which is
  // 37.5 MiB.
  EXPECT_GT(asked.back(), 299 * kMiB);
  ASSERT_EQ(scanner.FoundPartitions().size(), 1u);
  // The end window lies where the partition ends: 20000 blocks of 4096 bytes.
  EXPECT_TRUE(scanner.Windows().Find(kMiB / 512 + 20000 * 8).found);
}

TEST(PartitionScanner, AVolumeWithoutBlocksEndsAtOnce) {
  ::testing::internal::CaptureStderr();
  // The constructor itself writes the message, so the capture has to be started before it and read
  // right after it.
  CPartitionScanner scanner(512, 0, Probes(512, {}, nullptr));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Interal error: partition scanner is inited with NULL afs!"), std::string::npos);
  EXPECT_FALSE(scanner.Step());
  EXPECT_TRUE(scanner.FoundPartitions().empty());
}

TEST(PartitionScanner, StepGivesControlBackWhileWorkRemains) {
  CPartitionScanner scanner(512, 100 * kMiB / 512, Probes(512, {}, nullptr));
  EXPECT_EQ(scanner.CurrentSector(), 0u);
  bool more = scanner.Step();
  // Whether a single step finishes this disk is left open; progress is required only when more
  // work is reported.
  if (more) {
    EXPECT_GT(scanner.CurrentSector(), 0u);
  }
  RunToTheEnd(scanner);
  // Calling again after the end must be harmless and keep answering false.
  EXPECT_FALSE(scanner.Step());
}

}  // namespace
}  // namespace qx
