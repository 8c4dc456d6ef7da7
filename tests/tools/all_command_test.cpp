// qxscan all end to end on a whole-disk image (MBR) holding a FAT32 and an
// ext4 partition of more than 128 MiB each, with deleted files and deleted
// JPEGs: with the table intact, with the table zeroed (the partitions are
// found again), and on one chosen partition; each on a disk of 512-byte
// sectors and on one of 4096-byte sectors (its table in 4096-byte units;
// the FAT32 volume keeps 512-byte sectors, as mtools cannot fill one with
// larger sectors).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFatOffset = kMiB;
constexpr uint64_t kVolumeBytes = 150 * kMiB;
constexpr uint64_t kExtOffset = 152 * kMiB;

struct Planted {
  std::string pathInVolume;
  std::string md5;
};

// The pictures and files of the fixture, made once per sector size.
FixtureStatus MakeAllMethodsDisk(const std::string& folder, int sectorSize) {
  std::vector<std::string> jpegs;
  for (int i = 0; i < 3; ++i) {
    const std::string jpeg = folder + "/pic" + std::to_string(i) + ".jpg";
    FixtureStatus made = MakeJpeg(jpeg, 200 + 24 * i, 150, 30 + i);
    if (!made.ok()) return made;
    jpegs.push_back(ReadFile(jpeg));
  }
  const std::string fat = folder + "/fat.img";
  FatOptions fatOptions;
  fatOptions.sizeBytes = kVolumeBytes;
  FixtureStatus made = MakeFatImage(fat, fatOptions,
                                    {{"notes.txt", RandomBytes(3000, 1)},
                                     {"lost letter.txt", RandomBytes(7000, 2)},
                                     {"DCIM/holiday one.jpg", jpegs[0]},
                                     {"DCIM/holiday two.jpg", jpegs[1]}});
  if (!made.ok()) return made;
  made = DeleteFatFiles(fat, {"lost letter.txt", "DCIM/holiday one.jpg", "DCIM/holiday two.jpg"});
  if (!made.ok()) return made;
  const std::string ext = folder + "/ext.img";
  Ext4Options extOptions;
  extOptions.sizeBytes = kVolumeBytes;
  made = MakeExt4Image(ext, extOptions, {{"keep.txt", RandomBytes(5000, 3)}, {"gone.jpg", jpegs[2]}});
  if (!made.ok()) return made;
  made = DeleteExt4Files(ext, {"gone.jpg"});
  if (!made.ok()) return made;

  const uint64_t sector = static_cast<uint64_t>(sectorSize);
  for (const char* name : {"intact.img", "zeroed.img"}) {
    const std::string disk = folder + "/" + name;
    made = MakePartitionedImage(disk, 310 * kMiB, PartitionTable::kMbr,
                                {{kFatOffset / sector, kVolumeBytes / sector, "c", ""},
                                 {kExtOffset / sector, kVolumeBytes / sector, "83", ""}},
                                sectorSize);
    if (!made.ok()) return made;
    if (!(made = WriteImageAt(disk, fat, kFatOffset)).ok()) return made;
    if (!(made = WriteImageAt(disk, ext, kExtOffset)).ok()) return made;
  }
  std::remove(fat.c_str());
  std::remove(ext.c_str());
  return PatchBytes(folder + "/zeroed.img", 446, std::string(66, '\0'));
}

