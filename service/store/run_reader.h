// Reading the runs of a file on a protected volume: where its data lies,
// as the records keep it. The extent reader (platform/extents) answers in
// bytes from the start of the volume; the runs then count clusters on NTFS
// and sectors on FAT, both from the volume start. A hole stays an explicit
// run with start UINT64_MAX, so that every reader zero-fills it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error/error_state.h"
#include "platform/extents/extent_reader.h"
#include "service/store/records.h"

namespace qx::service {

enum class VolumeKind : uint32_t {
  kNtfs = 1,  // runs in clusters
  kFat = 14,  // runs in sectors
};

// The volume's layout as the vault measured it.
struct VolumeLayout {
  VolumeKind kind = VolumeKind::kNtfs;
  uint32_t sector_size = 512;
  uint32_t cluster_size = 4096;
  uint32_t unit() const { return kind == VolumeKind::kFat ? sector_size : cluster_size; }
};

using platform::ByteExtent;

// The kernel's extents of the file (see platform::ExtentReader).
bool ReadFileExtents(const std::string& path, std::vector<ByteExtent>* extents, ErrorState* state);

// Extents in the record's units; a partial unit at the end counts whole.
std::vector<Run> RunsFromExtents(const std::vector<ByteExtent>& extents, uint32_t unit);

// Both steps, with `reader`'s extents.
bool ReadFileRuns(platform::ExtentReader& reader, const std::string& path, const VolumeLayout& layout,
                  std::vector<Run>* runs, ErrorState* state);
// Both steps, with the kernel's extents.
bool ReadFileRuns(const std::string& path, const VolumeLayout& layout, std::vector<Run>* runs,
                  ErrorState* state);

}  // namespace qx::service
