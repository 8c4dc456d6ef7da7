#include "deepscan/carvers/carve_emf.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepEMF, CDeepAbstract)

namespace {

constexpr uint32_t kEndOfFile = 14;
constexpr uint32_t kLargeRecord = 0x100000;

}  // namespace

void CDeepEMF::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(40, {' ', 'E', 'M', 'F'}); }

bool CDeepEMF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 60 || std::memcmp(bytes + 40, " EMF", 4) != 0) return false;
  if (LoadLe32(bytes) != 1 || LoadLe32(bytes + 48) < 88 || LoadLe16(bytes + 58) != 0) return false;
  CDeepAbstract* carve = StartCarve(std::make_unique<CDeepEMF>(owner, block));
  if (carve != nullptr) carve->FeedBlock(bytes, length, block);
  return true;
}

bool CDeepEMF::RecomputeOffset(uint64_t block) {
  offsetFromSize_ = false;
  const uint64_t blockSize = OwnerBlockSize();
  if (block < startBlock || block - startBlock > UINT64_MAX / blockSize) return false;
  const uint64_t carved = (block - startBlock) * blockSize;  // bytes before this block
  const int64_t k = static_cast<int64_t>(size) - static_cast<int64_t>(carved);
  if (k < -static_cast<int64_t>(sizeof recordHeader) || k > INT32_MAX) return false;
  if (k < 0) {
    // The header began before this block: take its first bytes again.
    const std::vector<uint8_t> held = ReadBytes(size, static_cast<int32_t>(-k));
    std::memcpy(recordHeader, held.data(), held.size());
  }
  nextRecordOffset = static_cast<int32_t>(k);
  return true;
}

void CDeepEMF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 0) return;
  if (offsetFromSize_ && !RecomputeOffset(block)) {
    FinishCarve();
    return;
  }
  const uint8_t* p = bytes;
  int64_t n = length;
  int64_t next = nextRecordOffset;
  while (true) {
    const GatheredHeader header = GatherHeader(recordHeader, sizeof recordHeader, next, p, n);
    if (header.status == GatheredHeader::kDropped) {
      FinishCarve();
      return;
    }
    if (header.status == GatheredHeader::kPending) {
      nextRecordOffset = static_cast<int32_t>(next);
      return;
    }
    const uint32_t type = LoadLe32(recordHeader);
    const uint32_t recordSize = LoadLe32(recordHeader + 4);
    if (recordSize < 8 || recordSize % 4 != 0) {
      FinishCarve();
      return;
    }
    if (recordSize > kLargeRecord) {
      const uint32_t declared = LoadLe32(ReadBytes(48, 4).data());
      if (size + recordSize > declared) {
        FinishCarve();
        return;
      }
    }
    size += recordSize;
    if (GrewPastLargestFile()) {
      FinishCarve();
      return;
    }
    if (type == kEndOfFile) {
      ReportFile(u"emf", kGroupPictures, MakePlace());
      FinishCarve();
      return;
    }
    const std::optional<int64_t> following = AdvanceWalk(header.start, recordSize, n, next);
    if (!following) {
      if (next > INT32_MAX) {
        FinishCarve();
        return;
      }
      nextRecordOffset = static_cast<int32_t>(next);
      return;
    }
    p += *following;
    n -= *following;
  }
}

void CDeepEMF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  if (ar.IsLoading()) {
    nextRecordOffset = 0;
    offsetFromSize_ = true;
  }
}

}  // namespace qx
