/*
 * Finds where a FLAC stream stops by searching it in windows of a mebibyte. FlacEndByFrames runs
 * the walk: it fills the window through the caller's reader, has ReadFrameHeader check each
 * possible header, and keeps a running sample count that each accepted frame must match. Frames
 * before the last are passed over on their headers alone; the last goes to FrameLength, which
 * moves a BitReader across its subframes. ParseFlacStreamInfo comes first, as its values bound the
 * search.
 */
#include "deepscan/carvers/flac_frames.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace qx {

namespace {

constexpr uint32_t kWindowBytes = 1 << 20;
// 4 fixed bytes, 7 of coded number, 2 of block size, 2 of sample rate and the CRC-8 make 16.
constexpr uint32_t kLongestHeader = 16;
// Without a largest frame size in STREAMINFO: a frame of 65535 samples of
// 8 channels of 32 bits, uncompressed, is just above 2 MiB.
constexpr uint32_t kLargestFrameBytes = 2200000;
// Bounds the walk even when STREAMINFO gives no sample count and frames keep matching.
constexpr uint64_t kMostFrames = 1ull << 32;

uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint16_t Crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

struct FrameHeader {
  uint32_t length = 0;     // bytes, CRC-8 included
  uint32_t blockSize = 0;  // samples
  uint64_t number = 0;     // frame number, or first sample of a variable-size stream
  bool variable = false;
  uint32_t channelAssignment = 0;
  uint32_t bitsPerSample = 0;
};

// The frame header at `p` (`available` bytes), checked against its CRC-8.
std::optional<FrameHeader> ReadFrameHeader(const uint8_t* p, size_t available, const FlacStreamInfo& info) {
  if (available < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
  FrameHeader h;
  h.variable = (p[1] & 1) != 0;
  const uint32_t sizeCode = p[2] >> 4;
  const uint32_t rateCode = p[2] & 0x0F;
  h.channelAssignment = p[3] >> 4;
  const uint32_t depthCode = (p[3] >> 1) & 7;
  if (sizeCode == 0 || rateCode == 15 || h.channelAssignment > 10 || depthCode == 3 || (p[3] & 1) != 0)
    return std::nullopt;
  static constexpr uint32_t kDepths[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  // Depth code 0 refers to STREAMINFO; with no depth there either, the subframes couldn't be
  // measured.
  h.bitsPerSample = depthCode == 0 ? info.bitsPerSample : kDepths[depthCode];
  if (h.bitsPerSample == 0) return std::nullopt;
  // The UTF-8-like coded number.
  size_t at = 4;
  // The leading ones of the first byte tell how many bytes follow, each adding 6 bits: C4 80 gives
  // 4 and one extra byte, then (4 << 6) | 0 = 256.
  uint64_t number = p[at];
  int extra = 0;
  if ((number & 0x80) == 0) {
    extra = 0;
  } else if ((number & 0xE0) == 0xC0) {
    number &= 0x1F, extra = 1;
  } else if ((number & 0xF0) == 0xE0) {
    number &= 0x0F, extra = 2;
  } else if ((number & 0xF8) == 0xF0) {
    number &= 0x07, extra = 3;
  } else if ((number & 0xFC) == 0xF8) {
    number &= 0x03, extra = 4;
  } else if ((number & 0xFE) == 0xFC) {
    number &= 0x01, extra = 5;
  } else if (number == 0xFE) {
    number = 0, extra = 6;
  } else {
    return std::nullopt;
  }
  ++at;
  // Room for the extra bytes, up to 4 bytes of block size and rate, and the CRC-8, so the reads
  // below need no checks. Six extra bytes make 5 + 6 + 5 = 16, which is kLongestHeader.
  if (available < at + extra + 5) return std::nullopt;
  for (int i = 0; i < extra; ++i, ++at) {
    if ((p[at] & 0xC0) != 0x80) return std::nullopt;
    number = (number << 6) | (p[at] & 0x3F);
  }
  h.number = number;
  // Code 5 gives 576 << 3 = 4608 samples, code 12 gives 256 << 4 = 4096. Codes 6 and 7 keep the
  // size less one after the number, and those bytes come before the rate's.
  if (sizeCode == 1) {
    h.blockSize = 192;
  } else if (sizeCode <= 5) {
    h.blockSize = 576u << (sizeCode - 2);
  } else if (sizeCode == 6) {
    h.blockSize = p[at++] + 1u;
  } else if (sizeCode == 7) {
    h.blockSize = LoadBe16(p + at) + 1u;
    at += 2;
  } else {
    h.blockSize = 256u << (sizeCode - 8);
  }
  // The rate isn't needed, but its bytes must be stepped over for `at` to land on the CRC-8.
  if (rateCode == 12) {
    at += 1;
  } else if (rateCode == 13 || rateCode == 14) {
    at += 2;
  }
  if (available < at + 1 || Crc8(p, at) != p[at]) return std::nullopt;
  h.length = static_cast<uint32_t>(at + 1);
  return h;
}

// Reads bits from the highest of each byte down. Running out sets failed_, which stays set, and
// parks the position at the end, so callers can make several reads before testing failed(). The
// buffer must outlive the reader.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n, size_t startByte) : p_(p), bits_(n * 8), at_(startByte * 8) {}
  bool failed() const { return failed_; }
  uint64_t Bits(uint32_t count) {
    uint64_t value = 0;
    // Comparing with what is left, rather than adding to at_, keeps a huge count from wrapping.
    if (count > bits_ - std::min(at_, bits_)) {
      failed_ = true;
      at_ = bits_;
      return 0;
    }
    for (uint32_t i = 0; i < count; ++i, ++at_) value = (value << 1) | ((p_[at_ >> 3] >> (7 - (at_ & 7))) & 1u);
    return value;
  }
  void Skip(uint64_t count) {
    if (count > bits_ - std::min(at_, bits_)) {
      failed_ = true;
      at_ = bits_;
      return;
    }
    at_ += count;
  }
  // Zero bits up to a one, which is taken.
  uint64_t Unary() {
    uint64_t zeros = 0;
    while (at_ < bits_) {
      if ((p_[at_ >> 3] >> (7 - (at_ & 7))) & 1u) {
        ++at_;
        return zeros;
      }
      ++zeros;
      ++at_;
    }
    failed_ = true;
    return 0;
  }
  size_t ByteAfterAlignment() const { return (at_ + 7) / 8; }

 private:
  const uint8_t* p_;
  size_t bits_;
  size_t at_;
  bool failed_ = false;
};

// Steps over a Rice-coded residual. The block splits into 2^order equal partitions, the first
// short by the predictor's warm-up samples: 4096 samples at order 3 with a predictor of order 2
// give 510 values, then seven times 512.
bool SkipResidual(BitReader& bits, uint32_t blockSize, uint32_t predictorOrder) {
  const uint64_t method = bits.Bits(2);
  if (method > 1) return false;
  const uint32_t parameterBits = method == 0 ? 4 : 5;
  const uint64_t escape = method == 0 ? 15 : 31;
  const uint32_t order = static_cast<uint32_t>(bits.Bits(4));
  const uint32_t partitions = 1u << order;
  // The split must be exact, and a partition smaller than the warm-up would make the subtraction
  // below wrap.
  if ((blockSize >> order) << order != blockSize || (blockSize >> order) < predictorOrder) return false;
  for (uint32_t p = 0; p < partitions && !bits.failed(); ++p) {
    const uint32_t samples = (blockSize >> order) - (p == 0 ? predictorOrder : 0);
    const uint64_t parameter = bits.Bits(parameterBits);
    if (parameter == escape) {
      // An escaped partition holds raw values, whose width is in the next 5 bits.
      bits.Skip(uint64_t{samples} * bits.Bits(5));
      continue;
    }
    for (uint32_t s = 0; s < samples && !bits.failed(); ++s) {
      bits.Unary();
      bits.Skip(parameter);
    }
  }
  return !bits.failed();
}

bool SkipSubframe(BitReader& bits, uint32_t blockSize, uint32_t sampleBits) {
  if (bits.Bits(1) != 0) return false;
  const uint32_t type = static_cast<uint32_t>(bits.Bits(6));
  if (bits.Bits(1) != 0) {
    const uint64_t wasted = bits.Unary() + 1;
    // Wasted bits shorten each sample: a unary 2 means 3, so 16 bits become 13. The test keeps the
    // unsigned sampleBits above zero.
    if (wasted >= sampleBits) return false;
    sampleBits -= static_cast<uint32_t>(wasted);
  }
  if (type == 0) {
    bits.Skip(sampleBits);
  } else if (type == 1) {
    bits.Skip(uint64_t{sampleBits} * blockSize);
  } else if (type >= 8 && type <= 12) {
    const uint32_t order = type - 8;
    bits.Skip(uint64_t{sampleBits} * order);
    return SkipResidual(bits, blockSize, order);
  } else if (type >= 32) {
    const uint32_t order = type - 31;
    bits.Skip(uint64_t{sampleBits} * order);
    const uint32_t precision = static_cast<uint32_t>(bits.Bits(4)) + 1;
    if (precision == 16) return false;
    bits.Skip(5 + uint64_t{precision} * order);
    return SkipResidual(bits, blockSize, order);
  } else {
    return false;
  }
  return !bits.failed();
}

// The length of the whole frame at `p` (`n` bytes), CRC-16 checked.
std::optional<uint32_t> FrameLength(const uint8_t* p, size_t n, const FrameHeader& h, const FlacStreamInfo& info) {
  BitReader bits(p, n, h.length);
  // Assignments 0 to 7 are one to eight independent channels; 8 to 10 are left/side, side/right
  // and mid/side pairs.
  const uint32_t channels = h.channelAssignment < 8 ? h.channelAssignment + 1 : 2;
  if (info.channels != 0 && channels != info.channels) return std::nullopt;
  for (uint32_t c = 0; c < channels; ++c) {
    // The side channel of a stereo pair carries one bit more.
    const bool side = (h.channelAssignment == 8 && c == 1) || (h.channelAssignment == 9 && c == 0) ||
                      (h.channelAssignment == 10 && c == 1);
    if (!SkipSubframe(bits, h.blockSize, h.bitsPerSample + (side ? 1 : 0))) return std::nullopt;
  }
  const size_t end = bits.ByteAfterAlignment() + 2;
  if (end > n || Crc16(p, end - 2) != LoadBe16(p + end - 2)) return std::nullopt;
  return static_cast<uint32_t>(end);
}

}  // namespace

// Needs the first 18 bytes of the block. Channels and depth are each stored less one across bytes
// 12 and 13: 0x42 0xF0 gives 2 channels of 16 bits, and the low half of byte 13 begins the 36-bit
// sample count.
FlacStreamInfo ParseFlacStreamInfo(const uint8_t* b) {
  FlacStreamInfo info;
  info.minBlockSize = LoadBe16(b);
  info.maxBlockSize = LoadBe16(b + 2);
  info.minFrameSize = LoadBe24(b + 4);
  info.maxFrameSize = LoadBe24(b + 7);
  info.channels = ((b[12] >> 1) & 7) + 1;
  info.bitsPerSample = (((b[12] & 1u) << 4) | (b[13] >> 4)) + 1;
  info.totalSamples = (uint64_t{b[13] & 0x0Fu} << 32) | LoadBe32(b + 14);
  return info;
}

std::optional<uint64_t> FlacEndByFrames(const FlacStreamInfo& info, uint64_t firstFrame, const FlacReader& read) {
  const uint32_t largestFrame = info.maxFrameSize != 0 ? info.maxFrameSize : kLargestFrameBytes;
  const uint32_t smallestFrame = std::max<uint32_t>(info.minFrameSize, 8);
  std::vector<uint8_t> window;
  uint64_t windowStart = 0;
  // The bytes at `at` of at least `count`, from the window or a new read.
  const auto bytesAt = [&](uint64_t at, uint32_t count) -> const uint8_t* {
    // A new read replaces the window, so pointers from earlier calls no longer hold; the search
    // below is done with `p` before it calls again.
    if (at < windowStart || at + count > windowStart + window.size()) {
      windowStart = at;
      window = read(at, std::max(kWindowBytes, count));
      if (window.size() < count) return nullptr;
    }
    return window.data() + (at - windowStart);
  };
  const auto headerAt = [&](uint64_t at) -> std::optional<FrameHeader> {
    const uint8_t* p = bytesAt(at, kLongestHeader);
    if (p == nullptr) return std::nullopt;
    return ReadFrameHeader(p, kLongestHeader, info);
  };

  std::optional<FrameHeader> frame = headerAt(firstFrame);
  if (!frame) return std::nullopt;
  uint64_t at = firstFrame;
  uint64_t samples = 0;
  for (uint64_t frames = 0; frames < kMostFrames; ++frames) {
    // A fixed-size stream numbers its frames, so frame 3 of 4096-sample blocks starts at sample
    // 12288. Nothing is counted before the first frame, so it must start at 0.
    const uint64_t first = frame->variable ? frame->number : frame->number * info.maxBlockSize;
    if (first != samples) return std::nullopt;
    samples += frame->blockSize;
    const bool last = info.totalSamples != 0 && samples >= info.totalSamples;
    std::optional<FrameHeader> next;
    uint64_t nextAt = 0;
    if (!last) {
      // The next header: the first sync at least the smallest frame on whose
      // header's CRC and number hold.
      const uint64_t expected = frame->variable ? samples : frame->number + 1;
      uint64_t candidate = at + smallestFrame;
      while (candidate <= at + largestFrame) {
        const uint8_t* p = bytesAt(candidate, 2);
        if (p == nullptr) break;
        // Leaves out the window's last byte, so that a 0xFF found has its second byte loaded too.
        // The search then resumes on that byte with a new read. At least 2 bytes are present here,
        // so span is never 0.
        const uint64_t inWindow = windowStart + window.size() - candidate - 1;
        const size_t span = static_cast<size_t>(std::min<uint64_t>(inWindow, at + largestFrame - candidate + 1));
        const void* found = std::memchr(p, 0xFF, span);
        if (found == nullptr) {
          candidate += span;
          continue;
        }
        candidate += static_cast<uint64_t>(static_cast<const uint8_t*>(found) - p);
        const uint8_t* sync = bytesAt(candidate, 2);
        if (sync != nullptr && (sync[1] & 0xFE) == 0xF8) {
          next = headerAt(candidate);
          // Sync bits and an 8-bit CRC can match by chance in coded audio, so the exact number is
          // required as well.
          if (next && next->variable == frame->variable && next->number == expected) {
            nextAt = candidate;
            break;
          }
          next.reset();
        }
        ++candidate;
      }
    }
    if (!next) {
      // This is the last frame: its own length, bit by bit.
      const std::vector<uint8_t> bytes = read(at, largestFrame + kLongestHeader);
      const std::optional<uint32_t> length = FrameLength(bytes.data(), bytes.size(), *frame, info);
      if (!length) return std::nullopt;
      // Too few samples mean the chain of headers broke off early, too many that the last block
      // overshoots the total.
      if (info.totalSamples != 0 && samples != info.totalSamples) return std::nullopt;
      return at + *length;
    }
    at = nextAt;
    frame = next;
  }
  return std::nullopt;
}

}  // namespace qx
