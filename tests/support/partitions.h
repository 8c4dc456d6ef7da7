// Partitioned disk images: an MBR or GPT table written by sfdisk, and file
// system images written into it at the partitions' offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixture_status.h"

namespace qx::test {

enum class PartitionTable { kMbr, kGpt };

struct PartitionSpec {
  uint64_t startSector = 0;  // in the table's sectors; 0 lets sfdisk choose
  uint64_t sizeSectors = 0;  // 0: the rest of the disk
  // sfdisk type: MBR hex ("c" FAT32 LBA, "7" NTFS/exFAT, "83" Linux, "5"
  // extended) or a GPT type GUID / sfdisk alias ("L" Linux, "U" EFI, ...).
  std::string type;
  std::string name;  // GPT partition name; ignored for MBR
};

// A `sizeBytes` image holding only the partition table. `sectorSize` is the
// logical sector size the table is laid out in (512 or 4096).
FixtureStatus MakePartitionedImage(const std::string& image, uint64_t sizeBytes, PartitionTable table,
                                   const std::vector<PartitionSpec>& partitions, int sectorSize = 512);

// The same with a raw sfdisk script (for extended/logical layouts and other
// shapes a list of partitions cannot describe).
FixtureStatus MakePartitionedImageFromScript(const std::string& image, uint64_t sizeBytes,
                                             const std::string& sfdiskScript, int sectorSize = 512);

// Copies the whole of `partitionImage` into `diskImage` at byte `offset`
// without truncating or growing the disk image past what is written.
FixtureStatus WriteImageAt(const std::string& diskImage, const std::string& partitionImage, uint64_t offset);

// Writes `bytes` into `image` at `offset` (for corrupting structures on purpose).
FixtureStatus PatchBytes(const std::string& image, uint64_t offset, const std::string& bytes);

}  // namespace qx::test
