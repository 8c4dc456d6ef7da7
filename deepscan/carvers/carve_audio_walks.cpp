// The structure walks of the audio family: AMR frames, MIDI chunks, Pro Tools
// blocks and the FLAC metadata walk.
#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/carve_audio.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/carvers/flac_frames.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepAMR, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMID, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepPTF, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepFLAC, CDeepAbstract)

namespace {

// Saved offsets are int32; a walk whose next position would not fit cannot
// be saved, and is dropped.
bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

int32_t SavedOffset(int64_t value) { return FitsInt32(value) ? static_cast<int32_t>(value) : INT32_MAX; }

}  // namespace

// ---- AMR --------------------------------------------------------------------

namespace {

// Data bytes after the one-byte frame header, indexed by the header's four-bit frame type. Types
// 12 to 15 hold 0, which FeedBlock takes as the end of the recording.
constexpr int8_t kNarrowBandFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
constexpr int8_t kWideBandFrameBytes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, -1, -1};

}  // namespace

void CDeepAMR::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'#', '!', 'A', 'M', 'R'});
}

// Each magic ends in a line feed, so none is the beginning of another and the order of the tests
// does not matter.
bool CDeepAMR::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  uint32_t magic = 0;
  bool wide = false;
  if (amrEnabled && BeginsWith(bytes, length, "#!AMR\n")) {
    magic = 6;
  } else if (amrEnabled && BeginsWith(bytes, length, "#!AMR_MC1.0\n")) {
    magic = 12;
  } else if (awbEnabled && BeginsWith(bytes, length, "#!AMR-WB\n")) {
    magic = 9;
    wide = true;
  } else if (awbEnabled && BeginsWith(bytes, length, "#!AMR-WB_MC1.0\n")) {
    magic = 15;
    wide = true;
  } else {
    return false;
  }
  CancelCarvesOfSameType();
  auto made = std::make_unique<CDeepAMR>(owner, block);
  made->wideband = wide ? 1 : 0;
  CDeepAbstract* carve = StartCarve(std::move(made));
  if (carve == nullptr) return false;
  // The walk starts behind the magic, so its bytes are counted here; without them the reported
  // file would end too early.
  carve->size = magic;
  carve->FeedBlock(bytes + magic, length - static_cast<int32_t>(magic), block);
  return true;
}

void CDeepAMR::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  const WalkState state =
      WalkElements(frameHeaderBytes, 4, nextFrameOffset, bytes, length, size, LargestFileSize(),
                   [&](const uint8_t* frame) {
                     // A zero byte alone is a valid narrow-band header of type 0, and a
                     // zero-filled area would walk on in steps of 13 bytes. Four zero bytes in a
                     // row are therefore taken as the end.
                     const bool allZero = LoadLe32(frame) == 0;
                     // Bits 3 to 6 hold the type. The header 0x3C gives 7, which in the
                     // narrow-band table is 31 data bytes, so the next header lies 32 bytes on.
                     const int type = (frame[0] >> 3) & 15;
                     const int dataBytes = wideband ? kWideBandFrameBytes[type] : kNarrowBandFrameBytes[type];
                     // The padding bits of a frame header (bit 7 and bits 0-1) are zero in
                     // every frame; random bytes after the recording mostly are not.
                     if (allZero || dataBytes < 1 || (frame[0] & 0x83) != 0)
                       return ElementStep{ElementStep::kEnd};
                     return ElementStep{ElementStep::kNext, dataBytes + 1};
                   });
  if (state == WalkState::kWaiting) return;
  if (state == WalkState::kEnded) return EndRecording();
  FinishCarve();
}

void CDeepAMR::EndRecording() {
  if (size > 128) ReportFile(wideband ? u"awb" : u"amr", kGroupAudio, MakePlace());
  FinishCarve();
}

void CDeepAMR::ExtensionFlagsSet() {
  amrEnabled = ExtensionAllowed(u"amr") ? 1 : 0;
  awbEnabled = ExtensionAllowed(u"awb") ? 1 : 0;
}

void CDeepAMR::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // The walk keeps a 64-bit position and the saved form holds 32 bits, so it goes through a local
  // that is copied back on loading.
  int32_t next = SavedOffset(nextFrameOffset);
  ArchiveFields(ar).Block(frameHeaderBytes, 4).I32(next).I32(amrEnabled).I32(awbEnabled).I32(wideband);
  if (ar.IsLoading()) nextFrameOffset = next;
}

// ---- MIDI -------------------------------------------------------------------

void CDeepMID::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'M', 'T', 'h', 'd', 0, 0});
}

bool CDeepMID::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // The view is given its length because the magic holds zero bytes. They are the upper half of
  // the header chunk's length and agree with the 65536 limit in FeedBlock.
  if (!BeginsWith(bytes, length, std::string_view("MThd\0\0", 6))) return false;
  CancelCarvesOfSameType();
  return StartCarveAndFeed(std::make_unique<CDeepMID>(owner, block), bytes, length, block);
}

