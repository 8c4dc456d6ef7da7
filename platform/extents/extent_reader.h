// ExtentReader: where a file's bytes lie on its volume, as the kernel maps
// them (FS_IOC_FIEMAP, or FIBMAP block by block where a driver knows no
// FIEMAP, such as FUSE mounts), in bytes from the start of the volume. A
// hole (also a preallocated range never written, which reads as zeros) is
// an explicit extent with start kHoleExtent, so that every reader zero-fills
// it.
//
// The file sits on a volume any user may write: a symbolic link or anything
// but a regular file is refused, and a FIFO cannot block the open. Data the
// kernel keeps inline, compressed or encrypted has no extents to read back
// and is refused with EOPNOTSUPP.
//
// Thread-safety: implementations keep no state between calls (the fake is
// filled before use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/io_status.h"

namespace qx::platform {

inline constexpr uint64_t kHoleExtent = UINT64_MAX;

// One stretch of a file: `length` bytes at `volume_offset` (kHoleExtent for
// a hole), in file order.
struct ByteExtent {
  uint64_t volume_offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteExtent&) const = default;
};

class ExtentReader {
 public:
  virtual ~ExtentReader() = default;
  // The file's extents in file order, physically adjacent ones merged,
  // holes explicit (also one after the last extent up to the file's size).
  // Empty for an empty file.
  virtual IoStatus ReadExtents(const std::string& path, std::vector<ByteExtent>* extents) = 0;
  // The same for a file the caller holds open (`descriptor`, opened for
  // reading), whatever name it has by now: what else the caller reads
  // through that descriptor is of the very file mapped, even when the name
  // was given to another file in between. `path` only names it in messages.
  virtual IoStatus ReadExtentsOf(int descriptor, const std::string& path,
                                 std::vector<ByteExtent>* extents) = 0;
};

// The kernel's answer. Never destroyed.
ExtentReader& KernelExtentReader();

// Appends `length` bytes at `offset` (kHoleExtent for a hole), merging with
// the previous extent when they continue each other.
void AppendExtent(std::vector<ByteExtent>* extents, uint64_t offset, uint64_t length);

}  // namespace qx::platform
