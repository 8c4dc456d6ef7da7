#include "deepscan/carvers/carve_png.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepPNG, CDeepAbstract)

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t kMaxSize = 0x40000000;

}  // namespace

void CDeepPNG::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kSignature, sizeof kSignature);
}

bool CDeepPNG::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8 || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  CancelCarvesOfSameType();
  auto made = std::make_unique<CDeepPNG>(owner, block);
  made->size = 8;
  CDeepAbstract* carve = StartCarve(std::move(made));
  if (carve != nullptr) carve->FeedBlock(bytes + 8, length - 8, block);
  return true;
}

void CDeepPNG::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 0) return;
  const uint8_t* p = bytes;
  int64_t n = length;
  int64_t next = nextChunkOffset;
  while (true) {
    const GatheredHeader field = GatherHeader(lengthBytes, sizeof lengthBytes, next, p, n);
    if (field.status == GatheredHeader::kDropped) {
      FinishCarve();
      return;
    }
    if (field.status == GatheredHeader::kPending) {
      nextChunkOffset = static_cast<int32_t>(next);
      return;
    }
    const uint64_t chunkLength = LoadBe32(lengthBytes);
    const uint64_t chunkStart = size;  // from the file's first byte
    size += chunkLength + 12;          // length, type, data, CRC
    if (size > kMaxSize || chunkLength > kMaxSize || GrewPastLargestFile()) {
      FinishCarve();
      return;
    }
    if (chunkLength == 0) {
      // The type follows the length field: in these bytes, or read.
      uint8_t type[4];
      if (field.start + 8 <= n) {
        std::memcpy(type, p + field.start + 4, 4);
      } else {
        const std::vector<uint8_t> read = ReadBytes(chunkStart + 4, 4);
        std::memcpy(type, read.data(), 4);
      }
      if (std::memcmp(type, "IEND", 4) == 0) {
        ReportFile(u"png", kGroupPictures, MakePlace());
        FinishCarve();
        return;
      }
    }
    const std::optional<int64_t> following = AdvanceWalk(field.start, chunkLength + 12, n, next);
    if (!following) {
      nextChunkOffset = static_cast<int32_t>(next);
      return;
    }
    p += *following;
    n -= *following;
  }
}

void CDeepPNG::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // The gathered length field is kept as one 32-bit integer of its bytes.
  uint32_t gathered = LoadLe32(lengthBytes);
  ArchiveFields(ar).U32(gathered).I32(nextChunkOffset);
  if (ar.IsLoading()) StoreLe32(lengthBytes, gathered);
}

}  // namespace qx
