/*
 * Copies bytes out of a borrowed span, advancing the position only on success.
 */
#include "storage/archive/byte_stream.h"

#include <cstring>

namespace qx {

bool MemorySource::Read(void* data, size_t size) {
  if (size > Remaining()) return false;
  if (size != 0) std::memcpy(data, data_.data() + position_, size);
  position_ += size;
  return true;
}

}  // namespace qx
