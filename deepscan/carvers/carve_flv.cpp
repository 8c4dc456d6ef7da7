#include "deepscan/carvers/carve_flv.h"

#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepFLV, CDeepAbstract)

namespace {

constexpr uint32_t kLongestHeader = 256;
constexpr uint8_t kAudioTag = 8, kVideoTag = 9, kScriptTag = 18;

}  // namespace

CDeepFLV::CDeepFLV(CDeepScanner* owner, uint64_t startBlock) : CDeepAbstract(owner, startBlock) {}

void CDeepFLV::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'F', 'L', 'V', 1}); }

bool CDeepFLV::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < static_cast<int32_t>(kLongestHeader) || std::memcmp(bytes, "FLV\x01", 4) != 0) return false;
  if ((bytes[4] & ~0x05) != 0) return false;
  const uint32_t headerLength = LoadBe32(bytes + 5);
  if (headerLength > kLongestHeader) return false;
  CDeepAbstract* carve = StartCarve(std::make_unique<CDeepFLV>(owner, block));
  if (carve == nullptr) return false;
  carve->size = headerLength;
  carve->FeedBlock(bytes + headerLength, length - static_cast<int32_t>(headerLength),
                   block);  // may finish it
  return true;
}

void CDeepFLV::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  const uint8_t* p = bytes;
  int64_t n = length < 0 ? 0 : length;
  int64_t next = nextTagOffset;
  while (true) {
    const GatheredHeader tag = GatherHeader(tagHeader, sizeof tagHeader, next, p, n);
    if (tag.status == GatheredHeader::kDropped) {
      FinishCarve();
      return;
    }
    if (tag.status == GatheredHeader::kPending) break;
    const uint8_t type = tagHeader[4];
    const uint32_t dataSize = LoadBe24(tagHeader + 5);
    if (dataSize == 0 || (type != kAudioTag && type != kVideoTag && type != kScriptTag)) {
      size += 4;
      ReportFile(u"flv", kGroupVideo, MakePlace());
      FinishCarve();
      return;
    }
    const uint64_t step = uint64_t{dataSize} + sizeof tagHeader;
    size += step;
    if (GrewPastLargestFile()) {
      FinishCarve();
      return;
    }
    const std::optional<int64_t> advanced = AdvanceWalk(tag.start, step, n, next);
    if (!advanced) break;
    p += *advanced;
    n -= *advanced;
  }
  // Tags are below 16 MiB, so the offset fits its saved width.
  nextTagOffset = static_cast<int32_t>(next);
}

void CDeepFLV::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Block(tagHeader, sizeof tagHeader).I32(nextTagOffset);
}

}  // namespace qx
