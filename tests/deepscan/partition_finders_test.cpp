// The partition finders on real file systems made by mkfs.vfat, mkfs.ext4 and
// mkntfs, placed at offsets inside a larger sparse image, in both uses: the
// deep scan's found files and VerifyPartitionAt; and on synthetic boot
// records for the cases the tools cannot make.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/byte_order.h"
#include "deepscan/file_volume_reader.h"
#include "deepscan/partition_finders.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// name doubles as the image's file name in the fixture folder and as the key for Named. kind must
// be spelled like the folder under \Partitions\, since the deep-scan test compares the two, and
// FinderFor picks the finder by it. offset has to be a whole number of MiB because PlaceInto seeks
// in that unit.
struct PlacedPartition {
  std::string name;
  std::string kind;  // FAT, NTFS, EXT
  uint64_t offset = 0;
  uint64_t size = 0;
  // NTFS counts one sector less than the volume: its backup boot sector lies
  // after the sectors it declares.
  uint64_t DeclaredSize() const { return kind == "NTFS" ? size - 512 : size; }
};

struct PartitionDisk {
  std::string path;
  std::vector<PlacedPartition> partitions;
};

// dd counts seek in blocks of bs, so the offset is divided by 1 MiB and a remainder would be
// dropped. notrunc keeps the length of the disk and the partitions already copied. sparse skips
// blocks of zeros instead of writing them, which is correct because the target range is still an
// unwritten hole that reads as zeros.
FixtureStatus PlaceInto(const std::string& disk, const std::string& part, uint64_t offset) {
  CommandResult copied = RunCommand({"dd", "if=" + part, "of=" + disk, "bs=1M", "seek=" + std::to_string(offset / kMiB),
                                     "conv=notrunc,sparse", "status=none"});
  return copied.Ok() ? FixtureStatus::Ok() : FixtureStatus::Failed("dd: " + copied.Describe());
}

