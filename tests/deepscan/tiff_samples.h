// TIFF-structured sample files shared by the TIFF sample builder and the TIFF
// carver's own tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/deepscan/tiff_writer.h"

namespace qx::test {

// A 64-pixel-wide picture with its directory at 8 and `strips` (two or more)
// strips of `stripBytes` after it; the last strip ends the file.
Bytes StripsAfterDirectory(bool bigEndian, uint32_t strips, uint32_t stripBytes, uint64_t seed,
                           std::vector<TiffField> extra);
// One strip of `dataBytes`, then `make` (when not empty), then the only
// directory with `fields`, the strip and a 320 x 200 size; the directory ends
// the file. `magic` as for TiffWriter.
Bytes DirectoryLast(bool bigEndian, Bytes magic, uint32_t dataBytes, uint64_t seed, std::vector<TiffField> fields,
                    const std::string& make);
// A RAF whose raw data (`rawBytes`) follows its 256-byte header.
Bytes RafFile(uint32_t rawBytes, uint64_t seed);

}  // namespace qx::test
