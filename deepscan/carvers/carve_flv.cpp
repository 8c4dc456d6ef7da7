/*
 * Finds a Flash video by its signature and measures it by stepping from tag to tag. TestBlock
 * counts the file header into `size` and feeds what follows it in the block. FeedBlock carries a
 * partly gathered tag header and the next offset from block to block. The first element that is no
 * tag ends the file and has it reported.
 */
#include "deepscan/carvers/carve_flv.h"

#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepFLV, CDeepAbstract)

namespace {

// Also the shortest block tested, so the length left after the header cannot go negative.
constexpr uint32_t kLongestHeader = 256;
constexpr uint8_t kAudioTag = 8, kVideoTag = 9, kScriptTag = 18;

}  // namespace

void CDeepFLV::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'F', 'L', 'V', 1}); }

bool CDeepFLV::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < static_cast<int32_t>(kLongestHeader) || std::memcmp(bytes, "FLV\x01", 4) != 0) return false;
  // Flag bits other than 0 and 2 must be clear.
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
  int64_t next = nextTagOffset;
  const WalkState state = WalkElements(
      tagHeader, sizeof tagHeader, next, bytes, length, size, LargestFileSize(), [](const uint8_t* tag) {
        // An element starts with the previous tag's 4-byte size, hence the type at 4.
        const uint8_t type = tag[4];
        const uint32_t dataSize = LoadBe24(tag + 5);
        // The file ends at the first tag that is none (its last tag's
        // 4-byte size comes before it).
        if (dataSize == 0 || (type != kAudioTag && type != kVideoTag && type != kScriptTag))
          return ElementStep{ElementStep::kEnd};
        return ElementStep{ElementStep::kNext, int64_t{dataSize} + int64_t{sizeof tagHeader}};
      });
  if (state == WalkState::kEnded) {
    // The walk stops before that closing size field: 5000 bytes walked make a 5004-byte file.
    size += 4;
    ReportFile(u"flv", kGroupVideo, MakePlace());
  }
  if (state != WalkState::kWaiting) {
    FinishCarve();
    return;
  }
  // Tags are below 16 MiB, so the offset fits its saved width.
  nextTagOffset = static_cast<int32_t>(next);
}

void CDeepFLV::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // A tag header can straddle the save, so its gathered bytes are stored with the offset.
  ArchiveFields(ar).Block(tagHeader, sizeof tagHeader).I32(nextTagOffset);
}

}  // namespace qx
