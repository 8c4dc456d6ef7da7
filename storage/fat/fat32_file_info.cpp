/*
 * Turns a parsed directory entry into the record the iterators yield, adding the byte position
 * that only the volume's layout can give.
 */
#include "storage/fat/fat32_file_info.h"

namespace qx {

Fat32FileInfo Fat32FileInfoOf(const Fat32DirEntry& entry, std::string path, const Fat32LayoutBase& layout) {
  Fat32FileInfo info;
  info.creationTime = entry.creationTime;
  info.writeTime = entry.writeTime;
  info.accessTime = entry.accessTime;
  info.attributes = entry.attributes;
  info.size = entry.size;
  info.path = std::move(path);
  info.firstCluster = entry.firstCluster;
  // Computed for empty files too; they start at cluster 0, so the offset means something only when
  // firstCluster is 2 or more.
  info.firstClusterOffset = layout.ClusterToOffset(entry.firstCluster);
  info.clusterSize = layout.GetClusterSize();
  info.deleted = entry.deleted;
  info.directory = entry.directory;
  return info;
}

}  // namespace qx