class AllCommand : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int sectorSize = GetParam();
    QX_REQUIRE_FIXTURE(CachedFixture(
        "all-methods-disk-" + std::to_string(sectorSize),
        [sectorSize](const std::string& folder) { return MakeAllMethodsDisk(folder, sectorSize); }, folder_));
    for (int i = 0; i < 3; ++i) jpegMd5_.push_back(Md5OfFile(folder_ + "/pic" + std::to_string(i) + ".jpg"));
  }

  // Runs qxscan all with --out; the rows by path (a path found twice, by
  // a quick scan and by a catalog rebuild, has several).
  std::multimap<std::string, std::vector<std::string>> Recover(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"all", folder_ + "/" + extra[0], "--out", out_.Path() + "/out"};
    args.insert(args.end(), extra.begin() + 1, extra.end());
    CommandResult run = RunQxscan(QXSCAN_PATH, args, 300);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::multimap<std::string, std::vector<std::string>> rows;
    for (const auto& row : SplitTsv(run.out))
      if (row.size() >= 4 && row[0] != "path") rows.insert({row[0], row});
    return rows;
  }

  // How many recovered files carved by the deep scan (below "\Pictures")
  // have each planted picture's bytes.
  std::vector<int> CarvedCopies(const std::multimap<std::string, std::vector<std::string>>& rows) const {
    std::vector<int> copies(jpegMd5_.size(), 0);
    for (const auto& [path, row] : rows) {
      if (path.rfind("\\Pictures\\", 0) != 0) continue;
      const std::string md5 = Md5OfFile(row[3]);
      for (size_t i = 0; i < jpegMd5_.size(); ++i)
        if (md5 == jpegMd5_[i]) ++copies[i];
    }
    return copies;
  }

  // Whether one recovered file at `path` has the MD5 `md5`.
  static bool RecoveredIntact(const std::multimap<std::string, std::vector<std::string>>& rows,
                              const std::string& path, const std::string& md5) {
    auto [first, last] = rows.equal_range(path);
    for (auto it = first; it != last; ++it)
      if (it->second[2] == "recovered" && Md5OfFile(it->second[3]) == md5) return true;
    return false;
  }

  // Whether every recovered file at `path` has the MD5 `md5`: a second
  // copy with other bytes (a catalog rebuild that placed the name at the
  // wrong clusters) would hand the user a damaged file beside the right one.
  static bool EveryCopyIntact(const std::multimap<std::string, std::vector<std::string>>& rows,
                              const std::string& path, const std::string& md5) {
    auto [first, last] = rows.equal_range(path);
    for (auto it = first; it != last; ++it)
      if (it->second[2] == "recovered" && Md5OfFile(it->second[3]) != md5) return false;
    return true;
  }

  // Whether the FAT32 volume's files come back by name through the table.
  // On the disk of 4096-byte sectors its 512-byte sectors do not fall on
  // the disk's sectors, and the FAT32 quick scan refuses it; its deleted
  // pictures are still carved.
  static bool FatNamesThroughTheTable() { return GetParam() == 512; }

  std::string folder_;
  std::vector<std::string> jpegMd5_;
  TempDir out_;
};

TEST_P(AllCommand, IntactTableJoinsTheAreasAndCarvesEachDeletedPictureOnce) {
  const auto rows = Recover({"intact.img"});
  EXPECT_EQ(CarvedCopies(rows), (std::vector<int>{1, 1, 1}));
  EXPECT_TRUE(RecoveredIntact(rows, "\\gone.jpg", jpegMd5_[2]));
  if (FatNamesThroughTheTable()) {
    EXPECT_TRUE(RecoveredIntact(rows, "\\lost letter.txt", Md5Hex(RandomBytes(7000, 2))));
    EXPECT_TRUE(RecoveredIntact(rows, "\\DCIM\\holiday one.jpg", jpegMd5_[0]));
  }
}

TEST_P(AllCommand, ZeroedTableFindsBothPartitionsAndRecoversByName) {
  const auto rows = Recover({"zeroed.img"});
  const std::pair<std::string, std::string> named[] = {
      {"\\notes.txt", Md5Hex(RandomBytes(3000, 1))},
      {"\\lost letter.txt", Md5Hex(RandomBytes(7000, 2))},
      {"\\DCIM\\holiday one.jpg", jpegMd5_[0]},
      {"\\DCIM\\holiday two.jpg", jpegMd5_[1]},
      {"\\gone.jpg", jpegMd5_[2]},
  };
  for (const auto& [path, md5] : named) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(RecoveredIntact(rows, path, md5));
    EXPECT_TRUE(EveryCopyIntact(rows, path, md5));
  }
  // Both lost file systems were found by carving or the search, and the
  // ext4 partition was quick-scanned: its live file is listed.
  EXPECT_TRUE(rows.count("\\keep.txt"));
  for (int copies : CarvedCopies(rows)) EXPECT_GE(copies, 1);
}

TEST_P(AllCommand, OneChosenPartition) {
  const auto rows = Recover({"intact.img", "--part", "2"});
  // Partition 2 as the disk list numbers it: the FAT32 volume after the
  // unallocated start.
  EXPECT_EQ(rows.count("\\lost letter.txt") != 0, FatNamesThroughTheTable());
  EXPECT_FALSE(rows.count("\\keep.txt"));
  const std::vector<int> copies = CarvedCopies(rows);
  EXPECT_EQ(copies[0], 1);
  EXPECT_EQ(copies[1], 1);
  EXPECT_EQ(copies[2], 0);
}

TEST_P(AllCommand, RefusesABadPartitionNumberAndADestinationOnTheImage) {
  CommandResult run = RunQxscan(QXSCAN_PATH, {"all", folder_ + "/intact.img", "--part", "9"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("does not exist"), std::string::npos) << run.err;
  run = RunQxscan(QXSCAN_PATH, {"all", folder_ + "/intact.img", "--offset", "5", "--part", "1"});
  EXPECT_EQ(run.exitCode, 2);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, AllCommand, ::testing::Values(512, 4096),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Sectors" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace qx::test
