/*
 * Carves PNG pictures chunk by chunk, needing only each chunk's length field and, for an empty
 * chunk, its type. TestBlock takes the signature and feeds the rest of the block, and FeedBlock
 * moves from chunk to chunk until the walk ends, then reports the picture. A walk that stops
 * otherwise is dropped unreported.
 */
#include "deepscan/carvers/carve_png.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepPNG, CDeepAbstract)

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Also keeps offsets within the int32 `nextChunkOffset`.
constexpr uint64_t kMaxSize = 0x40000000;

}  // namespace

void CDeepPNG::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kSignature, sizeof kSignature);
}

bool CDeepPNG::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8 || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  CancelCarvesOfSameType();
  auto made = std::make_unique<CDeepPNG>(owner, block);
  // The signature is counted here and skipped in the feed, so offset 0 is the first chunk's length
  // field.
  made->size = 8;
  CDeepAbstract* carve = StartCarve(std::move(made));
  if (carve != nullptr) carve->FeedBlock(bytes + 8, length - 8, block);
  return true;
}

void CDeepPNG::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 0) return;
  int64_t next = nextChunkOffset;
  const WalkState state = WalkElements(
      lengthBytes, sizeof lengthBytes, next, bytes, length, size, std::min(kMaxSize, LargestFileSize()),
      [&](const uint8_t* field, const ElementPlace& place) {
        // The sum is 64 bits wide, so a damaged length near 2^32 cannot wrap to a small step; 13
        // data bytes give 25.
        const int64_t chunkLength = LoadBe32(field) + int64_t{12};  // length, type, data, CRC
        if (chunkLength != 12) return ElementStep{ElementStep::kNext, chunkLength};
        // An empty chunk ends the file when it is "IEND". Its type follows
        // the length field: in these bytes, or read (`size` is the chunk's
        // offset).
        uint8_t type[4];
        if (const uint8_t* held = place.Holds(4, 4)) {
          std::memcpy(type, held, 4);
        } else {
          const std::vector<uint8_t> read = ReadBytes(size + 4, 4);
          std::memcpy(type, read.data(), 4);
        }
        // kLast carries the length too, so the 12 bytes of "IEND" are counted in the file.
        return ElementStep{std::memcmp(type, "IEND", 4) == 0 ? ElementStep::kLast : ElementStep::kNext,
                           chunkLength};
      });
  if (state == WalkState::kWaiting) {
    nextChunkOffset = static_cast<int32_t>(next);
    return;
  }
  if (state == WalkState::kEnded) ReportFile(u"png", kGroupPictures, MakePlace());
  FinishCarve();
}

void CDeepPNG::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // The gathered length field is kept as one 32-bit integer of its bytes.
  uint32_t gathered = LoadLe32(lengthBytes);
  ArchiveFields(ar).U32(gathered).I32(nextChunkOffset);
  // Bytes 00 00 00 0D are saved as 0x0D000000; the load must store them little-endian again,
  // although the field itself is read big-endian.
  if (ar.IsLoading()) StoreLe32(lengthBytes, gathered);
}

}  // namespace qx
