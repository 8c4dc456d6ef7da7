/*
 * Probing works by trial: each opener walks a fixed list of types, returns the first handle The
 * Sleuth Kit accepts, and clears the library's error state once all have failed.
 * DiscoverPartitions chains these openers, moving from volume system to partition to file system,
 * and hands ownership of each opened file system to the caller's vector. The remaining functions
 * take an already opened file system and derive its label, type name, size or signs of content
 * from it.
 */
#include "storage/disks/partition_discovery.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "storage/image/folder_guard.h"
#include "storage/image/raw_file_system.h"

namespace qx {
namespace {

constexpr TSK_VS_TYPE_ENUM kVolumeSystemOrder[] = {TSK_VS_TYPE_GPT, TSK_VS_TYPE_DOS, TSK_VS_TYPE_MAC,
                                                   TSK_VS_TYPE_BSD, TSK_VS_TYPE_SUN};

// An NTFS volume name is at most 128 UTF-16 units; a longer attribute is
// damaged and is cut rather than trusted.
constexpr size_t kMaxVolumeLabelUnits = 255;

// The Sleuth Kit lists a FAT volume's label as a regular file of the root
// folder named "<label> (Volume Label Entry)". It says nothing about what the
// volume holds: an empty volume with a label is still empty.
bool IsFatVolumeLabelEntry(const TSK_FS_INFO* fileSystem, const TSK_FS_FILE* entry) {
  // The length test must come first: for a name shorter than the 20-character suffix the
  // subtraction would wrap and substr would throw. The metadata is read unchecked, so the caller
  // has to skip entries without it beforehand. A file that has this ending but a non-zero size
  // still counts as content.
  static constexpr std::string_view kSuffix = "(Volume Label Entry)";
  if (!TSK_FS_TYPE_ISFAT(fileSystem->ftype) || !entry->name->name) return false;
  const std::string_view name(entry->name->name);
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix &&
         entry->meta->size == 0;
}

}  // namespace

TskVolumeSystemPtr OpenVolumeSystem(TSK_IMG_INFO* image) {
  if (!image) return nullptr;
  for (TSK_VS_TYPE_ENUM type : kVolumeSystemOrder) {
    TskVolumeSystemPtr volumeSystem(tsk_vs_open(image, 0, type));
    if (volumeSystem) return volumeSystem;
  }
  tsk_error_reset();
  return nullptr;
}

TskFileSystemPtr OpenPartitionFileSystem(const TSK_VS_PART_INFO* partition) {
  if (!partition) return nullptr;
  for (TSK_FS_TYPE_ENUM type : kDiscoveryFileSystemTypes) {
    TskFileSystemPtr fileSystem(tsk_fs_open_vol(partition, type));
    if (fileSystem) return fileSystem;
  }
  tsk_error_reset();
  return nullptr;
}

TskFileSystemPtr OpenFileSystemAt(TSK_IMG_INFO* image, uint64_t byteOffset) {
  // An offset equal to the image size is already past the last byte. Passing this test also means
  // the offset fits the signed TSK_OFF_T it is cast to below.
  if (!image || byteOffset >= static_cast<uint64_t>(image->size)) return nullptr;
  for (TSK_FS_TYPE_ENUM type : kDiscoveryFileSystemTypes) {
    TskFileSystemPtr fileSystem(tsk_fs_open_img(image, static_cast<TSK_OFF_T>(byteOffset), type));
    if (fileSystem) return fileSystem;
  }
  tsk_error_reset();
  return nullptr;
}

// Results are appended, so whatever the vector already holds stays in front of them.
bool DiscoverPartitions(TSK_IMG_INFO* image, std::vector<DiscoveredPartition>& partitions) {
  if (!image) return false;
  if (TskVolumeSystemPtr volumeSystem = OpenVolumeSystem(image)) {
    for (TSK_PNUM_T index = 0; index < volumeSystem->part_count; ++index) {
      const TSK_VS_PART_INFO* entry = tsk_vs_part_get(volumeSystem.get(), index);
      // Meta entries describe the table's own structures rather than a partition. With 512-byte
      // blocks the minimum of 100 comes to 51,200 bytes, with 4096-byte blocks to 409,600.
      if (!entry || (entry->flags & TSK_VS_PART_FLAG_META) || entry->len < kMinimumPartitionBlocks) continue;
      TskFileSystemPtr fileSystem;
      // Unallocated space is not probed for a file system; it goes straight to the raw fallback
      // below.
      if (!(entry->flags & TSK_VS_PART_FLAG_UNALLOC)) fileSystem = OpenPartitionFileSystem(entry);
      if (!fileSystem) fileSystem.reset(OpenRawFileSystem(entry));
      if (!fileSystem) continue;
      DiscoveredPartition partition;
      partition.fileSystem = std::move(fileSystem);
      if (entry->desc) partition.description = entry->desc;
      partition.fromVolumeSystem = true;
      partitions.push_back(std::move(partition));
    }
    // A volume system that opened settles the result even if every entry was skipped, so true can
    // come with nothing appended.
    return true;
  }
  tsk_error_reset();
  TskFileSystemPtr fileSystem = OpenFileSystemAt(image, 0);
  if (!fileSystem) fileSystem.reset(tsk_fs_open_img(image, 0, TSK_FS_TYPE_RAW));
  if (!fileSystem) {
    tsk_error_reset();
    return false;
  }
  DiscoveredPartition partition;
  partition.fileSystem = std::move(fileSystem);
  partitions.push_back(std::move(partition));
  return true;
}

std::u16string ReadNtfsVolumeLabel(TSK_FS_INFO* fileSystem) {
  if (!fileSystem || !TSK_FS_TYPE_ISNTFS(fileSystem->ftype)) return {};
  TskFilePtr volumeFile(tsk_fs_file_open_meta(fileSystem, nullptr, 3));
  if (!volumeFile || !volumeFile->meta) {
    tsk_error_reset();
    return {};
  }
  const TSK_FS_ATTR* attribute =
      tsk_fs_file_attr_get_type(volumeFile.get(), TSK_FS_ATTR_TYPE_NTFS_VNAME, 0, 0);
  // Only a resident attribute has its content in rd.buf, which the loop below reads directly.
  if (!attribute || !(attribute->flags & TSK_FS_ATTR_RES) || attribute->size <= 0 || !attribute->rd.buf) {
    tsk_error_reset();
    return {};
  }
  // Bounded by both the stated size and the buffer, so a damaged size cannot lead past the buffer.
  // Halving drops an odd last byte: 9 bytes give 4 units.
  const size_t bytes = std::min<uint64_t>(static_cast<uint64_t>(attribute->size), attribute->rd.buf_size);
  const size_t units = std::min(bytes / 2, kMaxVolumeLabelUnits);
  std::u16string label;
  label.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const uint8_t* pair = attribute->rd.buf + 2 * i;
    // Little-endian bytes 41 00 become 0x0041, "A"; the units are assembled by hand, so the host's
    // byte order doesn't matter.
    const char16_t unit = fileSystem->endian == TSK_BIG_ENDIAN
                              ? static_cast<char16_t>((pair[0] << 8) | pair[1])
                              : static_cast<char16_t>((pair[1] << 8) | pair[0]);
    if (unit == 0) break;
    label.push_back(unit);
  }
  return label;
}

