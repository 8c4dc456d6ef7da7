#include "deepscan/carvers/carve_mpeg_audio.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepAAC, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMP3, CDeepAbstract)

namespace {

// Bit rates in kbit/s by bit-rate index (ISO/IEC 11172-3 for MPEG-1,
// 13818-3 for MPEG-2 and 2.5), rows by layer I, II, III.
constexpr uint16_t kMpeg1BitRates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
constexpr uint16_t kMpeg2BitRates[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t kMpeg1SampleRates[3] = {44100, 48000, 32000};

bool IsAdtsHeader(const uint8_t* h) { return h[0] == 0xFF && (h[1] & 0xF6) == 0xF0; }

bool IsMpegHeader(const uint8_t* h) { return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[2] & 0xF0) != 0xF0; }

uint32_t AdtsFrameLength(const uint8_t* h) {
  return (static_cast<uint32_t>(h[3] & 3) << 11) | (static_cast<uint32_t>(h[4]) << 3) | (h[5] >> 5);
}

bool IsTag(const uint8_t* bytes) { return bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G'; }

// The bytes that may stand before an ID3v1 tag at the end of an MP3 file.
bool MayPrecedeTag(uint8_t byte) {
  return byte == 0x00 || byte == 0x55 || byte == 0xAA || byte == 0xCC || byte == 0xFF;
}

constexpr uint32_t kId3v1Bytes = 128;
constexpr uint32_t kEnhancedTagBytes = 227;  // "TAG+", before the ID3v1 tag

}  // namespace

bool IsId3v2Tag(const uint8_t* bytes, int64_t length) {
  return length >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3' && bytes[3] >= 2 &&
         bytes[3] <= 4 && bytes[4] == 0;
}

uint32_t CDeepAAC::MpegFrameLength(const uint8_t* h) {
  const uint32_t version = (h[1] >> 3) & 3;    // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const uint32_t layerBits = (h[1] >> 1) & 3;  // 1 layer III, 2 layer II, 3 layer I
  if (version == 1 || layerBits == 0) return 0;
  const uint32_t bitRateIndex = h[2] >> 4;
  const uint32_t sampleRateIndex = (h[2] >> 2) & 3;
  const uint32_t padding = (h[2] >> 1) & 1;
  if (bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3) return 0;
  const uint32_t layer = 4 - layerBits;  // 1, 2 or 3
  const uint32_t bitRate = 1000u * (version == 3 ? kMpeg1BitRates : kMpeg2BitRates)[layer - 1][bitRateIndex];
  uint32_t sampleRate = kMpeg1SampleRates[sampleRateIndex];
  if (version == 2) sampleRate /= 2;
  if (version == 0) sampleRate /= 4;
  if (layer == 1) return (12 * bitRate / sampleRate + padding) * 4;
  if (layer == 2 || version == 3) return 144 * bitRate / sampleRate + padding;
  return 72 * bitRate / sampleRate + padding;
}

void CDeepAAC::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {0xFF});
  declaration.Add(0, {'I', 'D', '3'});
}

bool CDeepAAC::StartChain(const uint8_t* bytes, int32_t length, uint64_t block, int32_t CDeepAAC::*chain,
                          int64_t firstHeader) {
  auto made = std::make_unique<CDeepAAC>(owner, block);
  made.get()->*chain = 1;
  made->size = static_cast<uint64_t>(firstHeader);
  made->nextHeaderOffset = firstHeader;
  return StartCarveAndFeed(std::move(made), bytes, length, block);
}

bool CDeepAAC::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 10) return false;
  if (aacEnabled && IsAdtsHeader(bytes)) {
    if (HasCarveOfSameType()) return false;
    startBlock = block;
    size = 0;
    const std::vector<uint8_t> next = FileBytes(bytes, length, block, AdtsFrameLength(bytes), 2);
    if (next[0] == 0xFF && (next[1] & 0xF6) == 0xF0)
      return StartChain(bytes, length, block, &CDeepAAC::adtsChain, 0);
  }
  if (mp3Enabled && IsId3v2Tag(bytes, length)) {
    startBlock = block;
    size = 0;
    const uint32_t tagSize =
        (bytes[6] & 0x7Fu) << 21 | (bytes[7] & 0x7Fu) << 14 | (bytes[8] & 0x7Fu) << 7 | (bytes[9] & 0x7Fu);
    const uint32_t firstFrame = tagSize + ((bytes[5] & 0x10) ? 20 : 10);  // footer flag
    const std::vector<uint8_t> frame = FileBytes(bytes, length, block, firstFrame, 3);
    if (!IsMpegHeader(frame.data())) return false;
    return StartChain(bytes, length, block, &CDeepAAC::id3Chain, firstFrame);
  }
  if (mpaEnabled && IsMpegHeader(bytes) && !HasCarveOfSameType()) {
    const uint32_t frameLength = MpegFrameLength(bytes);
    if (frameLength == 0) return false;
    startBlock = block;
    size = 0;
    const std::vector<uint8_t> next = FileBytes(bytes, length, block, frameLength, 3);
    if (IsMpegHeader(next.data())) return StartChain(bytes, length, block, &CDeepAAC::mpegChain, 0);
  }
  return false;
}

