// Reading the runs of a file on a protected volume: where its data lies,
// as the records keep it. The kernel answers in bytes from the start of the
// volume (FS_IOC_FIEMAP, or FIBMAP block by block where a driver knows no
// FIEMAP, such as FUSE mounts); the runs then count clusters on NTFS and
// sectors on FAT, both from the volume start. A hole (also a preallocated
// range never written, which reads as zeros) is an explicit run with start
// UINT64_MAX, so that every reader zero-fills it.
//
// The file sits on a volume any user may write: a symbolic link or anything
// but a regular file is refused, and a FIFO cannot block the open. Data the
// kernel keeps inline, compressed or encrypted has no runs to read back and
// is refused with EOPNOTSUPP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error/error_state.h"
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

// One stretch of a file: `length` bytes at `volume_offset` (UINT64_MAX for a
// hole), in file order.
struct ByteExtent {
  uint64_t volume_offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteExtent&) const = default;
};

// The file's extents in file order, physically adjacent ones merged, holes
// explicit (also one after the last extent up to the file's size). Empty
// for an empty file.
bool ReadFileExtents(const std::string& path, std::vector<ByteExtent>* extents, ErrorState* state);

// Extents in the record's units; a partial unit at the end counts whole.
std::vector<Run> RunsFromExtents(const std::vector<ByteExtent>& extents, uint32_t unit);

// Both steps.
bool ReadFileRuns(const std::string& path, const VolumeLayout& layout, std::vector<Run>* runs,
                  ErrorState* state);

}  // namespace qx::service
