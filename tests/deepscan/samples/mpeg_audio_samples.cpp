// MPEG audio samples: hand-made frame chains (the frame bodies are random;
// only the headers are walked) for the three chains of CDeepAAC, and MP3 files
// between an ID3v2 and an ID3v1 tag for CDeepMP3.
#include "tests/deepscan/samples/mpeg_audio_samples.h"

namespace qx::test {

// Chains `count` frames of equal length, each a random body with the header copied over its start.
// `frameLength` must be no less than the header's size, or the copy would run past the frame. A
// count of 0 gives an empty result.
Bytes MpegFrames(std::initializer_list<uint8_t> header, uint32_t frameLength, size_t count, uint64_t seed,
                 uint8_t lastByte) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    Bytes frame = Body(frameLength, seed + i, false);
    std::copy(header.begin(), header.end(), frame.begin());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  // Fixes the byte that touches whatever comes next, which would otherwise be random. The calls
  // below pass 0, 1 or 0x55.
  if (!out.empty()) out.back() = lastByte;
  return out;
}

// The size is split into four groups of 7 bits, high group first, so `tagSize` must stay below
// 2^28. For 1000 the bytes are 0, 0, 7 and 104, as 7 x 128 + 104 = 1000.
Bytes Id3v2Tag(uint32_t tagSize, bool footer, uint64_t seed) {
  Bytes tag = {'I',
               'D',
               '3',
               3,
               0,
               static_cast<uint8_t>(footer ? 0x10 : 0),
               static_cast<uint8_t>((tagSize >> 21) & 0x7F),
               static_cast<uint8_t>((tagSize >> 14) & 0x7F),
               static_cast<uint8_t>((tagSize >> 7) & 0x7F),
               static_cast<uint8_t>(tagSize & 0x7F)};
  // A footer adds ten bytes that the size field does not count: a tag of 700 with a footer takes
  // 10 + 700 + 10 = 720 bytes.
  Bytes body = Body(tagSize + (footer ? 10 : 0), seed, true);
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

Bytes Id3v1Tag(uint64_t seed) { return Join({Text("TAG"), Body(125, seed, true)}); }

Bytes AdtsFrames(size_t count, uint64_t seed) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    // Lengths vary from 200 to 499: with seed 0, frame 1 has 237 bytes and frame 9 has 233, as 333
    // wraps at 300.
    const uint32_t length = 200 + static_cast<uint32_t>((seed + i * 37) % 300);
    Bytes frame = Body(length, seed + i, false);
    // The 13-bit frame length, which includes these 7 bytes, is spread over bytes 3 to 5 as 2, 8
    // and 3 bits. A length of 300 gives 0x80, 0x25 and 0x9F.
    const uint8_t header[7] = {0xFF,
                               0xF1,
                               0x50,
                               static_cast<uint8_t>(0x80 | (length >> 11)),
                               static_cast<uint8_t>(length >> 3),
                               static_cast<uint8_t>((length & 7) << 5 | 0x1F),
                               0xFC};
    std::copy(header, header + 7, frame.begin());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

std::vector<CarverSample> MpegAudioSamples(uint64_t seed) {
  const size_t extra = seed % 5;
  std::vector<CarverSample> samples;
  // MPEG-1 layer III, 128 kbit/s at 44100 Hz: 417-byte frames.
  samples.push_back({"mpa, MPEG-1 layer III", "mpa",
                     MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 9 + extra, seed, 1), Zeros(9)});
  // MPEG-2 layer II, 64 kbit/s at 22050 Hz: 144 x 64000 / 22050 = 417 bytes.
  samples.push_back(
      {"mpa, MPEG-2 layer II", "mpa", MpegFrames({0xFF, 0xF5, 0x80, 0x00}, 417, 7, seed + 50, 1), Zeros(9)});
  samples.push_back({"adts", "aac", AdtsFrames(12 + extra, seed + 100), Zeros(9)});
  samples.push_back(
      {"mp3 with both tags", "mp3",
       Join({Id3v2Tag(1000 + static_cast<uint32_t>(extra), false, seed + 200),
             MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 8, seed + 300, 0), Id3v1Tag(seed + 400)}),
       Zeros(9)});
  samples.push_back(
      {"mp3 with an ID3v2 footer", "mp3",
       Join({Id3v2Tag(700, true, seed + 500), MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 6, seed + 600, 0)}),
       Zeros(9)});
  return samples;
}

// Both samples end with an ID3v1 tag and have an empty trailer, so the tag's last byte is the
// file's last.
std::vector<CarverSample> Mp3Samples(uint64_t seed) {
  std::vector<CarverSample> samples;
  // 4 + 223 makes the 227 bytes of an enhanced tag, which stands directly before the 128-byte one.
  const Bytes enhanced = Join({Text("TAG+"), Body(223, seed + 7, true)});
  samples.push_back(
      {"mp3 ending at TAG",
       "mp3",
       Join({Id3v2Tag(900, false, seed), MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 10, seed + 1, 0x55),
             Id3v1Tag(seed + 2)}),
       {}});
  samples.push_back(
      {"mp3 ending at TAG+ then TAG",
       "mp3",
       Join({Id3v2Tag(900, false, seed + 3), MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 5, seed + 4, 0),
             enhanced, Id3v1Tag(seed + 5)}),
       {}});
  return samples;
}

}  // namespace qx::test
