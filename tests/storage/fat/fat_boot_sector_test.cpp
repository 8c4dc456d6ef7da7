// Boot-sector checks, the two layouts and FAT entry decoding.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "storage/fat/fat_boot_sector.h"
#include "storage/fat/fat_layout.h"
#include "storage/fat/fat_table.h"
#include "tests/storage/fat/fat_test_bytes.h"

namespace qx {
namespace {

using test::BootSectorSpec;
using test::Fat32WithClusters;
using test::MakeBootSector;

// Builds boot sectors from a valid FAT32 shape, changes single fields and checks both results of
// detectFatType: the return value, true here only for FAT32, and the type it writes. The type
// often starts at -1, which shows that it is written on refusal too. The layout tests then convert
// between clusters and byte offsets, once from a volume length with a data start set later and
// once from a boot sector's own fields. The last tests decode FAT entries in their three widths
// and recognise the values that end a chain.
TEST(DetectFatType, AcceptsFat32AndReportsItsType) {
  auto sector = MakeBootSector(Fat32WithClusters(70000));
  int32_t type = -1;
  EXPECT_TRUE(detectFatType(sector.data(), type));
  EXPECT_EQ(type, kFat32);
}

TEST(DetectFatType, ClusterCountBoundariesDecideTheType) {
  int32_t type = -1;
  // 65525 is the smallest cluster count that makes a volume FAT32.
  auto fat32 = Fat32WithClusters(65525);
  // 512 root entries of 32 bytes take 16384 bytes, which is 32 sectors of 512.
  fat32.rootEntries = 512;
  fat32.totalSectors += 32;  // room for the root folder, so the count stays 65525
  auto sector = MakeBootSector(fat32);
  EXPECT_FALSE(detectFatType(sector.data(), type));
  EXPECT_EQ(type, kNotFat) << "FAT32 with root entries";

  // 4085 is the smallest FAT16 count; one cluster fewer, as in the last case, is FAT12.
  auto fat16 = Fat32WithClusters(4085);
  fat16.rootEntries = 0;
  sector = MakeBootSector(fat16);
  // The FAT32 test only asks for zero root entries above 65524 clusters, so a
  // FAT16 count passes the structure checks and is typed, then refused.
  EXPECT_FALSE(detectFatType(sector.data(), type));
  EXPECT_EQ(type, kFat16);

  sector = MakeBootSector(Fat32WithClusters(4084));
  EXPECT_FALSE(detectFatType(sector.data(), type));
  EXPECT_EQ(type, kFat12);
}

TEST(DetectFatType, EachStructuralCheckRefusesWithTypeZero) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; their auto parameter
    // takes its type from this signature.
    void (*spoil)(std::array<uint8_t, 512>&);
  };
  // Each row spoils one thing in an otherwise valid sector, so the refusal can only come from that
  // check.
  const Case cases[] = {
      {"signature", [](auto& s) { s[511] = 0x00; }},
      {"jump", [](auto& s) { s[0] = 0x00; }},
      {"short jump without nop", [](auto& s) { s[2] = 0x00; }},
      {"bytes per sector", [](auto& s) { StoreLe16(&s[11], 513); }},
      {"sectors per cluster", [](auto& s) { s[13] = 3; }},
      {"reserved sectors", [](auto& s) { StoreLe16(&s[14], 0); }},
      {"number of FATs", [](auto& s) { s[16] = 0; }},
      {"sectors per FAT", [](auto& s) { StoreLe32(&s[36], 0); }},
      {"media", [](auto& s) { s[21] = 0xF1; }},
      // Metadata larger than the volume: an unchecked subtraction would turn
      // this into billions of clusters and a "FAT32".
      {"metadata beyond the volume", [](auto& s) { StoreLe32(&s[32], 100); }},
      {"total sectors zero", [](auto& s) { StoreLe32(&s[32], 0); }},
  };
  for (const Case& c : cases) {
    // Built anew for every row so that damage from earlier rows does not add up.
    auto sector = MakeBootSector(Fat32WithClusters(70000));
    c.spoil(sector);
    int32_t type = -1;
    EXPECT_FALSE(detectFatType(sector.data(), type)) << c.what;
    EXPECT_EQ(type, kNotFat) << c.what;
  }
}