// One sparse disk with five file systems at MiB offsets, made once per run.
const PartitionDisk* GetDisk(FixtureStatus& status) {
  // The statics hold the outcome for the whole process: a failure is remembered too, so later
  // tests get the same status at once instead of running the tools again, and the returned pointer
  // stays valid between tests.
  static PartitionDisk disk;
  static FixtureStatus made = FixtureStatus::Failed("not made");
  static bool tried = false;
  if (tried) {
    status = made;
    return made.ok() ? &disk : nullptr;
  }
  tried = true;
  // Entries are in disk order and must not overlap: fat32, for example, takes MiB 30 to 70 and
  // ext1k starts at 80. Each size has to equal the sizeBytes given to the tool below. Tests also
  // use the positions 0, 2 and 3 and expect found files in this order, so inserting or reordering
  // entries changes them.
  const std::vector<PlacedPartition> layout = {
      {"fat16", "FAT", 1 * kMiB, 20 * kMiB},    {"fat32", "FAT", 30 * kMiB, 40 * kMiB},
      {"ext1k", "EXT", 80 * kMiB, 64 * kMiB},   {"ntfs", "NTFS", 160 * kMiB, 300 * kMiB},
      {"ext4k", "EXT", 480 * kMiB, 300 * kMiB}, {"ext4g", "EXT", 785 * kMiB, 40 * kMiB},
  };
  std::string folder;
  made = CachedFixture(
      "deepscan-partitions-v2",
      [&](const std::string& dir) -> FixtureStatus {
        FatOptions fat16;
        fat16.fatBits = 16;
        fat16.sizeBytes = 20 * kMiB;
        FixtureStatus s = MakeFatImage(dir + "/fat16", fat16, {{"a.txt", "hello"}});
        if (!s.ok()) return s;
        FatOptions fat32;
        fat32.fatBits = 32;
        fat32.sizeBytes = 40 * kMiB;
        // One sector per cluster keeps a volume this small FAT32 by cluster count: 40 MiB is 81920
        // sectors, which leaves about 80000 clusters, above the limit of 65525. Two sectors per
        // cluster would give about 40000, a FAT16 count.
        fat32.sectorsPerCluster = 1;
        if (!(s = MakeFatImage(dir + "/fat32", fat32, {{"b.txt", "world"}})).ok()) return s;
        Ext4Options ext1k;
        ext1k.sizeBytes = 64 * kMiB;
        ext1k.blockSize = 1024;
        if (!(s = MakeExt4Image(dir + "/ext1k", ext1k, {{"c.txt", "x"}})).ok()) return s;
        Ext4Options ext4k;
        ext4k.sizeBytes = 300 * kMiB;
        // 300 MiB is 76800 blocks of 4 KiB. With mkfs's usual 32768 blocks per group that makes
        // three groups, so of the backup groups 1, 3, 5 and 7 only group 1 exists here.
        ext4k.blockSize = 4096;
        if (!(s = MakeExt4Image(dir + "/ext4k", ext4k, {})).ok()) return s;
        // 4 KiB blocks in ten small groups: backups in groups 1, 3, 5 and 7.
        Ext4Options ext4g;
        ext4g.sizeBytes = 40 * kMiB;
        ext4g.blockSize = 4096;
        ext4g.blocksPerGroup = 1024;
        if (!(s = MakeExt4Image(dir + "/ext4g", ext4g, {{"d.txt", "y"}})).ok()) return s;
        NtfsOptions ntfs;
        ntfs.sizeBytes = 300 * kMiB;
        if (!(s = MakeNtfsImage(dir + "/ntfs", ntfs, {})).ok()) return s;
        const std::string diskPath = dir + "/disk.img";
        // The disk must have its full length before the copies go in. The last partition ends at
        // MiB 825, so 5 MiB of zeros follow it.
        CommandResult sized = RunCommand({"truncate", "-s", std::to_string(830 * kMiB), diskPath});
        if (!sized.Ok()) return FixtureStatus::Failed("truncate: " + sized.Describe());
        for (const PlacedPartition& p : layout) {
          if (!(s = PlaceInto(diskPath, dir + "/" + p.name, p.offset)).ok()) return s;
          // The single image is dropped once copied, so the fixture folder ends up holding just
          // disk.img.
          std::filesystem::remove(dir + "/" + p.name);
        }
        return FixtureStatus::Ok();
      },
      folder);
  status = made;
  if (!made.ok()) return nullptr;
  disk.path = folder + "/disk.img";
  disk.partitions = layout;
  return &disk;
}

// The reader takes over the open file. Returns null if the file cannot be opened. With the default
// block size of 512, block numbers in the tests are byte offsets divided by 512.
std::unique_ptr<FileVolumeReader> OpenDisk(const std::string& path, uint32_t blockSize = 512) {
  std::unique_ptr<platform::File> file;
  if (!platform::PosixFileSystem().OpenReadOnly(path, &file).ok()) return nullptr;
  uint64_t size = 0;
  file->Size(&size);
  return std::make_unique<FileVolumeReader>(std::move(file), 0, size, blockSize);
}

// Any kind other than FAT and NTFS gets the ext finder, so a new kind in the layout needs its own
// branch here.
std::unique_ptr<CDeepAbstract> FinderFor(const std::string& kind) {
  if (kind == "FAT") return std::make_unique<CDeepFatPartition>();
  if (kind == "NTFS") return std::make_unique<CDeepNtfsPartition>();
  return std::make_unique<CDeepExtPartition>();
}

// The disk image is shared by all tests of this fixture, while each test opens its own reader on
// it. Tests damage data through PatchedVolume and leave the image itself unchanged.
class RealPartitions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log has to go to stderr because the damaged-record test captures that stream and
    // compares its text.
    SetPartitionFinderLog(stderr);
    FixtureStatus status;
    disk = GetDisk(status);
    // disk is null when the status is not ok, so this check has to come before disk->path is read.
    QX_REQUIRE_FIXTURE(status);
    volume = OpenDisk(disk->path);
    ASSERT_TRUE(volume);
  }
  const PartitionDisk* disk = nullptr;
  std::unique_ptr<FileVolumeReader> volume;
};

