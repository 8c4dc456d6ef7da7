#include "storage/fat/fat32_cluster_iterator.h"

#include <algorithm>
#include <cstdio>

#include "storage/fat/fat32_free_clusters.h"
#include "storage/fat/fat_table.h"

namespace qx {

Fat32ClusterIterator::Fat32ClusterIterator(const Fat32Volume& volume, uint32_t firstCluster)
    : volume_(volume),
      buffer_(2 * static_cast<size_t>(volume.bytesPerSector())),
      cluster_(firstCluster),
      savedCluster_(firstCluster) {
  valid_ = Usable(firstCluster);
}

bool Fat32ClusterIterator::Usable(uint32_t cluster) const {
  // Cluster numbers start at 2 and end at the last data cluster; anything
  // else (including a FAT entry pointing past the volume) ends the chain.
  if (cluster < 2 || cluster > static_cast<uint64_t>(volume_.clusterCount()) + 1) return false;
  uint64_t offset = fatEntryOffset(volume_.fatType(), cluster);
  uint64_t fatBytes = static_cast<uint64_t>(volume_.sectorsPerFat()) * volume_.bytesPerSector();
  if (offset + FatEntryWidth(volume_.fatType()) > fatBytes) return false;
  return !isEndOfChain(volume_.fatType(), cluster);
}

uint32_t Fat32ClusterIterator::readFatEntry(uint32_t cluster) {
  const uint32_t sectorSize = volume_.bytesPerSector();
  if (cluster < 2 || sectorSize == 0) return 0;
  const uint64_t offset = fatEntryOffset(volume_.fatType(), cluster);
  if (offset + FatEntryWidth(volume_.fatType()) > static_cast<uint64_t>(volume_.sectorsPerFat()) * sectorSize)
    return 0;
  const uint64_t fatSector = offset / sectorSize;
  const uint32_t sector = static_cast<uint32_t>(volume_.reservedSectors() + fatSector);
  if (sector != heldSector_) {
    // A sector that cannot be read stays cleared and reads as free entries,
    // which end the chain.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    DiskReader& reader = volume_.Reader();
    if (reader.Read(static_cast<uint64_t>(sector) * sectorSize, buffer_.data(), sectorSize) !=
        static_cast<int32_t>(sectorSize))
      std::fill(buffer_.begin(), buffer_.begin() + sectorSize, 0);
    if (fatSector + 1 < volume_.sectorsPerFat()) {
      if (reader.Read(static_cast<uint64_t>(sector + 1) * sectorSize, buffer_.data() + sectorSize, sectorSize) !=
          static_cast<int32_t>(sectorSize))
        std::fill(buffer_.begin() + sectorSize, buffer_.end(), 0);
    }
    heldSector_ = sector;
  }
  return FatEntryValue(volume_.fatType(), buffer_.data() + offset % sectorSize, cluster);
}

void Fat32ClusterIterator::Next() {
  if (!valid_) {
    std::fputs("Invalid cluster iterator\n", stderr);
    return;
  }
  const uint32_t next = readFatEntry(cluster_);
  // A chain that comes back to a cluster it passed loops; a chain never has
  // more links than the volume has clusters. Either ends the walk.
  if (next == savedCluster_ || ++steps_ > volume_.clusterCount()) {
    std::fprintf(stderr, "Cluster chain loops at cluster %u\n", next);
    valid_ = false;
    return;
  }
  if (++sinceSaved_ == power_) {
    savedCluster_ = next;
    power_ *= 2;
    sinceSaved_ = 0;
  }
  cluster_ = next;
  valid_ = Usable(cluster_);
}

uint32_t Fat32ClusterIterator::GetCluster() const {
  if (!valid_) {
    std::fputs("Invalid cluster iterator\n", stderr);
    return 0;
  }
  return cluster_;
}

Fat32DeletedFileClusterIterator::Fat32DeletedFileClusterIterator(const Fat32OwnerMap& owners, uint32_t firstCluster,
                                                                 uint32_t maxCluster, Fat32FreeClusters* free)
    : owners_(owners), free_(free), cluster_(firstCluster), maxCluster_(maxCluster) {
  valid_ = Usable(firstCluster);
}

bool Fat32DeletedFileClusterIterator::Usable(uint32_t cluster) const {
  if (cluster < 2 || cluster > maxCluster_ || owners_.find(cluster) != owners_.end()) return false;
  return free_ == nullptr || free_->IsFree(cluster);
}

void Fat32DeletedFileClusterIterator::Next() {
  if (!valid_) {
    std::fputs("Invalid Deleted Files Cluster iterator\n", stderr);
    return;
  }
  // Clusters the FAT gives to anything hold no part of the deleted folder:
  // they are passed over. Every step moves on, so the walk ends by the
  // volume's last cluster.
  const uint64_t next = free_ ? free_->NextFree(uint64_t{cluster_} + 1) : uint64_t{cluster_} + 1;
  if (next > maxCluster_) {
    valid_ = false;
    return;
  }
  cluster_ = static_cast<uint32_t>(next);
  valid_ = Usable(cluster_);
}

uint32_t Fat32DeletedFileClusterIterator::GetCluster() const {
  if (!valid_) {
    std::fputs("Invalid Deleted Files Cluster iterator\n", stderr);
    return 0;
  }
  return cluster_;
}

}  // namespace qx