TEST(DetectFatType, LongJumpAndMediaF0AreAccepted) {
  auto sector = MakeBootSector(Fat32WithClusters(70000));
  sector[0] = 0xE9;
  // A zero here is refused after the short jump 0xEB, which needs 0x90 as its third byte; after
  // 0xE9 this byte belongs to the jump distance.
  sector[2] = 0x00;
  sector[21] = 0xF0;
  int32_t type = 0;
  EXPECT_TRUE(detectFatType(sector.data(), type));
}

TEST(DetectFatType, RandomSectorsWithASignatureAreNotFat32UnlessTheyAddUp) {
  // The standard fixes this generator's output for a given seed, so the number of accepted sectors
  // does not vary between runs.
  std::mt19937 random(12345);
  std::array<uint8_t, 512> sector{};
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    for (auto& b : sector) b = static_cast<uint8_t>(random());
    // Jump and signature are made right on purpose, leaving the remaining fields to refuse the
    // sector.
    sector[0] = 0xEB;
    sector[2] = 0x90;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    int32_t type = 0;
    if (!detectFatType(sector.data(), type)) continue;
    ++accepted;
    BootSectorFields f = ReadBootSectorFields(sector.data());
    // An accepted sector must leave room for data after its metadata and hold at least the FAT32
    // minimum of clusters.
    ASSERT_GT(f.totalSectors, f.FirstDataSector());
    ASSERT_GE(f.ClusterCount(), 65525u);
  }
  // Random fields almost never describe a consistent FAT32 volume.
  EXPECT_LT(accepted, 20);
}

TEST(Fat32Layout, GuessesTheClusterSizeFromTheLength) {
  struct Row {
    uint64_t length;
    uint64_t clusterSize;
  };
  // The sizes step up exactly at the limits: 63 MiB still gives 512, 64 MiB already 1024.
  const Row rows[] = {{63ULL << 20, 512},      {64ULL << 20, 1024}, {128ULL << 20, 2048},
                      {256ULL << 20, 4096},    {8ULL << 30, 8192},  {16ULL << 30, 16384},
                      {40ULL << 30, 32768}};
  for (const Row& row : rows) {
    // A cluster size of 0 asks the layout to guess.
    Fat32Layout layout(row.length, 0);
    EXPECT_EQ(layout.GetClusterSize(), row.clusterSize) << row.length;
    EXPECT_EQ(layout.GetClusterCount(), row.length / row.clusterSize);
  }
  // A given size wins over the guess, which would be 1024 for this length.
  EXPECT_EQ(Fat32Layout(64ULL << 20, 4096).GetClusterSize(), 4096u);
}

TEST(Fat32Layout, MapsClustersAndOffsetsAroundTheDataStart) {
  Fat32Layout layout(100ULL << 20, 4096);
  // Clusters are numbered from 2, so 1 has no place and maps to 0; cluster 2 also gives 0 here,
  // but only because the data start is still 0.
  EXPECT_EQ(layout.ClusterToOffset(1), 0u);
  EXPECT_EQ(layout.ClusterToOffset(2), 0u);
  layout.SetDataStart(0x100000);
  EXPECT_EQ(layout.ClusterToOffset(2), 0x100000u);
  EXPECT_EQ(layout.ClusterToOffset(5), 0x100000u + 3 * 4096);
  // One byte before the data start belongs to no cluster, which is reported as 0.
  EXPECT_EQ(layout.OffsetToCluster(0xFFFFF), 0u);
  EXPECT_EQ(layout.OffsetToCluster(0x100000 + 3 * 4096 + 17), 5u);
  // Numbering from 2 makes the last cluster the count plus one: 25600 clusters end at 25601.
  EXPECT_EQ(layout.GetMaxCluster(), layout.GetClusterCount() + 1);
  EXPECT_EQ(layout.GetSectorSize(), 512);
}

