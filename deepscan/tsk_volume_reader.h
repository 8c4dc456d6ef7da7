// A VolumeReader over an open file system of The Sleuth Kit. The handle stays
// owned by whoever opened it (the file-system scan); this object only reads
// through it. tsk_fs_read goes through the image's cache, which has its own
// lock, so the carving task and the read-ahead may read at the same time.
#pragma once

#include <tsk/libtsk.h>

#include "deepscan/volume_reader.h"

namespace qx {

class TskVolumeReader final : public VolumeReader {
 public:
  explicit TskVolumeReader(TSK_FS_INFO* fs) : fs_(fs) {}

  uint32_t BlockSize() const override { return fs_->block_size; }
  uint64_t BlockCount() const override { return fs_->block_count; }
  uint64_t LastBlock() const override { return fs_->last_block; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override;

  TSK_FS_INFO* Handle() const { return fs_; }

 private:
  TSK_FS_INFO* fs_;
};

}  // namespace qx
