#include "deepscan/carvers/carve_rmf.h"

#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepRMF, CDeepAbstract)

namespace {

constexpr int64_t kChunkHeaderBytes = 8;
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

CDeepRMF::CDeepRMF(CDeepScanner* owner, uint64_t startBlock) : CDeepAbstract(owner, startBlock) {}

void CDeepRMF::ExtensionFlagsSet() {
  allowRm = ExtensionAllowed(u"rm");
  allowRa = ExtensionAllowed(u"ra");
}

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
  CDeepAbstract* started = StartCarve(std::move(carve));
  if (started == nullptr) return false;
  started->FeedBlock(bytes, length, block);  // may finish the carve
  return true;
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
      if (chunkCount > 2)
        ReportFile(isAudio ? u"ra" : u"rm", isAudio ? kGroupAudio : kGroupVideo, MakePlace());
      FinishCarve();
      return;
    }
    const uint64_t chunkSize = ChunkSize(header);
    if (chunkSize == 0) {
      FinishCarve();
      return;
    }
    ++chunkCount;
    size += chunkSize;  // below 2^31 each, after a size that fits the volume
    if (GrewPastLargestFile()) {
      FinishCarve();
      return;
    }
    nextChunkOffset += static_cast<int64_t>(chunkSize);
  }
}

void CDeepRMF::RebuildAfterLoad() {
  const RewalkResult walked = RewalkHeaders(*this, size, kChunkHeaderBytes, [](const uint8_t* header) {
    if (!IsKnownRealMediaChunk(header)) return RewalkStep{false, 0};
    return RewalkStep{true, ChunkSize(header)};
  });
  chunkCount = static_cast<int64_t>(walked.counted);
  chunkOffsetFromSize_ = true;
}

void CDeepRMF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Bool8(allowRa).Bool8(allowRm).Bool8(isAudio);
}

}  // namespace qx
