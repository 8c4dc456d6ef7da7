// What the FAT32 catalog rebuild reads from the scanner that collected
// directory sectors during a deep scan: the entries found (live ones by first
// cluster, deleted ones with duplicates), the volume layout, and the two steps
// that prepare them for the path builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "storage/fat/fat_dir_entry.h"
#include "storage/fat/fat_layout.h"

namespace qx {

// Live entries, the first one seen per first cluster.
using Fat32LiveMap = std::map<uint32_t, std::unique_ptr<Fat32DirEntry>>;
// Deleted entries, every one kept; equal first clusters in the order found.
using Fat32DeletedMap = std::multimap<uint32_t, std::unique_ptr<Fat32DirEntry>>;

class Fat32DataProvider {
 public:
  virtual Fat32LiveMap& LiveMap() = 0;
  virtual size_t LiveCount() const = 0;
  // Exchanges the live map with `other` (the caller takes the entries).
  virtual void SwapLive(Fat32LiveMap& other) = 0;
  virtual Fat32DeletedMap& DeletedMap() = 0;
  virtual void SwapDeleted(Fat32DeletedMap& other) = 0;
  virtual Fat32Layout& Layout() = 0;
  // Fixes the cluster size and the data start from the folders found; false
  // when they stay unknown.
  virtual bool ResolveLayout() = 0;
  // Gives every entry the folder its position lies in (always true).
  virtual bool AssignFolders() = 0;
  virtual ~Fat32DataProvider() = default;
};

}  // namespace qx
