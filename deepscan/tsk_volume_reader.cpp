/*
 * Reads volume bytes through tsk_fs_read, reporting a failed read as zero bytes.
 */
#include "deepscan/tsk_volume_reader.h"

#include <limits>

namespace qx {

size_t TskVolumeReader::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (length == 0) return 0;
  // TSK_OFF_T is signed, so a larger offset would turn negative in the cast.
  if (offset > static_cast<uint64_t>(std::numeric_limits<TSK_OFF_T>::max())) return 0;
  const ssize_t got = tsk_fs_read(fs_, static_cast<TSK_OFF_T>(offset), static_cast<char*>(out), length);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace qx