TEST_F(RealPartitions, VerifyPartitionAtFindsEachAtItsOffsetOnly) {
  for (const PlacedPartition& p : disk->partitions) {
    auto finder = FinderFor(p.kind);
    std::unique_ptr<CAbstractFile> found = finder->VerifyPartitionAt(*volume, p.offset);
    ASSERT_TRUE(found) << p.name;
    EXPECT_EQ(found->size, p.DeclaredSize()) << p.name;
    EXPECT_TRUE(found->GetPath().empty());
    // The place is counted in 512-byte blocks. For fat16 it is start 2048, length 40960; for ntfs
    // it is start 327680, length 614399, one less than the 614400 sectors of 300 MiB.
    EXPECT_EQ(found->place->extents, (std::vector<FileExtent>{{p.offset / 512, p.DeclaredSize() / 512}})) << p.name;
    // The same finder object is asked again after a success, so values kept from the first call
    // must not make it accept a start one sector or one MiB too far in.
    EXPECT_FALSE(finder->VerifyPartitionAt(*volume, p.offset + 512)) << p.name;
    EXPECT_FALSE(finder->VerifyPartitionAt(*volume, p.offset + kMiB)) << p.name;
  }
  // Each finder recognises only its own kind.
  EXPECT_FALSE(CDeepNtfsPartition().VerifyPartitionAt(*volume, disk->partitions[0].offset));
  // Positions 0, 3 and 2 in the layout are fat16, ntfs and ext1k.
  EXPECT_FALSE(CDeepFatPartition().VerifyPartitionAt(*volume, disk->partitions[3].offset));
  EXPECT_FALSE(CDeepHfspPartition().VerifyPartitionAt(*volume, disk->partitions[2].offset));
}

TEST_F(RealPartitions, DeepScanReportsEveryPartitionOnceWithItsPlace) {
  CDeepScanner scanner(volume.get(), nullptr);
  AreaScan scan(scanner, *volume);
  std::vector<std::unique_ptr<CAbstractFile>> files;
  // Found files are moved out of the callback's list, so they outlive the call and can be checked
  // after the scan.
  scan.Run({{0, volume->BlockCount()}}, {}, [&](auto& found) {
    for (auto& file : found) files.push_back(std::move(file));
  });
  std::vector<std::string> paths;
  for (const auto& file : files) {
    if (Utf8(file->GetPath()).rfind("\\Partitions\\", 0) == 0) paths.push_back(Utf8(file->GetPath()));
  }
  // File numbers count per folder, not per scan: ext4k is EXT file 1 although it is the fifth
  // partition. The order is that of the disk, as no partition reaches into the next.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "\\Partitions\\FAT\\file000000.dmg", "\\Partitions\\FAT\\file000001.dmg",
                       "\\Partitions\\EXT\\file000000.dmg", "\\Partitions\\NTFS\\file000000.dmg",
                       "\\Partitions\\EXT\\file000001.dmg", "\\Partitions\\EXT\\file000002.dmg"}));
  // This loop runs over every found file, not just those under \Partitions\. A file carved from
  // the contents of a partition therefore fails too, unless it matches a partition's start and
  // kind.
  for (const auto& file : files) {
    const std::string path = Utf8(file->GetPath());
    const uint64_t start = file->place->extents[0].start;
    bool matched = false;
    for (const PlacedPartition& p : disk->partitions) {
      if (start * 512 == p.offset && path.find("\\" + p.kind + "\\") != std::string::npos) {
        EXPECT_EQ(file->size, p.DeclaredSize()) << p.name;
        EXPECT_EQ(file->place->extents[0].length, p.DeclaredSize() / 512) << p.name;
        matched = true;
      }
    }
    EXPECT_TRUE(matched) << path << " at block " << start;
  }
}

