#include "deepscan/carvers/carve_rmf.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepRMF, CDeepAbstract)

namespace {

constexpr int64_t kChunkHeaderBytes = 8;
constexpr int32_t kDataHeaderBytes = 18;    // id, size, version, packet count, next DATA header
constexpr uint64_t kPacketHeaderBytes = 12;  // version, length, stream, time stamp, flags
constexpr uint64_t kTrimReadBytes = 1 << 20;
constexpr char kKnownChunks[][5] = {"PROP", "MDPR", "CONT", "DATA", "INDX", "RMMD", "RJMD", "RMJE"};

// The chunk's size as the signed 32-bit value it is, or 0 when it is not
// positive.
uint64_t ChunkSize(const uint8_t* header) {
  const int32_t size = static_cast<int32_t>(LoadBe32(header + 4));
  return size <= 0 ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

bool IsKnownRealMediaChunk(const uint8_t* header) {
  if (std::memcmp(header, ".RMF", 4) == 0) return header[4] == 0 && header[5] == 0;
  for (const char* id : kKnownChunks) {
    if (std::memcmp(header, id, 4) == 0) return true;
  }
  return false;
}

namespace {

const PermissionSet<CDeepRMF> kPermissions = {
    {u"ra", &CDeepRMF::allowRa},
    {u"rm", &CDeepRMF::allowRm},
};

}  // namespace

void CDeepRMF::ExtensionFlagsSet() { kPermissions.Set(*this); }

void CDeepRMF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'.', 'R', 'M', 'F', 0, 0});
  declaration.Add(0, {'.', 'r', 'a', 0xFD, 0, 4});
}

bool CDeepRMF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 150) return false;
  if (allowRa && std::memcmp(bytes, ".ra\xFD\x00\x04", 6) == 0 && std::memcmp(bytes + 8, "ra4", 3) == 0) {
    startBlock = block;
    size = uint64_t{LoadBe32(bytes + 11)} + 40;
    ReportFile(u"ra", kGroupAudio, MakePlace());
    return true;
  }
  if (std::memcmp(bytes, ".RMF\x00\x00", 6) != 0) return false;
  const bool audio = std::memcmp(bytes + 146, ".ra", 3) == 0;
  if (audio ? !allowRa : !allowRm) return false;
  auto carve = std::make_unique<CDeepRMF>(owner, block);
  carve->isAudio = audio;
  return StartCarveAndFeed(std::move(carve), bytes, length, block);
}

void CDeepRMF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const int64_t n = length < 0 ? 0 : length;
  if (chunkOffsetFromSize_) {
    chunkOffsetFromSize_ = false;
    // The blocks before this one hold the chunks up to `size`; a header may
    // have begun in the last of them.
    const uint64_t blockSize = OwnerBlockSize();
    const uint64_t fed = block - startBlock;
    if (block < startBlock || fed > UINT64_MAX / blockSize ||
        size + (kChunkHeaderBytes - 1) < fed * blockSize ||
        size - fed * blockSize > static_cast<uint64_t>(INT64_MAX)) {
      FinishCarve();
      return;
    }
    nextChunkOffset = static_cast<int64_t>(size - fed * blockSize);
  }
  while (true) {
    // A header that does not fit in these bytes is read in the next block,
    // reaching back into this one (the look-behind) for up to 7 bytes.
    if (nextChunkOffset > n - kChunkHeaderBytes) {
      nextChunkOffset -= n;
      return;
    }
    if (nextChunkOffset < -(kChunkHeaderBytes - 1)) {
      FinishCarve();  // only a damaged state reaches back further
      return;
    }
    const uint8_t* header = bytes + nextChunkOffset;
    if (!IsKnownRealMediaChunk(header)) {
      if (chunkCount > 2) {
        if (lastChunkIsData_) TrimDataChunk();
        ReportFile(isAudio ? u"ra" : u"rm", isAudio ? kGroupAudio : kGroupVideo, MakePlace());
      }
      FinishCarve();
      return;
    }
    const uint64_t chunkSize = ChunkSize(header);
    if (chunkSize == 0) {
      FinishCarve();
      return;
    }
    ++chunkCount;
    lastChunkStart_ = size;
    lastChunkIsData_ = std::memcmp(header, "DATA", 4) == 0;
    size += chunkSize;  // below 2^31 each, after a size that fits the volume
    if (GrewPastLargestFile()) {
      FinishCarve();
      return;
    }
    nextChunkOffset += static_cast<int64_t>(chunkSize);
  }
}

// The file's last chunk is its DATA chunk: the packets that chunk counts end
// where the file ends (with the empty chunk header that may close them). Some
// writers (ffmpeg) declare a DATA chunk a few bytes longer than that, so the walk's end would take in bytes that follow
// the file; the size is cut back to the packets' end when they all walk and
// end inside the declared chunk. One read per mebibyte of the chunk.
void CDeepRMF::TrimDataChunk() {
  const uint64_t declaredEnd = size;
  const std::vector<uint8_t> header = ReadBytes(lastChunkStart_, kDataHeaderBytes);
  uint64_t packets = LoadBe32(header.data() + 10);
  uint64_t at = lastChunkStart_ + kDataHeaderBytes;
  std::vector<uint8_t> window;
  uint64_t windowStart = 0;
  while (packets-- > 0) {
    if (at + kPacketHeaderBytes > declaredEnd) return;
    if (at < windowStart || at + kPacketHeaderBytes > windowStart + window.size()) {
      windowStart = at;
      window = ReadBytes(at, static_cast<int32_t>(std::min<uint64_t>(declaredEnd - at, kTrimReadBytes)));
    }
    const uint8_t* packet = window.data() + (at - windowStart);
    const uint16_t version = LoadBe16(packet);
    const uint16_t length = LoadBe16(packet + 2);
    if (version > 1 || length < kPacketHeaderBytes) return;
    at += length;
  }
  // A writer may close the packets with an empty chunk header (eight zero
  // bytes, ffmpeg's); it is the file's.
  if (at + 8 <= declaredEnd) {
    const std::vector<uint8_t> after = ReadBytes(at, 8);
    if (std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0; })) at += 8;
  }
  if (at < declaredEnd) size = at;
}

void CDeepRMF::RebuildAfterLoad() {
  uint64_t position = 0;
  const RewalkResult walked = RewalkHeaders(*this, size, kChunkHeaderBytes, [&](const uint8_t* header) {
    if (!IsKnownRealMediaChunk(header)) return RewalkStep{false, 0};
    lastChunkStart_ = position;
    lastChunkIsData_ = std::memcmp(header, "DATA", 4) == 0;
    position += ChunkSize(header);
    return RewalkStep{true, ChunkSize(header)};
  });
  chunkCount = static_cast<int64_t>(walked.counted);
  chunkOffsetFromSize_ = true;
}

void CDeepRMF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  kPermissions.Archive(fields, *this).Bool8(isAudio);
}

}  // namespace qx
