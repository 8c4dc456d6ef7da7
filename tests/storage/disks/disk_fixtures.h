// Partitioned disk images for the disk-list tests, made once per build with
// sfdisk, mkfs.vfat, mkntfs and mkfs.ext4, the file systems copied in
// sparsely at their partitions' offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace qx::test {

constexpr uint64_t kMiB = 1024 * 1024;

// MBR disk of 1 GiB, 512-byte sectors:
//   p1 FAT32 "QXFAT" at sector 2048, 300 MiB          (visible)
//   p2 NTFS "QXNTFS" at sector 616448, 64 MiB         (too small to be visible)
//   a 1 MiB gap (unallocated)
//   p3 ext4 "qxext" at sector 749568, 300 MiB         (visible)
//   p4 type 83 at sector 1363968, 99 sectors          (too short to be used)
struct MbrLayout {
  static constexpr uint64_t kFatOffset = 2048 * 512;
  static constexpr uint64_t kFatSize = 300 * kMiB;
  static constexpr uint64_t kNtfsOffset = 616448ull * 512;
  static constexpr uint64_t kNtfsSize = 64 * kMiB;
  static constexpr uint64_t kExtOffset = 749568ull * 512;
  static constexpr uint64_t kExtSize = 300 * kMiB;
  static constexpr uint64_t kTinyOffset = 1363968ull * 512;
  static constexpr uint64_t kDiskSize = 1024 * kMiB;
};
FixtureStatus MbrDiskImage(std::string& path);

// GPT disk of 840 MiB, 512-byte sectors:
//   p1 FAT32 "QXFAT" at sector 2048, 300 MiB
//   p2 ext4 of exactly 256 MiB (not visible) at sector 616448
//   p3 ext4 of 256 MiB and one 4 KiB block (visible) at sector 1140736
struct GptLayout {
  static constexpr uint64_t kFatOffset = 2048 * 512;
  static constexpr uint64_t kExactOffset = 616448ull * 512;
  static constexpr uint64_t kExactSize = 256 * kMiB;
  static constexpr uint64_t kOneMoreOffset = 1140736ull * 512;
  static constexpr uint64_t kOneMoreSize = 256 * kMiB + 4096;
  static constexpr uint64_t kDiskSize = 840 * kMiB;
};
FixtureStatus GptDiskImage(std::string& path);

// MBR disk of 1 GiB with one FAT32 partition at sector 2048 (300 MiB) and,
// in the unallocated space behind it, file systems no table points to:
struct LostLayout {
  static constexpr uint64_t kFatOffset = 2048 * 512;
  static constexpr uint64_t kAtLimitOffset = 400 * kMiB;   // FAT32 of 134217728 bytes with a file: accepted
  static constexpr uint64_t kTooSmallOffset = 560 * kMiB;  // FAT32 of 134217216 bytes with a file: too small
  static constexpr uint64_t kEmptyOffset = 720 * kMiB;     // FAT32 of 134217728 bytes, root folder empty
  static constexpr uint64_t kIsoOffset = 880 * kMiB;       // ISO 9660 holding a file
  static constexpr uint64_t kDiskSize = 1024 * kMiB;
};
FixtureStatus LostPartitionsDiskImage(std::string& path);

// MBR disk of 600 MiB with two NTFS partitions of 260 MiB (both above the
// size limit of the visibility filter), labelled "System Reserved" and
// "system reserved".
struct SystemReservedLayout {
  static constexpr uint64_t kExactLabelOffset = 2048 * 512;
  static constexpr uint64_t kOtherCaseOffset = 534528ull * 512;
  static constexpr uint64_t kNtfsSize = 260 * kMiB;
  static constexpr uint64_t kDiskSize = 600 * kMiB;
};
FixtureStatus SystemReservedDiskImage(std::string& path);

// Small bare file systems of every kind discovery opens that the tools here
// can make, one image file each, named after The Sleuth Kit's type name:
// fat12.img, fat16.img, fat32.img, exfat.img, ntfs.img, ext4.img,
// iso9660.img; and raw.img, which holds none.
FixtureStatus FileSystemKindsFolder(std::string& folder);

// A FAT32 file system with no partition table, 300 MiB, holding one file.
FixtureStatus BareFatImage(std::string& path);

// Copies the file system image `part` into `disk` at `offset`, leaving holes
// where `part` has zeros (dd conv=sparse), so that fixtures stay small.
FixtureStatus CopyInSparse(const std::string& disk, const std::string& part, uint64_t offset);

}  // namespace qx::test