void CDeepMID::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // A carve loaded from an archive has no chunk position of its own; it is worked out again here
  // from the size and the block. If that fails, the carve is dropped.
  if (!TakeOffsetAndHeaderFromSize(*this, offsetFromSize_, nextChunkOffset, block, OwnerBlockSize(),
                                   chunkHeaderBytes, sizeof chunkHeaderBytes)) {
    FinishCarve();
    return;
  }
  const WalkState state = WalkElements(
      chunkHeaderBytes, 8, nextChunkOffset, bytes, length, size, LargestFileSize(), [](const uint8_t* chunk) {
        // The length leaves out the chunk's own 8 bytes of tag and length: an MThd with length 6
        // gives a step of 14. The sum is made in 64 bits, so a length near 2^32 does not wrap.
        const uint32_t chunkLength = LoadBe32(chunk + 4);
        const bool header = std::memcmp(chunk, "MThd", 4) == 0 && chunkLength < 65536;
        const bool track = std::memcmp(chunk, "MTrk", 4) == 0;
        if (!header && !track) return ElementStep{ElementStep::kEnd};
        return ElementStep{ElementStep::kNext, int64_t{chunkLength} + 8};
      });
  if (state == WalkState::kWaiting) return;
  if (state == WalkState::kEnded && size <= 0x20000000) ReportFile(u"mid", kGroupAudio, MakePlace());
  FinishCarve();
}

void CDeepMID::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  if (ar.IsLoading()) {
    nextChunkOffset = 0;
    offsetFromSize_ = true;
  }
}

// ---- Pro Tools --------------------------------------------------------------

void CDeepPTF::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {0, 'P', 'T', 'F'}); }

bool CDeepPTF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // 328 bytes reach to byte 327, the last one tested below. Bytes 324, 325 and 327 are bytes 4, 5
  // and 7 of the first block header at 320, as FeedBlock tests them.
  if (length < 328 || !BeginsWith(bytes, length, std::string_view("\0PTF", 4))) return false;
  if (bytes[324] != 5 || bytes[325] != 0 || bytes[327] != 0) return false;
  CDeepAbstract* carve = StartCarve(std::make_unique<CDeepPTF>(owner, block));
  if (carve == nullptr) return false;
  carve->size = 320;
  carve->FeedBlock(bytes + 320, length - 320, block);
  return true;
}

void CDeepPTF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  const int64_t n = std::max<int32_t>(length, 0);
  // A header that began before these bytes is read from the engine's
  // look-behind, which holds at least one block: never more than 15 back.
  if (nextBlockOffset < -15 || -nextBlockOffset > static_cast<int64_t>(OwnerBlockSize())) {
    FinishCarve();
    return;
  }
  while (true) {
    const int64_t k = nextBlockOffset;
    if (k + 16 > n) {
      // With 512 bytes given and a header at 504, 8 of its 16 bytes are here: the offset becomes
      // -8, and the next call reads the header from there.
      nextBlockOffset = k - n;
      return;
    }
    const uint8_t* h = bytes + k;
    int64_t step = 0;
    // There are two header forms: one with the length at 8 and 32 bytes more to step over, one
    // with the length at 4 and 64 more. A length of 100 gives steps of 132 and 164.
    if (h[4] == 5 && h[5] == 0 && h[7] == 0) {
      step = static_cast<int64_t>(static_cast<int32_t>(LoadLe32(h + 8))) + 32;
    } else if ((h[0] == 1 || h[0] == 3) && h[1] == 0 && h[3] == 0) {
      step = static_cast<int64_t>(static_cast<int32_t>(LoadLe32(h + 4))) + 64;
    }
    // A step of 0 would read the same header again: it ends the project too.
    if (step <= 0) {
      // size already ends at this header, so the bytes that are no block stay out of the reported
      // file.
      ReportFile(u"ptf", kGroupAudio, MakePlace());
      FinishCarve();
      return;
    }
    size += static_cast<uint64_t>(step);
    nextBlockOffset = k + step;
    if (GrewPastLargestFile() || !FitsInt32(nextBlockOffset - n)) {
      FinishCarve();
      return;
    }
  }
}

void CDeepPTF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  int32_t next = SavedOffset(nextBlockOffset);
  ArchiveFields(ar).I32(next);
  if (ar.IsLoading()) nextBlockOffset = next;
}

// ---- FLAC -------------------------------------------------------------------

namespace {

constexpr uint32_t kMaxMetadataBlocks = 1000;
constexpr uint64_t kMaxMetadataBytes = 16u << 20;
constexpr uint32_t kSeekPointBytes = 18;

}  // namespace

void CDeepFLAC::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'f', 'L', 'a', 'C'}); }

