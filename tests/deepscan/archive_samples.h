// Builders of archive and stream-video files laid out from the formats'
// published descriptions, for the generic carver suites and the family
// tests (which also use files made by Debian tools).
#pragma once

#include <cstdint>
#include <vector>

#include "tests/deepscan/carver_samples.h"

namespace qx::test {

Bytes Make7z(uint64_t nextHeaderOffset, uint64_t nextHeaderSize, uint64_t seed);
Bytes MakePst(uint8_t version, uint64_t size, uint64_t seed);
Bytes MakeFixedVdi(uint32_t blockSize, uint32_t blocks, uint32_t dataOffset, uint64_t seed);
Bytes MakeIsoImage(uint32_t logicalBlocks, uint16_t logicalBlockSize, uint64_t seed);
Bytes MakeXzStream(size_t bodyBytes, uint64_t seed);
Bytes MakeArj(bool secured, size_t bodyBytes, uint64_t seed);
// A RAR 4 archive: marker, main header, one file header with its packed data
// per entry, end-of-archive block.
Bytes MakeRar(const std::vector<size_t>& packedSizes, uint64_t seed);
// A UDIF image: data fork, XML resource fork, 512-byte "koly" trailer.
Bytes MakeUdifImage(uint64_t dataFork, uint64_t xml, uint64_t seed);
Bytes MakeEncryptedDmg(uint64_t headerSum1, uint64_t headerSum2, uint64_t seed);

// 525/60 frames of 120000 bytes, or 625/50 frames of 144000 bytes.
Bytes MakeDvStream(int frames, uint64_t seed, bool frames625 = false);
// 188-byte packets (with "TSHV" at 395 for an m2t stream), or 192-byte ones
// with `mark` ("HDMV", "SDVS" or "") at 207 + `markShift`.
Bytes MakeTransportStream(int packets, bool tshv, uint64_t seed);
Bytes MakeTimecodedStream(int packets, const char* mark, int markShift, uint64_t seed);
// An MPEG-2 program stream: a pack header, `packets` video PES packets of
// `payload` bytes, and the end code when `endCode`.
Bytes MakeProgramStream(int packets, uint16_t payload, bool endCode, uint64_t seed);
// An MXF file: closed complete header partition, essence KLVs, footer
// partition and random index pack; `footerOffsetZero` leaves the header's
// footer offset 0.
Bytes MakeMxf(int essenceKlvs, uint32_t essenceBytes, bool footerOffsetZero, uint64_t seed);
// MLV blocks: "MLVI" and "RAWI" then VIDF blocks up to `total` bytes.
Bytes MakeMlv(uint32_t total, uint64_t seed);
Bytes MakeR3d(int atoms, uint32_t atomBytes, uint64_t seed);

}  // namespace qx::test