bool RootFolderHoldsSomething(TSK_FS_INFO* fileSystem) {
  // Both checks run before the folder is opened, because opening makes the library load its
  // entries.
  if (!FolderCanBeOpened(fileSystem, fileSystem ? fileSystem->root_inum : 0)) return false;
  if (!RootFolderSizeIsPlausible(fileSystem)) return false;
  TskFolderPtr root(tsk_fs_dir_open_meta(fileSystem, fileSystem->root_inum));
  if (!root) {
    tsk_error_reset();
    return false;
  }
  const size_t count = tsk_fs_dir_getsize(root.get());
  for (size_t index = 0; index < count; ++index) {
    TskFilePtr entry(tsk_fs_dir_get(root.get(), index));
    if (!entry) {
      tsk_error_reset();
      return false;  // an unreadable entry: the folder is broken
    }
    if (!entry->meta || !entry->name) continue;
    if (IsFatVolumeLabelEntry(fileSystem, entry.get())) continue;
    const TSK_FS_NAME_TYPE_ENUM nameType = entry->name->type;
    const TSK_FS_META_TYPE_ENUM metaType = entry->meta->type;
    if (nameType == TSK_FS_NAME_TYPE_REG) return true;
    // The name record may lack a type, so the metadata's type decides, unless the name says it is
    // a folder.
    if (metaType == TSK_FS_META_TYPE_REG && nameType != TSK_FS_NAME_TYPE_DIR) return true;
    if (nameType == TSK_FS_NAME_TYPE_DIR || metaType == TSK_FS_META_TYPE_DIR) {
      const char* name = entry->name->name ? entry->name->name : "";
      // Comparing addresses also rules out an entry that leads back to the root under another
      // name.
      if (entry->meta->addr != fileSystem->root_inum && std::strcmp(name, ".") != 0 &&
          std::strcmp(name, "..") != 0)
        return true;
    }
  }
  return false;
}

std::string FileSystemTypeName(const TSK_FS_INFO* fileSystem) {
  if (!fileSystem) return {};
  const char* name = tsk_fs_type_toname(fileSystem->ftype);
  return name ? name : "";
}

uint64_t FileSystemSizeBytes(const TSK_FS_INFO* fileSystem) {
  if (!fileSystem) return 0;
  const uint64_t blocks = fileSystem->block_count, blockSize = fileSystem->block_size;
  // Saturates instead of wrapping: 2^52 blocks of 4096 bytes are 2^64, which would otherwise come
  // out as 0.
  if (blockSize != 0 && blocks > UINT64_MAX / blockSize) return UINT64_MAX;
  return blocks * blockSize;
}

}  // namespace qx
