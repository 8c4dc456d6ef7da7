// Finding the partitions of a disk or image through The Sleuth Kit: the
// volume system (GPT first, since a GPT disk also carries a protective DOS
// table, then DOS, Apple, BSD, Sun), and on each partition the first file
// system type that opens, in a fixed order, with the raw file system as the
// fallback so that every partition can still be deep-scanned.
//
// Thread-safety: the functions keep no state; The Sleuth Kit's image reads
// are serialised by the image's own cache lock, so several threads may open
// file systems on one image at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/disks/tsk_handles.h"

namespace qx {

// The file-system types tried on a partition, in this order. HFS+ is tried
// by its own type (not HFS auto-detection, which would also try HFS legacy).
inline constexpr TSK_FS_TYPE_ENUM kDiscoveryFileSystemTypes[] = {
    TSK_FS_TYPE_NTFS,       TSK_FS_TYPE_FAT_DETECT, TSK_FS_TYPE_FFS_DETECT,
    TSK_FS_TYPE_EXT_DETECT, TSK_FS_TYPE_ISO9660,    TSK_FS_TYPE_HFS,
};

// A partition table entry is used only when it is at least this long, in the
// volume system's blocks; shorter ones are alignment gaps and the like.
inline constexpr uint64_t kMinimumPartitionBlocks = 100;

// The first volume system that opens at offset 0, in the order GPT, DOS,
// Mac, BSD, Sun; null when none does.
TskVolumeSystemPtr OpenVolumeSystem(TSK_IMG_INFO* image);

// The first of the discovery types that opens on the partition; null when
// none does.
TskFileSystemPtr OpenPartitionFileSystem(const TSK_VS_PART_INFO* partition);

// The first of the discovery types that opens at `byteOffset` of the image;
// null when none does.
TskFileSystemPtr OpenFileSystemAt(TSK_IMG_INFO* image, uint64_t byteOffset);

// One partition found by discovery, ready to become a partition of its disk.
struct DiscoveredPartition {
  TskFileSystemPtr fileSystem;
  std::string description;  // the volume system's description (UTF-8); empty without one
  bool fromVolumeSystem = false;
};

// Runs discovery over the whole image. With a volume system: one entry per
// used partition, in the table's order (unallocated areas and partitions
// with no known file system get a raw file system). Without one: a single
// entry for the file system at offset 0, or a raw one over the whole image.
// False only when not even that raw file system opens.
bool DiscoverPartitions(TSK_IMG_INFO* image, std::vector<DiscoveredPartition>& partitions);

// The NTFS volume label (attribute 0x60 of metadata entry 3) as UTF-16, or an
// empty text when the file system is not NTFS or has no label.
std::u16string ReadNtfsVolumeLabel(TSK_FS_INFO* fileSystem);

// True when the root folder of the file system shows it holds something: a
// regular file, or a folder other than ".", ".." and the root itself. Names
// without metadata (deleted entries whose records are gone) and a FAT
// volume's label entry do not count.
bool RootFolderHoldsSomething(TSK_FS_INFO* fileSystem);

// The Sleuth Kit's name of the file system's type ("ntfs", "fat32", "raw",
// ...); empty when the type is not in its table.
std::string FileSystemTypeName(const TSK_FS_INFO* fileSystem);

// Size in bytes: block count times block size, in 64 bits.
uint64_t FileSystemSizeBytes(const TSK_FS_INFO* fileSystem);

}  // namespace qx
