// The raw file system: what a partition that no file-system type recognises
// becomes, so that a block walk, the free-space map and the deep scan can
// treat it like any other file system. Its blocks are the image's sectors,
// every block is allocated, and it has no files.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>

namespace qx {

// A raw file system over a partition of a volume system: at the volume
// system's offset plus the partition's start, `len` blocks of the volume
// system long. Null with the library's error state set when there is no
// partition, no volume system or the library refuses.
TSK_FS_INFO* OpenRawFileSystem(const TSK_VS_PART_INFO* partition);

// The same over `image` directly: at byte `offset`, `sectorCount` sectors of
// the image's sector size long (0: to the end of the image). The result is
// released with tsk_fs_close.
TSK_FS_INFO* OpenRawFileSystemOverSectors(TSK_IMG_INFO* image, uint64_t offset, uint64_t sectorCount);

}  // namespace qx