// Measures and reports the file in this one call and starts no carve. The 42 bytes are the 4 of
// the magic, the 4 of the block header and the 34 of STREAMINFO.
bool CDeepFLAC::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // The STREAMINFO block (34 bytes) must come first and lie in the block.
  if (length < 42 || !BeginsWith(bytes, length, "fLaC")) return false;
  // The mask drops the last-block flag, so a file whose only metadata is STREAMINFO passes.
  if ((bytes[4] & 0x7F) != 0 || LoadBe24(bytes + 5) != 34) return false;
  // ReadBytes counts from this block, so it must be set before EstimateSize.
  startBlock = block;
  uint64_t metadataEnd = 0;
  std::optional<uint64_t> measured = EstimateSize(bytes, length, metadataEnd);
  if (!measured) return false;
  // The frames say where the stream ends; the estimate is kept for a stream
  // whose frames do not walk (damaged, or cut off by the volume's end).
  if (metadataEnd != 0) {
    const FlacReader read = [this](uint64_t offset, uint32_t count) {
      size_t got = 0;
      std::vector<uint8_t> bytesRead = ReadBytes(offset, static_cast<int32_t>(count), &got);
      bytesRead.resize(got);
      return bytesRead;
    };
    if (const std::optional<uint64_t> walked =
            FlacEndByFrames(ParseFlacStreamInfo(bytes + 8), metadataEnd, read))
      measured = walked;
  }
  if (*measured > 0x80000000ull) return false;
  size = *measured;
  ReportFile(u"flac", kGroupAudio, MakePlace());
  return true;
}

// Walks the metadata blocks to the one flagged last, which fixes metadataEnd. With a seek point,
// the size is that end plus the furthest seek offset, the samples of its frame and 409600 spare
// bytes; without one, that end plus the samples of the whole stream as STREAMINFO states them.
// Nothing is returned when a read falls short or the walk reaches one of its limits.
std::optional<uint64_t> CDeepFLAC::EstimateSize(const uint8_t* bytes, int32_t length, uint64_t& metadataEnd) {
  // The 5-bit value is one less than the sample width and spans two bytes: 16-bit sound has a low
  // bit of 0 in byte 20 and an upper half of 15 in byte 21, giving 15 + 1.
  const uint64_t bitsPerSample = ((bytes[20] & 1u) << 4 | bytes[21] >> 4) + 1;
  const uint64_t totalSamples = (uint64_t{bytes[21] & 0x0Fu} << 32) | LoadBe32(bytes + 22);

  // Bytes of the file at `at`, from the block or the volume; false on a short read.
  const auto read = [&](uint64_t at, uint32_t count, std::vector<uint8_t>& out) {
    if (at + count <= static_cast<uint64_t>(length)) {
      out.assign(bytes + at, bytes + at + count);
      return true;
    }
    size_t got = 0;
    out = ReadBytes(at, static_cast<int32_t>(count), &got);
    return got == count;
  };

  metadataEnd = 0;
  bool haveSeekPoint = false;
  uint64_t seekOffset = 0;
  uint64_t seekFrameSamples = 0;
  uint64_t at = 4;
  std::vector<uint8_t> header;
  std::vector<uint8_t> table;
  for (uint32_t blocks = 0;; ++blocks) {
    if (blocks == kMaxMetadataBlocks || at > kMaxMetadataBytes) return std::nullopt;
    if (!read(at, 4, header)) return std::nullopt;
    const uint32_t type = header[0] & 0x7F;
    const uint32_t blockLength = LoadBe24(header.data() + 1);
    // An unknown block type ends the walk. The zero end tells TestBlock to skip the frame walk and
    // keeps the seek points out of the estimate.
    if (type > 6) {
      metadataEnd = 0;
      break;
    }
    if (type == 3) {
      if (!read(at + 4, blockLength, table)) return std::nullopt;
      for (uint32_t point = 0; point + kSeekPointBytes <= blockLength; point += kSeekPointBytes) {
        const uint8_t* entry = table.data() + point;
        if (LoadBe64(entry) == UINT64_MAX) continue;  // placeholder
        const uint64_t offset = LoadBe64(entry + 8);
        if (offset < 0x80000000ull && (!haveSeekPoint || offset > seekOffset)) {
          haveSeekPoint = true;
          seekOffset = offset;
          seekFrameSamples = LoadBe16(entry + 16);
        }
      }
    }
    at += uint64_t{blockLength} + 4;
    metadataEnd = at;
    if (header[0] & 0x80) break;
  }
  // B x T needs 41 bits; the seek-point sum stays far below 2^64.
  if (haveSeekPoint && metadataEnd != 0)
    return metadataEnd + seekOffset + bitsPerSample * seekFrameSamples / 8 + 409600;
  return metadataEnd + bitsPerSample * totalSamples / 8;
}

// The saved form keeps an unused 32-bit field, always 0.
void CDeepFLAC::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  int32_t unused = 0;
  ArchiveFields(ar).I32(unused);
}

}  // namespace qx
