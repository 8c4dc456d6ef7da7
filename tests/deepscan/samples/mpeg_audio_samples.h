// Pieces of MPEG audio files for the carver tests: frame chains and the two
// ID3 tags (bodies are seeded random bytes; only headers are walked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tests/deepscan/samples/sample_bytes.h"

namespace qx::test {

// `count` MPEG frames with the 4-byte header `header` and `frameLength` bytes
// each; the last frame's last byte is `lastByte`.
Bytes MpegFrames(std::initializer_list<uint8_t> header, uint32_t frameLength, size_t count, uint64_t seed,
                 uint8_t lastByte);
// An ID3v2.3 tag of `tagSize` body bytes (a synchsafe size), with a footer's
// ten bytes after the body when `footer`.
Bytes Id3v2Tag(uint32_t tagSize, bool footer, uint64_t seed);
// A 128-byte ID3v1 tag.
Bytes Id3v1Tag(uint64_t seed);

}  // namespace qx::test
