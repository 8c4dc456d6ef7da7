// The checks of a file the deep scan finds (storage/model/first_block_check.h),
// taken from the volume's bytes at the file's place when it is found. During
// a scan the scanner's volume serves the bytes of the spans it holds from
// memory (area_scan.h), so a file found where the scan stands costs no read;
// the rest are a few blocks (a sample of 4 KiB each, at most the whole-file
// limit of a small file) read back from the disk.
//
// Thread-safe as the volume's reads are.
#pragma once

#include <cstdint>

#include "deepscan/volume_reader.h"
#include "storage/model/abstract_file.h"

namespace qx {

// Takes both checks of `file`, whose place counts blocks of `blockSize`
// bytes of `volume`. False, leaving the file as it was, for a place in other
// units, a covered byte at a place not known or a read that came short.
bool TakeCarvedFileChecks(const VolumeReader& volume, uint32_t blockSize, CAbstractFile& file);

}  // namespace qx
