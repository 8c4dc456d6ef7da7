// Volume geometry behind one interface: `Fat32Layout`, guessed from a length
// (the catalog rebuild refines its data start later), and
// `Fat32BootSectorLayout`, computed from a parsed boot sector.
//
// Not thread-safe; layouts are used by one scan thread.
#pragma once

#include <cstdint>

namespace qx {

class Fat32LayoutBase {
 public:
  virtual ~Fat32LayoutBase() = default;
  virtual uint64_t GetLength() const = 0;  // bytes
  virtual uint16_t GetSectorSize() const = 0;
  virtual uint64_t GetClusterSize() const = 0;  // bytes
  virtual uint64_t GetClusterCount() const = 0;
  // The highest valid cluster number: cluster count + 1 (clusters start at 2).
  virtual uint64_t GetMaxCluster() const = 0;
  virtual uint64_t GetLimit() const = 0;
  // Byte offset of a cluster from the start of the volume.
  virtual uint64_t ClusterToOffset(uint64_t cluster) const = 0;
  virtual uint64_t OffsetToCluster(uint64_t offset) const = 0;
};

// Geometry guessed from the volume length. A cluster size of 0 asks for the
// size formatting tools choose for that length.
class Fat32Layout : public Fat32LayoutBase {
 public:
  Fat32Layout(uint64_t length, uint64_t clusterSize);

  static uint64_t GuessClusterSize(uint64_t length);

  uint64_t GetLength() const override { return length_; }
  uint16_t GetSectorSize() const override { return sectorSize_; }
  uint64_t GetClusterSize() const override { return clusterSize_; }
  uint64_t GetClusterCount() const override { return clusterCount_; }
  uint64_t GetMaxCluster() const override { return clusterCount_ + 1; }
  uint64_t GetLimit() const override { return 0x1000000; }
  uint64_t ClusterToOffset(uint64_t cluster) const override;
  uint64_t OffsetToCluster(uint64_t offset) const override;

  uint64_t GetDataStart() const { return dataStart_; }
  void SetDataStart(uint64_t dataStart) { dataStart_ = dataStart; }

 private:
  uint64_t length_;
  uint16_t sectorSize_ = 512;
  uint64_t clusterSize_;
  uint64_t clusterCount_;
  uint64_t dataStart_ = 0;  // byte offset of cluster 2
};

// Geometry of a boot sector owned elsewhere (the volume object keeps the 512
// bytes alive as long as this layout).
class Fat32BootSectorLayout : public Fat32LayoutBase {
 public:
  explicit Fat32BootSectorLayout(const uint8_t* bootSector) : bootSector_(bootSector) {}

  uint64_t GetLength() const override;
  uint16_t GetSectorSize() const override;
  uint64_t GetClusterSize() const override;
  // Total sectors / sectors per cluster: counted over the whole volume, not
  // only its data area, so it slightly overstates the data clusters.
  uint64_t GetClusterCount() const override;
  uint64_t GetMaxCluster() const override { return GetClusterCount() + 1; }
  uint64_t GetLimit() const override { return 0x1000000; }
  uint64_t ClusterToOffset(uint64_t cluster) const override;
  uint64_t OffsetToCluster(uint64_t offset) const override;

 private:
  const uint8_t* bootSector_;
};

}  // namespace qx