TEST(Fat32BootSectorLayout, ComputesGeometryFromTheSector) {
  BootSectorSpec shape = Fat32WithClusters(70000);
  // Changed after the shape was computed, so the sector no longer describes 70000 clusters; the
  // expectations below are worked out from the fields instead.
  shape.bytesPerSector = 4096;
  shape.sectorsPerCluster = 2;
  auto sector = MakeBootSector(shape);
  Fat32BootSectorLayout layout(sector.data());
  const uint64_t firstData = shape.reservedSectors + shape.numberOfFats * shape.sectorsPerFat;
  EXPECT_EQ(layout.GetSectorSize(), 4096);
  EXPECT_EQ(layout.GetClusterSize(), 8192u);
  EXPECT_EQ(layout.GetLength(), 4096ULL * shape.totalSectors);
  // The count covers the whole volume, metadata included, and not just the data area.
  EXPECT_EQ(layout.GetClusterCount(), shape.totalSectors / 2);
  EXPECT_EQ(layout.ClusterToOffset(2), firstData * 4096);
  // Cluster 10 lies eight clusters after cluster 2, and at two sectors each that is 16 sectors.
  EXPECT_EQ(layout.ClusterToOffset(10), (firstData + 16) * 4096);
  EXPECT_EQ(layout.OffsetToCluster((firstData + 16) * 4096 + 100), 10u);
  EXPECT_EQ(layout.OffsetToCluster(0), 0u);
}

TEST(FatEntries, DecodeTheThreeWidths) {
  // FAT12: clusters 2 and 3 hold 0x123 and 0x456, packed in three bytes.
  const uint8_t fat12[] = {0xF8, 0xFF, 0xFF, 0x23, 0x61, 0x45};
  // FAT12 entries take one and a half bytes, so the offset is the cluster plus half of it, rounded
  // down.
  EXPECT_EQ(fatEntryOffset(kFat12, 2), 3u);
  EXPECT_EQ(fatEntryOffset(kFat12, 3), 4u);
  // Bytes 0x23 0x61 read as 0x6123. An even cluster takes the low 12 bits, 0x123; the odd one
  // reads 0x4561 and takes the high 12 bits, 0x456.
  EXPECT_EQ(FatEntryValue(kFat12, fat12 + 3, 2), 0x123u);
  EXPECT_EQ(FatEntryValue(kFat12, fat12 + 4, 3), 0x456u);

  const uint8_t fat16[] = {0x34, 0x12};
  EXPECT_EQ(fatEntryOffset(kFat16, 7), 14u);
  EXPECT_EQ(FatEntryValue(kFat16, fat16, 7), 0x1234u);

  const uint8_t fat32[] = {0x78, 0x56, 0x34, 0xF2};
  EXPECT_EQ(fatEntryOffset(kFat32, 7), 28u);
  // The stored value is 0xF2345678; masking off the top four bits leaves 0x02345678.
  EXPECT_EQ(FatEntryValue(kFat32, fat32, 7), 0x02345678u) << "upper four bits are reserved";

  EXPECT_THROW(fatEntryOffset(kNotFat, 7), std::runtime_error);
  // EXPECT_THROW sees only the exception's type, so the message is read in a handler.
  try {
    fatEntryOffset(4, 7);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown FS");
  }
}

TEST(FatEntries, EndOfChainMarkers) {
  struct Row {
    int32_t type;
    uint32_t value;
    bool end;
  };
  // For each width the value just below the first end marker, the bad-cluster mark, must not end a
  // chain. A value too wide for FAT16 does not either, while an unknown type ends at once, even on
  // an ordinary cluster number.
  const Row rows[] = {{kFat12, 0xFF7, false},        {kFat12, 0xFF8, true},        {kFat12, 0xFFF, true},
                      {kFat16, 0xFFF7, false},       {kFat16, 0xFFF8, true},       {kFat16, 0x10000, false},
                      {kFat32, 0x0FFFFFF7, false},   {kFat32, 0x0FFFFFF8, true},   {kFat32, 0x0FFFFFFF, true},
                      {kFat32, 2, false},            {kNotFat, 2, true}};
  for (const Row& row : rows) EXPECT_EQ(isEndOfChain(row.type, row.value), row.end) << row.type << " " << row.value;
}

}  // namespace
}  // namespace qx
