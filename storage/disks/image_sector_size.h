// The logical sector size of a whole-disk image file. A device reports its
// own; a file does not, and a disk copied from a 4096-byte-sector drive
// keeps its partition table in 4096-byte units. Read with 512-byte sectors,
// such a table points every partition at an eighth of its real offset. The
// table itself tells the size: where the GPT header lies, or which unit
// makes the MBR's first partition start on a volume's boot block.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>

namespace qx {

// 4096 when the image's partition table is laid out in 4096-byte sectors,
// else 512 (also when there is no table, or nothing tells).
uint32_t DetectImageSectorSize(TSK_IMG_INFO* image);

}  // namespace qx