// A volume that reads like `base` except for `bytes` placed at `at`: a
// damaged copy of a real file system without copying it.
class PatchedVolume final : public VolumeReader {
 public:
  // The base is kept by reference and must outlive this object; the patch bytes are owned.
  PatchedVolume(const VolumeReader& base, uint64_t at, std::string bytes)
      : base_(base), at_(at), bytes_(std::move(bytes)) {}
  uint32_t BlockSize() const override { return base_.BlockSize(); }
  uint64_t BlockCount() const override { return base_.BlockCount(); }
  uint64_t LastBlock() const override { return base_.LastBlock(); }
  // Reads from the base first, then overwrites the bytes that fall inside the range. A patch of 4
  // bytes at 1000 and a read from 1002 change out[0] and out[1] with the patch's last two bytes.
  // The upper limit is got, not length, so a short read at the end of the volume stays short and
  // nothing is written past what was read.
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    const size_t got = base_.ReadAt(offset, out, length);
    for (size_t i = 0; i < bytes_.size(); ++i) {
      const uint64_t position = at_ + i;
      if (position >= offset && position < offset + got)
        static_cast<char*>(out)[position - offset] = bytes_[i];
    }
    return got;
  }

 private:
  const VolumeReader& base_;
  uint64_t at_;
  std::string bytes_;
};

// Throws for an unknown name, so a misspelled one fails the test instead of yielding a null to
// dereference. The reference points into the disk's own list.
const PlacedPartition& Named(const PartitionDisk& disk, const std::string& name) {
  for (const PlacedPartition& p : disk.partitions)
    if (p.name == name) return p;
  throw std::runtime_error("no partition " + name);
}

TEST_F(RealPartitions, NtfsWithADamagedFileRecordIsIgnoredButLogged) {
  const PlacedPartition& p = Named(*disk, "ntfs");
  // This first run on the intact volume supplies both the log to compare with and the MFT position
  // and record size needed to aim the damage.
  CDeepNtfsPartition healthy;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(healthy.VerifyPartitionAt(*volume, p.offset));
  const std::string healthyLog = ::testing::internal::GetCapturedStderr();
  // mftOffset counts bytes from the start of the partition, so the partition's offset is added.
  // Record 5 is the root directory; with 1024-byte records it starts 5120 bytes into the MFT. The
  // patch replaces its FILE signature.
  const uint64_t record5 = p.offset + healthy.mftOffset + 5 * static_cast<uint64_t>(healthy.mftRecordSize);
  PatchedVolume damaged(*volume, record5, "BAAD");
  // A new finder, so that nothing the healthy run stored can influence the result.
  CDeepNtfsPartition ntfs;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ntfs.VerifyPartitionAt(damaged, p.offset));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The boot check passed, so its five lines are written either way.
  EXPECT_EQ(log, healthyLog);
  // For this layout the first line names block 327680 and size 314572288, which is 300 MiB less
  // one sector.
  const std::string first = "Found NTFS on " + std::to_string(p.offset / 512) + " block, size " +
                            std::to_string(p.DeclaredSize()) + "\n  oemname NTFS    \n  clustersize ";
  // rfind with position 0 matches at the very start or not at all, so this tests for a prefix.
  EXPECT_EQ(log.rfind(first, 0), 0u) << log;
  EXPECT_NE(log.find("  mftAddress " + std::to_string(healthy.mftOffset) + ", recSize 1024\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  idxSize 4096\n"), std::string::npos) << log;
}

TEST_F(RealPartitions, ExtWithFourKiBBlocksIsCheckedAgainstTheBackupsOfGroupsOneToSeven) {
  const PlacedPartition& p = Named(*disk, "ext4g");
  CDeepExtPartition ext;
  ASSERT_TRUE(ext.VerifyPartitionAt(*volume, p.offset));
  EXPECT_EQ(ext.extBlockSize, 4096u);
  EXPECT_EQ(ext.blocksPerGroup, 1024u);
  // One backup is damaged at a time while the primary and the other backups stay intact, so each
  // of the four must be enough to refuse the volume. The magic number lies 56 bytes into a
  // superblock: for group 3 that is 3 x 4 MiB + 56 = 12582968 bytes from the start.
  for (uint64_t group : {1u, 3u, 5u, 7u}) {
    // A backup superblock without its magic number.
    const uint64_t magic = p.offset + group * 1024 * 4096 + 56;
    // The length is given because a literal of two zero characters would convert to an empty
    // string and patch nothing.
    PatchedVolume damaged(*volume, magic, std::string(2, '\0'));
    EXPECT_FALSE(CDeepExtPartition().VerifyPartitionAt(damaged, p.offset)) << "group " << group;
  }
  // Group 9 also holds a backup, but the check stops at group 7.
  PatchedVolume beyond(*volume, p.offset + 9 * 1024 * 4096 + 56, std::string(2, '\0'));
  // The patched copy lies 36 MiB into the 40 MiB volume, so the damage is inside it and still has
  // no effect.
  EXPECT_TRUE(CDeepExtPartition().VerifyPartitionAt(beyond, p.offset));
}

