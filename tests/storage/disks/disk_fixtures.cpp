/*
 * Builds the disk images the disk tests attach, by running command-line tools and placing file
 * systems at fixed byte offsets. The builders hand CachedFixture a name and a callback that fills
 * a folder. For a partitioned disk the callback writes the table first, then makes each file
 * system as an image of its own, copies it into the disk at its offset and deletes it. A step that
 * fails ends the callback and then the builder, so the caller gets that step's status, and a
 * builder that returns a path sets it only on success.
 */
#include "tests/storage/disks/disk_fixtures.h"

#include <utility>

namespace qx::test {

FixtureStatus CopyInSparse(const std::string& disk, const std::string& part, uint64_t offset) {
  // With oflag=seek_bytes, seek counts bytes; without it a seek of 1048576 would mean that many 1
  // MiB blocks, 1 TiB instead of 1 MiB. notrunc keeps what lies behind the offset, which dd would
  // otherwise cut off when it opens the disk. sparse skips an output block of zeros instead of
  // writing it, so old data would show through there: the target range must already read as zeros.
  CommandResult copied =
      RunCommand({"dd", "if=" + part, "of=" + disk, "bs=1M", "seek=" + std::to_string(offset),
                  "oflag=seek_bytes", "conv=notrunc,sparse", "status=none"});
  if (!copied.Ok()) return FixtureStatus::Failed("dd: " + copied.Describe());
  return FixtureStatus::Ok();
}

namespace {

FixtureStatus MakeExt4(const std::string& image, uint64_t size, const std::string& label) {
  Ext4Options options;
  options.sizeBytes = size;
  options.label = label;
  return MakeExt4Image(image, options, {});
}

// Volumes made here share one label, so only their size and files tell them apart.
FixtureStatus MakeFat32(const std::string& image, uint64_t size, const std::vector<ImageFile>& files) {
  FatOptions options;
  options.sizeBytes = size;
  options.label = "QXFAT";
  return MakeFatImage(image, options, files);
}

// Evaluates the expression once and, on failure, returns its status from the innermost function.
// Inside a callback that is the callback, whose status then comes back through CachedFixture to
// the outer QX_TRY. The do/while makes it a single statement that works in an unbraced if.
#define QX_TRY(expression)                   \
  do {                                       \
    FixtureStatus qx_status_ = (expression); \
    if (!qx_status_.ok()) return qx_status_; \
  } while (0)

}  // namespace

FixtureStatus MbrDiskImage(std::string& path) {
  std::string folder;
  QX_TRY(CachedFixture(
      "disks-mbr-v1",
      [](const std::string& dir) -> FixtureStatus {
        const std::string disk = dir + "/disk.img";
        // Entries are start sector, sector count, type and name, and must agree with MbrLayout,
        // which holds the same places in bytes. 2048 + 614400 = 616448, so NTFS follows FAT32
        // directly; it ends at 747520, which leaves 2048 sectors (1 MiB) free before 749568. The
        // 99-sector entry gets no file system.
        QX_TRY(MakePartitionedImage(disk, MbrLayout::kDiskSize, PartitionTable::kMbr,
                                    {{2048, 614400, "c", ""},
                                     {616448, 131072, "7", ""},
                                     {749568, 614400, "83", ""},
                                     {1363968, 99, "83", ""}}));
        QX_TRY(MakeFat32(dir + "/fat.img", MbrLayout::kFatSize, {{"hello.txt", "hello"}}));
        NtfsOptions ntfs;
        ntfs.sizeBytes = MbrLayout::kNtfsSize;
        ntfs.label = "QXNTFS";
        QX_TRY(MakeNtfsImage(dir + "/ntfs.img", ntfs, {}));
        QX_TRY(MakeExt4(dir + "/ext.img", MbrLayout::kExtSize, "qxext"));
        QX_TRY(CopyInSparse(disk, dir + "/fat.img", MbrLayout::kFatOffset));
        QX_TRY(CopyInSparse(disk, dir + "/ntfs.img", MbrLayout::kNtfsOffset));
        QX_TRY(CopyInSparse(disk, dir + "/ext.img", MbrLayout::kExtOffset));
        // The copies are in the disk by now, so only disk.img needs to stay in the folder.
        for (const char* part : {"/fat.img", "/ntfs.img", "/ext.img"}) RemoveTree(dir + part);
        return FixtureStatus::Ok();
      },
      folder));
  path = folder + "/disk.img";
  return FixtureStatus::Ok();
}

FixtureStatus GptDiskImage(std::string& path) {
  std::string folder;
  QX_TRY(CachedFixture(
      "disks-gpt-v1",
      [](const std::string& dir) -> FixtureStatus {
        const std::string disk = dir + "/disk.img";
        // The two ext4 partitions differ by 8 sectors: 524288 * 512 is exactly 256 MiB, 524296 *
        // 512 is 4096 bytes more. That puts them on either side of the visibility limit.
        QX_TRY(MakePartitionedImage(disk, GptLayout::kDiskSize, PartitionTable::kGpt,
                                    {{2048, 614400, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "data"},
                                     {616448, 524288, "L", "exact"},
                                     {1140736, 524296, "L", "onemore"}}));
        QX_TRY(MakeFat32(dir + "/fat.img", 300 * kMiB, {{"hello.txt", "hello"}}));
        QX_TRY(MakeExt4(dir + "/exact.img", GptLayout::kExactSize, "exact"));
        QX_TRY(MakeExt4(dir + "/onemore.img", GptLayout::kOneMoreSize, "onemore"));
        QX_TRY(CopyInSparse(disk, dir + "/fat.img", GptLayout::kFatOffset));
        QX_TRY(CopyInSparse(disk, dir + "/exact.img", GptLayout::kExactOffset));
        QX_TRY(CopyInSparse(disk, dir + "/onemore.img", GptLayout::kOneMoreOffset));
        for (const char* part : {"/fat.img", "/exact.img", "/onemore.img"}) RemoveTree(dir + part);
        return FixtureStatus::Ok();
      },
      folder));
  path = folder + "/disk.img";
  return FixtureStatus::Ok();
}

FixtureStatus LostPartitionsDiskImage(std::string& path) {
  std::string folder;
  QX_TRY(CachedFixture(
      "disks-lost-v2",
      [](const std::string& dir) -> FixtureStatus {
        // Checked before the large images are made. Unavailable keeps a missing tool apart from
        // one that ran and failed.
        if (!HaveTool("genisoimage")) return FixtureStatus::Unavailable("genisoimage is not installed");
        const std::string disk = dir + "/disk.img";
        QX_TRY(MakePartitionedImage(disk, LostLayout::kDiskSize, PartitionTable::kMbr,
                                    {{2048, 614400, "c", ""}}));
        QX_TRY(MakeFat32(dir + "/fat.img", 300 * kMiB, {{"hello.txt", "hello"}}));
        QX_TRY(CopyInSparse(disk, dir + "/fat.img", LostLayout::kFatOffset));
        FatOptions small;
        // One sector per cluster keeps a volume this small FAT32, which needs at least 65525
        // clusters. 128 MiB is 262144 sectors; four per cluster would give 65536 at most, and
        // fewer than needed once the FATs are taken off.
        small.sectorsPerCluster = 1;
        small.label = "LOST";
        small.sizeBytes = 134217728;
        QX_TRY(MakeFatImage(dir + "/limit.img", small, {{"kept.txt", "kept"}}));
        QX_TRY(CopyInSparse(disk, dir + "/limit.img", LostLayout::kAtLimitOffset));
        // One 512-byte sector less than the 134217728 bytes (128 MiB) of the image before. Label
        // and cluster size carry over in the shared options, so size is what sets the two apart.
        small.sizeBytes = 134217216;
        QX_TRY(MakeFatImage(dir + "/small.img", small, {{"kept.txt", "kept"}}));
        QX_TRY(CopyInSparse(disk, dir + "/small.img", LostLayout::kTooSmallOffset));
        // Back to the accepted size, so that the missing file is the only difference from
        // limit.img.
        small.sizeBytes = 134217728;
        QX_TRY(MakeFatImage(dir + "/empty.img", small, {}));
        QX_TRY(CopyInSparse(disk, dir + "/empty.img", LostLayout::kEmptyOffset));
        WriteFile(dir + "/iso/readme.txt", "on a disc");
        CommandResult iso = RunCommand({"genisoimage", "-quiet", "-o", dir + "/disc.iso", dir + "/iso"});
        if (!iso.Ok()) return FixtureStatus::Failed("genisoimage: " + iso.Describe());
        // The places must not overlap. The volume at 400 MiB ends at 528, the one at 560 just
        // below 688 and the one at 720 at 848, which leaves the space from 880 MiB to the disc
        // image.
        QX_TRY(CopyInSparse(disk, dir + "/disc.iso", LostLayout::kIsoOffset));
        for (const char* part : {"/fat.img", "/limit.img", "/small.img", "/empty.img", "/disc.iso", "/iso"})
          RemoveTree(dir + part);
        return FixtureStatus::Ok();
      },
      folder));
  path = folder + "/disk.img";
  return FixtureStatus::Ok();
}

FixtureStatus SystemReservedDiskImage(std::string& path) {
  std::string folder;
  QX_TRY(CachedFixture(
      "disks-system-reserved-v1",
      [](const std::string& dir) -> FixtureStatus {
        using Layout = SystemReservedLayout;
        const std::string disk = dir + "/disk.img";
        const uint64_t sectors = Layout::kNtfsSize / 512;
        // 260 MiB is 532480 sectors, so the first partition runs from 2048 to 534528, where the
        // second begins. Both types and sizes are equal, which leaves the label as the difference
        // under test.
        QX_TRY(MakePartitionedImage(disk, Layout::kDiskSize, PartitionTable::kMbr,
                                    {{Layout::kExactLabelOffset / 512, sectors, "7", ""},
                                     {Layout::kOtherCaseOffset / 512, sectors, "7", ""}}));
        NtfsOptions ntfs;
        ntfs.sizeBytes = Layout::kNtfsSize;
        for (const auto& [label, offset] : {std::pair{"System Reserved", Layout::kExactLabelOffset},
                                            std::pair{"system reserved", Layout::kOtherCaseOffset}}) {
          ntfs.label = label;
          QX_TRY(MakeNtfsImage(dir + "/ntfs.img", ntfs, {}));
          QX_TRY(CopyInSparse(disk, dir + "/ntfs.img", offset));
          // Both passes use the same file name, so the first volume is gone before the second is
          // made.
          RemoveTree(dir + "/ntfs.img");
        }
        return FixtureStatus::Ok();
      },
      folder));
  path = folder + "/disk.img";
  return FixtureStatus::Ok();
}

FixtureStatus FileSystemKindsFolder(std::string& folder) {
  return CachedFixture(
      "disks-fs-kinds-v1",
      [](const std::string& dir) -> FixtureStatus {
        if (!HaveTool("genisoimage")) return FixtureStatus::Unavailable("genisoimage is not installed");
        // The width also forms the file name: 12 gives fat12.img. FAT32 gets 40 MiB because 32 MiB
        // has only 65536 sectors of 512 bytes, too few for 65525 clusters once the FATs are taken
        // off.
        for (const auto& [bits, size] :
             {std::pair{12, 4 * kMiB}, std::pair{16, 32 * kMiB}, std::pair{32, 40 * kMiB}}) {
          FatOptions fat;
          fat.fatBits = bits;
          fat.sizeBytes = size;
          QX_TRY(MakeFatImage(dir + "/fat" + std::to_string(bits) + ".img", fat, {}));
        }
        ExfatOptions exfat;
        exfat.sizeBytes = 16 * kMiB;
        QX_TRY(MakeExfatImage(dir + "/exfat.img", exfat, {}));
        NtfsOptions ntfs;
        ntfs.sizeBytes = 16 * kMiB;
        QX_TRY(MakeNtfsImage(dir + "/ntfs.img", ntfs, {}));
        QX_TRY(MakeExt4(dir + "/ext4.img", 16 * kMiB, "kinds"));
        WriteFile(dir + "/iso/readme.txt", "on a disc");
        CommandResult iso = RunCommand({"genisoimage", "-quiet", "-o", dir + "/iso9660.img", dir + "/iso"});
        if (!iso.Ok()) return FixtureStatus::Failed("genisoimage: " + iso.Describe());
        // Only the source folder goes; the images themselves are the result here, unlike the parts
        // of a partitioned disk.
        RemoveTree(dir + "/iso");
        WriteFile(dir + "/raw.img", RandomBytes(1 * kMiB, 11));
        return FixtureStatus::Ok();
      },
      folder);
}

FixtureStatus BareFatImage(std::string& path) {
  std::string folder;
  QX_TRY(CachedFixture(
      "disks-bare-fat-v1",
      [](const std::string& dir) {
        return MakeFat32(dir + "/fat.img", 300 * kMiB, {{"photo.jpg", "not really"}});
      },
      folder));
  // The file name is part of the contract: SameImageTwiceAddsNothing spells out fat.img itself.
  path = folder + "/fat.img";
  return FixtureStatus::Ok();
}

}  // namespace qx::test
