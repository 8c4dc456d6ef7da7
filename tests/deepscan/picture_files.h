// Test-side writers of the picture formats the picture carvers recognise,
// built from the formats' public descriptions and the signatures the carvers
// look for. Bodies are seeded random bytes; every file ends where its carver
// must end it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts);
Bytes Be16(uint16_t value);
Bytes Be32(uint32_t value);
Bytes Le16(uint16_t value);
Bytes Le32(uint32_t value);
Bytes Le64(uint64_t value);
Bytes Ascii(const std::string& text);
// Seeded random bytes with no 0xFF (so no end pattern of the carvers, which
// all hold FF FF, turns up by chance).
Bytes Noise(size_t size, uint64_t seed);

// ---- Report at once -----------------------------------------------------------
Bytes BmpFile(const char start[2], uint32_t size, uint64_t seed);
Bytes DpxFile(bool bigEndian, uint32_t size, uint64_t seed);
Bytes IcnsFile(uint32_t size, uint64_t seed);
// An icon with `images` entries of 32 x 32, 32 bits; image i holds sizes[i] bytes.
Bytes IcoFile(const std::vector<uint32_t>& sizes, uint64_t seed);
Bytes MayaFile(const std::string& kind, uint32_t size, uint64_t seed);  // kind "Maya", "MAYA" or "MPLE"
Bytes VwxFile(uint32_t size, uint64_t seed);
// An ArchiCAD-family project named `name` whose furthest part ends at `size`.
Bytes BpnFile(const std::string& name, uint32_t size, uint64_t seed);

// ---- End patterns -------------------------------------------------------------
// A 3DM file of about `bodySize` bytes; with `wrongRecordFirst`, an end record
// with a wrong length comes before the real one; `wide` uses the 24-byte record.
Bytes ThreeDmFile(size_t bodySize, uint64_t seed, bool wrongRecordFirst, bool wide);
Bytes BlendFile(size_t bodySize, uint64_t seed);
Bytes C4dFile(size_t bodySize, uint64_t seed);  // the end pattern twice, 300 bytes apart; the file ends after the second
Bytes X3fFile(size_t bodySize, uint32_t entries, uint64_t seed);
// FreeHand: variant 3, 8, 10 or 11; 3 and 8 declare `declared` bytes in the header.
Bytes FreeHandFile(int variant, size_t bodySize, uint64_t seed);

// ---- Structure walks ----------------------------------------------------------
struct GifShape {
  bool version89a = true;
  uint32_t globalTableEntries = 256;  // 0: none
  std::string comment;                // empty: no comment extension
  bool animation = false;             // application extension and two frames
  size_t pixelBytes = 3000;           // per frame, in 255-byte sub-blocks
};
Bytes GifFile(const GifShape& shape, uint64_t seed);

// A PNG with IHDR, a text chunk, IDAT chunks of `idatSizes`, an empty chunk
// of another type when `emptyChunk`, then IEND.
Bytes PngFile(const std::vector<uint32_t>& idatSizes, uint64_t seed, bool emptyChunk = false);

struct PsdShape {
  bool psb = false;
  uint16_t channels = 3;
  uint32_t width = 40, height = 30;
  uint16_t depth = 8;
  uint32_t colourModeBytes = 0;
  uint32_t resourceBytes = 200;
  uint32_t layerBytes = 0;
  uint16_t compression = 0;  // 0 raw, 1 RLE
};
Bytes PsdFile(const PsdShape& shape, uint64_t seed);

// An EMF: header record, records of `recordSizes` (multiples of 4), end of file.
Bytes EmfFile(const std::vector<uint32_t>& recordSizes, uint64_t seed);

}  // namespace qx::test