// ---- synthetic boot records -------------------------------------------------

void Put16(Bytes& b, size_t at, uint16_t v) { StoreLe16(b.data() + at, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { StoreLe32(b.data() + at, v); }
void Put64(Bytes& b, size_t at, uint64_t v) { StoreLe64(b.data() + at, v); }
// HFS+ stores its header fields big-endian, unlike the other file systems here.
void PutBe16(Bytes& b, size_t at, uint16_t v) { StoreBe16(b.data() + at, v); }
void PutBe32(Bytes& b, size_t at, uint32_t v) { StoreBe32(b.data() + at, v); }

// A minimal boot record with 512-byte sectors, 32 reserved sectors and two FATs. A sectorsPerFat32
// of 0 selects the FAT16 form, where the 16-bit field at 22 gives 64 sectors per FAT; otherwise
// that field stays 0 and the 32-bit one at 36 counts.
Bytes FatBoot(uint32_t totalSectors, uint16_t rootEntries, uint32_t sectorsPerFat32, uint8_t sectorsPerCluster) {
  Bytes b(512, 0);
  Put16(b, 11, 512);
  b[13] = sectorsPerCluster;
  Put16(b, 14, 32);
  b[16] = 2;
  Put16(b, 17, rootEntries);
  Put32(b, 32, totalSectors);
  if (sectorsPerFat32 == 0) Put16(b, 22, 64);
  Put32(b, 36, sectorsPerFat32);
  Put16(b, 510, 0xAA55);
  return b;
}

// The last two arguments of CheckBootSector are the volume's last block and the block the record
// was read from. In the end-of-volume case, 40960 blocks from block 100 end at 41059, one past the
// last block 41058.
TEST(SyntheticFinders, FatRootEntryRulesAndMinimumSize) {
  CDeepFatPartition fat;
  // FAT16-sized volume (fewer than 65525 clusters) needs root entries.
  EXPECT_FALSE(fat.CheckBootSector(FatBoot(40960, 0, 0, 4).data(), 512, 1 << 20, 0));
  // 40960 sectors less 32 reserved, 128 for the FATs and 32 for the root directory leave 40768, or
  // 10192 clusters of 4 sectors.
  EXPECT_TRUE(fat.CheckBootSector(FatBoot(40960, 512, 0, 4).data(), 512, 1 << 20, 0));
  // FAT32-sized volume must have none; its 32-bit FAT size may pass 0xFFFF.
  EXPECT_FALSE(fat.CheckBootSector(FatBoot(4 << 20, 512, 0x10000, 1).data(), 512, 1 << 24, 0));
  // The FAT size of 0x10000 sectors is the first that 16 bits cannot hold. About four million
  // one-sector clusters remain, far into the FAT32 range.
  EXPECT_TRUE(fat.CheckBootSector(FatBoot(4 << 20, 0, 0x10000, 1).data(), 512, 1 << 24, 0));
  // Past the volume's last block.
  EXPECT_FALSE(fat.CheckBootSector(FatBoot(40960, 512, 0, 4).data(), 512, 40959 + 99, 100));
  // 9 MiB is recognised by the check but too small to report.
  MemoryVolumeReader volume(FatBoot(9 * 2048, 512, 0, 4), 512);
  EXPECT_FALSE(fat.VerifyPartitionAt(volume, 0));
}

TEST(SyntheticFinders, FatCarveReportsWhenTheLastBlockIsPassed) {
  Bytes image(64 * 512, 0x11);
  MemoryVolumeReader volume(image, 512);
  CDeepScanner scanner(&volume, nullptr);
  // A volume of 60000 blocks is needed for the boot record's size; the memory
  // volume is small, so drive the carve directly.
  auto carve = std::make_unique<CDeepFatPartition>(&scanner, 100);
  carve->size = 40960ull * 512;
  // endBlock is the last block inside the partition, here 41059, so the block 42000 fed below lies
  // beyond it.
  carve->endBlock = 100 + 40960 - 1;
  // The scanner owns the carve from here on. started just borrows it and is used for the last time
  // before RemoveFinishedCarves.
  CDeepAbstract* started = scanner.RegisteredCarverNamed(u"CDeepFatPartition")->StartCarve(std::move(carve));
  started->FeedBlock(image.data(), 512, 42000);  // past the end: a gap hid the last block
  ASSERT_EQ(scanner.FoundFiles().size(), 1u);
  EXPECT_EQ(Utf8(scanner.FoundFiles()[0]->GetPath()), "\\Partitions\\FAT\\file000000.dmg");
  // The length comes from the size in the boot record, not from the block that ended the carve.
  EXPECT_EQ(scanner.FoundFiles()[0]->place->extents, (std::vector<FileExtent>{{100, 40960}}));
  EXPECT_TRUE(started->IsFinished());
  scanner.RemoveFinishedCarves();
  EXPECT_TRUE(scanner.ActiveCarves().empty());
}

// Clusters are 8 sectors, 4096 bytes, and the MFT starts at cluster 4, byte 16384. A negative
// recordSize n means 2^-n bytes, so -10, stored as 0xF6, gives 1024.
Bytes NtfsBoot(uint64_t totalSectors, int8_t recordSize) {
  Bytes b(512, 0);
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  Put16(b, 11, 512);
  b[13] = 8;
  Put64(b, 40, totalSectors);
  Put64(b, 48, 4);
  b[64] = static_cast<uint8_t>(recordSize);
  b[68] = 1;
  Put16(b, 510, 0xAA55);
  return b;
}

TEST(SyntheticFinders, NtfsSizesShiftsAndMinimum) {
  CDeepNtfsPartition ntfs;
  // Cut to 32 bits this count would be 5, so the size check below catches a narrowed
  // multiplication. The last block passed in is huge + 10, which keeps the end of the volume from
  // being the reason for any refusal.
  const uint64_t huge = (uint64_t{1} << 32) + 5;
  EXPECT_TRUE(ntfs.CheckBootSector(NtfsBoot(huge, -10).data(), 512, huge + 10, 0));
  EXPECT_EQ(ntfs.size, huge * 512);  // more than 2^32 sectors keep their full size
  EXPECT_EQ(ntfs.mftRecordSize, 1024);
  EXPECT_FALSE(ntfs.CheckBootSector(NtfsBoot(huge, -128).data(), 512, huge + 10, 0));  // 2^128 bytes
  EXPECT_FALSE(ntfs.CheckBootSector(NtfsBoot(huge, -31).data(), 512, huge + 10, 0));
  EXPECT_FALSE(ntfs.CheckBootSector(NtfsBoot(huge, 0).data(), 512, huge + 10, 0));  // 1 byte: not 512-aligned
  // 150 MiB: recognised, too small.
  Bytes image = NtfsBoot(150 * 2048, -10);
  image.resize(150 * kMiB / 64);
  MemoryVolumeReader volume(image, 512);
  EXPECT_FALSE(ntfs.VerifyPartitionAt(volume, 0));
}

// The volume header sits 1024 bytes from the start and its alternate copy 1024 bytes before the
// end; both get the same values. The fields at 208, 288 and 368 are the first start blocks of the
// extents, catalog and attributes files.
Bytes HfsImage(uint16_t signature, uint16_t version, uint32_t totalBlocks) {
  Bytes image(static_cast<size_t>(totalBlocks) * 4096, 0);
  auto header = [&](size_t at) {
    PutBe16(image, at, signature);
    PutBe16(image, at + 2, version);
    PutBe32(image, at + 40, 4096);
    PutBe32(image, at + 44, totalBlocks);
    PutBe32(image, at + 288, 10);
    PutBe32(image, at + 208, 20);
    PutBe32(image, at + 368, 30);
  };
  header(1024);
  header(image.size() - 1024);
  return image;
}

TEST(SyntheticFinders, HfsPlusAndHfsxVersions) {
  // 0x482B is H+ and goes with version 4, 0x4858 is HX and goes with version 5. The last two rows
  // swap the versions, so signature and version must be checked as a pair.
  struct Case {
    uint16_t signature, version;
    bool found;
  } cases[] = {{0x482B, 4, true}, {0x4858, 5, true}, {0x4858, 4, false}, {0x482B, 5, false}};
  for (const Case& c : cases) {
    MemoryVolumeReader volume(HfsImage(c.signature, c.version, 4096), 512);
    CDeepHfspPartition hfs;
    auto found = hfs.VerifyPartitionAt(volume, 0);
    EXPECT_EQ(static_cast<bool>(found), c.found) << std::hex << c.signature << " v" << c.version;
    if (found) {
      EXPECT_EQ(found->size, 16 * kMiB);
    }
  }
}

TEST(SyntheticFinders, HfsPlusInADeepScanWithFourKilobyteBlocks) {
  // Eight blocks of filler put the volume at block 8, so its start cannot be confused with the
  // start of the image.
  Bytes image(4096 * 8, 0x5A);
  Bytes hfs = HfsImage(0x482B, 4, 4096);
  image.insert(image.end(), hfs.begin(), hfs.end());
  // With 4096-byte blocks the header lies 1024 bytes inside the volume's first block, whereas with
  // 512-byte blocks it begins block 2.
  MemoryVolumeReader volume(image, 4096);
  CDeepScanner scanner(&volume, nullptr);
  AreaScan scan(scanner, volume);
  std::vector<std::string> paths;
  std::vector<FileExtent> places;
  scan.Run({{0, volume.BlockCount()}}, {}, [&](auto& found) {
    for (auto& file : found) {
      paths.push_back(Utf8(file->GetPath()));
      places.push_back(file->place->extents[0]);
    }
  });
  EXPECT_EQ(paths, (std::vector<std::string>{"\\Partitions\\HFS\\file000000.dmg"}));
  // The length is 4096 because the file system's allocation blocks happen to be as large as the
  // volume's blocks.
  EXPECT_EQ(places, (std::vector<FileExtent>{{8, 4096}}));
}

TEST(SyntheticFinders, HeadersNearTheVolumeStartNeverGiveAStartBeforeIt) {
  // A superblock-like block at block 0 or 1 would put the start before the
  // volume; it is refused instead of wrapping around.
  for (uint64_t block : {0u, 1u}) {
    // An ext superblock lies 1024 bytes into its volume, two blocks of 512. A start computed from
    // block 0 would be -2, which as an unsigned 64-bit number is 2^64 - 2.
    Bytes image(64 * 512, 0);
    Bytes sb(512, 0);
    Put32(sb, 0, 4096);
    Put32(sb, 4, 8192);
    Put32(sb, 20, 1);
    Put32(sb, 32, 8192);
    Put16(sb, 56, 0xEF53);
    std::copy(sb.begin(), sb.end(), image.begin() + static_cast<ptrdiff_t>(block * 512));
    MemoryVolumeReader volume(image, 512);
    CDeepExtPartition ext;
    // The last block is set near the top of the 64-bit range so that the volume's end does not
    // limit the result.
    EXPECT_FALSE(ext.CheckSuperblock(image.data() + block * 512, 512, UINT64_MAX - 1, block * 512)) << block;
  }
}

}  // namespace
}  // namespace qx::test
