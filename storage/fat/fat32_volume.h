// One FAT volume read through a DiskReader: its boot sector and the geometry
// derived from it. The quick scanner makes it after the boot sector passed
// `detectFatType`.
//
// Not thread-safe; lives on the quick-scan thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "storage/fat/disk_reader.h"
#include "storage/fat/fat_boot_sector.h"
#include "storage/fat/fat_layout.h"
#include "storage/fat/fat_naming.h"

namespace qx {

// The reader and layout through which folder clusters are addressed and read.
struct Fat32DataView {
  DiskReader* reader;
  const Fat32LayoutBase* layout;
};

class Fat32Volume {
 public:
  // Reads 512 bytes at offset 0 of the area and derives every field.
  Fat32Volume(DiskReader& reader, const Fat32NamingOptions& options);
  Fat32Volume(const Fat32Volume&) = delete;
  Fat32Volume& operator=(const Fat32Volume&) = delete;

  DiskReader& Reader() const { return *reader_; }
  const Fat32NamingOptions& Options() const { return *options_; }
  const Fat32BootSectorLayout& Layout() const { return *bootLayout_; }
  const Fat32DataView& DataView() const { return *dataView_; }
  const uint8_t* BootSector() const { return bootSector_.data(); }

  int32_t fatType() const { return fatType_; }
  uint32_t volumeId() const { return volumeId_; }
  uint32_t bytesPerSector() const { return bytesPerSector_; }
  uint32_t reservedSectors() const { return reservedSectors_; }
  uint32_t sectorsPerFat() const { return sectorsPerFat_; }
  uint16_t rootDirectorySectors() const { return rootDirectorySectors_; }
  uint32_t firstRootDirectorySector() const { return firstRootDirectorySector_; }
  uint32_t rootCluster() const { return rootCluster_; }
  // Takes `cluster` as the root folder's in place of the boot sector's
  // field, when that field is damaged.
  void SetRootCluster(uint32_t cluster) { rootCluster_ = cluster; }
  uint32_t firstDataSector() const { return firstDataSector_; }
  // Data clusters: the valid cluster numbers are 2 to clusterCount + 1.
  uint32_t clusterCount() const { return clusterCount_; }

 private:
  DiskReader* reader_;
  const Fat32NamingOptions* options_;
  std::unique_ptr<Fat32BootSectorLayout> bootLayout_;
  std::unique_ptr<Fat32DataView> dataView_;
  std::array<uint8_t, kBootSectorSize> bootSector_{};
  int32_t fatType_ = kNotFat;
  uint32_t volumeId_ = 0;
  uint32_t bytesPerSector_ = 0;
  uint32_t reservedSectors_ = 0;
  uint32_t sectorsPerFat_ = 0;
  uint16_t rootDirectorySectors_ = 0;
  uint32_t firstRootDirectorySector_ = 0;
  uint32_t rootCluster_ = 0;
  uint32_t firstDataSector_ = 0;
  uint32_t clusterCount_ = 0;
};

}  // namespace qx
