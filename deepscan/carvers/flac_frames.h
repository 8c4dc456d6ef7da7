// Where a FLAC stream ends, from its frames. FLAC has no end marker and no
// length field; STREAMINFO gives the stream's sample count, and each frame's
// header its number (or first sample) and its block size. The walk jumps from
// frame header to frame header (a header is trusted when its CRC-8 holds and
// its number follows the last one) up to the frame that holds the last
// sample, then reads that frame's subframes bit by bit to the byte where it
// ends and checks its CRC-16. Nothing is decoded into samples.
//
// Not thread-safe: the carving thread's reads only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qx {

struct FlacStreamInfo {
  uint32_t minBlockSize = 0;
  uint32_t maxBlockSize = 0;
  uint32_t minFrameSize = 0;  // 0: unknown
  uint32_t maxFrameSize = 0;  // 0: unknown
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  uint64_t totalSamples = 0;  // 0: unknown
};

// The 34 bytes of a STREAMINFO block.
FlacStreamInfo ParseFlacStreamInfo(const uint8_t* block);

// Reads `count` bytes of the file at `offset`; fewer when the volume ends.
using FlacReader = std::function<std::vector<uint8_t>(uint64_t offset, uint32_t count)>;

// The file's size: the end of its last frame, when the frames from
// `firstFrame` (the end of the metadata) walk to it; else nothing.
std::optional<uint64_t> FlacEndByFrames(const FlacStreamInfo& info, uint64_t firstFrame, const FlacReader& read);

}  // namespace qx