void CDeepAAC::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  const bool mpeg = mpegChain || id3Chain;
  const WalkState state = WalkElements(
      headerBytes, sizeof headerBytes, nextHeaderOffset, bytes, length, size, LargestFileSize(),
      [&](const uint8_t* header) {
        const uint32_t frameLength = mpeg ? MpegFrameLength(header) : adtsChain ? AdtsFrameLength(header) : 0;
        const bool valid =
            frameLength > 0 && ((adtsChain && IsAdtsHeader(header)) || (mpeg && IsMpegHeader(header)));
        return valid ? ElementStep{ElementStep::kNext, frameLength} : ElementStep{ElementStep::kEnd};
      });
  if (state == WalkState::kWaiting) return;
  if (state == WalkState::kEnded) return EndChain();
  FinishCarve();
}

void CDeepAAC::EndChain() {
  // An MPEG stream's ID3v1 tag (after an enhanced "TAG+" block, when there
  // is one) belongs to the file although it is no frame.
  if ((mpegChain || id3Chain) && IsTag(headerBytes)) {
    uint64_t tagBytes = kId3v1Bytes;
    if (headerBytes[3] == '+') {
      const std::vector<uint8_t> after = ReadBytes(size + kEnhancedTagBytes, 3);
      tagBytes = kEnhancedTagBytes + (IsTag(after.data()) ? kId3v1Bytes : 0);
    }
    size += tagBytes;
  }
  if (size > 1024) ReportFile(id3Chain ? u"mp3" : adtsChain ? u"aac" : u"mpa", kGroupAudio, MakePlace());
  FinishCarve();
}

namespace {

const PermissionSet<CDeepAAC, int32_t> kAacPermissions = {
    {u"aac", &CDeepAAC::aacEnabled},
    {u"mpa", &CDeepAAC::mpaEnabled},
    {u"mp3", &CDeepAAC::mp3Enabled},
};

}  // namespace

void CDeepAAC::ExtensionFlagsSet() { kAacPermissions.Set(*this); }

void CDeepAAC::RebuildAfterLoad() {
  if (!adtsChain && !mpegChain) id3Chain = 1;
}

void CDeepAAC::RebuildRegisteredAfterLoad() {
  mp3Enabled = 0;
  if (owner == nullptr) return;
  for (const auto& carver : owner->RegisteredCarvers()) {
    if (carver->IsKindOf(CDeepMP3::Class())) mp3Enabled = 1;
  }
}

// mp3Enabled and id3Chain follow a gate no saved scan meets (schema 11): they
// are never written, and never read.
void CDeepAAC::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  int32_t next = nextHeaderOffset >= INT32_MIN && nextHeaderOffset <= INT32_MAX
                     ? static_cast<int32_t>(nextHeaderOffset)
                     : INT32_MAX;
  ArchiveFields fields(ar);
  fields.Block(headerBytes, sizeof headerBytes).I32(next);
  kAacPermissions.Archive(fields, *this, 0, 2).I32(adtsChain).I32(mpegChain).FromSchema(11);
  kAacPermissions.Archive(fields, *this, 2, 1).I32(id3Chain);
  if (ar.IsLoading()) nextHeaderOffset = next;
}

// ---- CDeepMP3 ---------------------------------------------------------------

void CDeepMP3::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'I', 'D', '3'}); }

bool CDeepMP3::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!IsId3v2Tag(bytes, length)) return false;
  CancelCarvesOfSameType();
  return StartCarveAndFeed(std::make_unique<CDeepMP3>(owner, block), bytes, length, block);
}

void CDeepMP3::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  static constexpr uint8_t kTag[3] = {'T', 'A', 'G'};
  // The byte before "TAG" may lie up to 3 bytes back, never before the file
  // nor before the one block of look-behind (a loaded block size is data).
  const int64_t back = static_cast<int64_t>(std::min<uint64_t>({size, 3, LookBehindLimit()}));
  int64_t from = 1 - back;  // where "TAG" may begin
  // An MP3 without an ID3v1 tag has no end this carve sees: past its frames
  // it would run over whatever lies after it to some "TAG" in other bytes.
  // A block where a file of a known kind starts is not this file's, so the
  // carve ends there without a report (its frames are carved whole by the
  // frame walk); only a tag that begins before the block still counts.
  const bool otherFileStarts = size > 0 && owner != nullptr && owner->KnownFileMayStartAt(bytes);
  while (from + 3 <= length) {
    const std::optional<size_t> found = FindBytes(bytes + from, static_cast<size_t>(length - from), kTag, 3);
    if (!found) break;
    const int64_t tag = from + static_cast<int64_t>(*found);
    if (otherFileStarts && tag > 0) break;
    if (!MayPrecedeTag(bytes[tag - 1])) {
      from = tag + 1;
      continue;
    }
    const uint64_t tagAt = size + static_cast<uint64_t>(tag);  // file offset of "TAG"; tag >= 1 - size
    uint64_t end = tagAt + kId3v1Bytes;
    const bool enhanced = tag + 3 < length ? bytes[tag + 3] == '+' : ReadBytes(tagAt + 3, 1)[0] == '+';
    if (enhanced) {
      const std::vector<uint8_t> after = ReadBytes(tagAt + kEnhancedTagBytes, 3);
      end = tagAt + kEnhancedTagBytes + (IsTag(after.data()) ? kId3v1Bytes : 0);
    }
    size = end;
    ReportFile(u"mp3", kGroupAudio, MakePlace());
    FinishCarve();
    return;
  }
  if (otherFileStarts) {
    FinishCarve();
    return;
  }
  size += static_cast<uint64_t>(length);
  if (size > 0x80000000ull) FinishCarve();
}

}  // namespace qx
