// qxscan find-partitions end to end: disks whose partition table was zeroed,
// with 512- and 4096-byte sectors; the search finds every file system at its
// offset.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// One output row without its name column. The defaulted equality lets whole result lists be
// compared, so a wrong order, offset or size fails a test.
struct Found {
  std::string kind;
  uint64_t offset;
  uint64_t size;
  bool operator==(const Found&) const = default;
};

// gtest prints a mismatch through this operator, as FAT@1048576+41943040 for 40 MiB at 1 MiB.
std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << f.kind << "@" << f.offset << "+" << f.size;
}

// A failed run is recorded but does not stop the parsing, and empty output gives an empty list,
// which the caller's comparison then reports as well.
std::vector<Found> FindPartitions(const std::vector<std::string>& args) {
  CommandResult run = RunQxscan(QXSCAN_PATH, args);
  EXPECT_TRUE(run.Ok()) << run.Describe();
  std::vector<Found> found;
  auto rows = SplitTsv(run.out);
  if (rows.empty()) return found;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "kind", "offset", "size"}));
  for (size_t i = 1; i < rows.size(); ++i) {
    // Checked before the columns are indexed; a short or long row fails the test and is skipped.
    // Row 0 is the header, so data starts at 1.
    if (rows[i].size() != 4) {
      ADD_FAILURE() << "bad row in " << run.out;
      continue;
    }
    found.push_back({rows[i][1], std::stoull(rows[i][2]), std::stoull(rows[i][3])});
  }
  return found;
}

// Partition starts and lengths are in 512-byte sectors: 2048 + 81920 = 83968 is the first one's
// end, which leaves 1 MiB free before the second at 86016.
FixtureStatus BuildTwoPartitionDisk(const std::string& folder) {
  const std::string disk = folder + "/disk.img";
  // FAT32 at 1 MiB (40 MiB), ext4 with 1 KiB blocks at 42 MiB (70 MiB): enough
  // block groups for the backup superblocks the ext finder checks.
  FixtureStatus status = MakePartitionedImage(disk, 120 * kMiB, PartitionTable::kMbr,
                                              {{2048, 81920, "c", ""}, {86016, 143360, "83", ""}});
  if (!status.ok()) return status;
  FatOptions fat;
  fat.fatBits = 32;
  fat.sizeBytes = 40 * kMiB;
  // FAT32 needs at least 65525 clusters. 40 MiB in 512-byte clusters gives nearly 81920; two
  // sectors per cluster would give too few.
  fat.sectorsPerCluster = 1;
  status = MakeFatImage(folder + "/fat.img", fat, {{"photo.jpg", RandomBytes(5000, 1)}});
  if (!status.ok()) return status;
  Ext4Options ext;
  ext.sizeBytes = 70 * kMiB;
  ext.blockSize = 1024;
  status = MakeExt4Image(folder + "/ext.img", ext, {{"notes.txt", RandomBytes(3000, 2)}});
  if (!status.ok()) return status;
  // The byte offsets here and below must equal the partition starts above, as the test expects the
  // file systems there.
  status = WriteImageAt(disk, folder + "/fat.img", 2048 * 512);
  if (!status.ok()) return status;
  status = WriteImageAt(disk, folder + "/ext.img", 86016ULL * 512);
  if (!status.ok()) return status;
  RemoveTree(folder + "/fat.img");
  RemoveTree(folder + "/ext.img");
  // The partition table is gone.
  return PatchBytes(disk, 0, std::string(512, '\0'));
}

TEST(QxscanFindPartitions, FindsBothPartitionsOfAZeroedTable) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("partsearch-two-v1", BuildTwoPartitionDisk, folder));
  // sfdisk -d prints a start= field for a partition it knows, so its absence shows that the
  // results below cannot come from a table.
  CommandResult table = RunCommand({"sfdisk", "-d", folder + "/disk.img"});
  EXPECT_EQ(table.out.find("start="), std::string::npos) << "the table is still there";
  std::vector<Found> found = FindPartitions({"find-partitions", folder + "/disk.img"});
  EXPECT_EQ(found, (std::vector<Found>{{"FAT", 2048 * 512, 40 * kMiB}, {"EXT", 86016ULL * 512, 70 * kMiB}}));
}

FixtureStatus BuildFourKiBDisk(const std::string& folder) {
  const std::string disk = folder + "/disk4k.img";
  CommandResult sized = RunCommand({"truncate", "-s", "320M", disk});
  if (!sized.Ok()) return FixtureStatus::Failed("truncate: " + sized.Describe());
  // The offset counts 4096-byte sectors, 256 * 4096 = 1 MiB, while the last argument counts 1 KiB
  // blocks, 307200 = 300 MiB. That makes about 76800 clusters, enough for FAT32.
  CommandResult made = RunCommand({"mkfs.vfat", "-F", "32", "-S", "4096", "-s", "1", "--offset", "256", disk, "307200"});
  if (!made.Ok()) return FixtureStatus::Failed("mkfs.vfat: " + made.Describe());
  return PatchBytes(disk, 0, std::string(4096, '\0'));
}

TEST(QxscanFindPartitions, FindsAFileSystemOnAFourKiBSectorDisk) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("partsearch-4k-v1", BuildFourKiBDisk, folder));
  std::vector<Found> found = FindPartitions({"find-partitions", folder + "/disk4k.img", "--sector-size", "4096"});
  // The size is that of the file system, 300 MiB, not the 320 MiB of the disk.
  EXPECT_EQ(found, (std::vector<Found>{{"FAT", kMiB, 300 * kMiB}}));
}

TEST(QxscanFindPartitions, BadInputFailsWithOneClearLine) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The file x is not created, so the last two cases expect the complaint about the option rather
  // than about the file.
  const Case cases[] = {
      {{"find-partitions"}, "usage"},
      {{"find-partitions", dir.File("missing.img")}, "cannot open"},
      {{"find-partitions", dir.File("x"), "--sector-size", "700"}, "multiple of 512"},
      {{"find-partitions", dir.File("x"), "--sector-size"}, "--sector-size"},
  };
  for (const Case& c : cases) {
    CommandResult run = RunQxscan(QXSCAN_PATH, c.args);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace qx::test
