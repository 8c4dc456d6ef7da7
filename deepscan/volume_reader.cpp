/*
 * Copies a range out of the in-memory image, cut short at its end.
 */
#include "deepscan/volume_reader.h"

#include <cstring>

namespace qx {

size_t MemoryVolumeReader::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (offset >= bytes_.size()) return 0;
  // Cannot wrap, as offset is below the size; 1000 bytes read from 900 leave 100.
  const uint64_t available = bytes_.size() - offset;
  const size_t count = length < available ? length : static_cast<size_t>(available);
  std::memcpy(out, bytes_.data() + offset, count);
  return count;
}

}  // namespace qx
