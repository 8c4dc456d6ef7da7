/*
 * Recognises an enhanced metafile by its first record and follows the record chain to find the
 * length. TestBlock checks the header and feeds the same block to a new carve. FeedBlock then
 * resumes the walk with each later block, keeping the next record's offset in between. The
 * end-of-file record leads to a report; a broken chain ends the carve unreported.
 */
#include "deepscan/carvers/carve_emf.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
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
  // The block counts as recognised even when StartCarve gives no carve.
  if (carve != nullptr) carve->FeedBlock(bytes, length, block);
  return true;
}

void CDeepEMF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 0) return;
  int64_t next = nextRecordOffset;
  // After a load, `next` is worked out from `size`: with 512-byte blocks and `size` 1300, the
  // third block of the file gives 1300 - 1024 = 276.
  if (!TakeOffsetAndHeaderFromSize(*this, offsetFromSize_, next, block, OwnerBlockSize(), recordHeader,
                                   sizeof recordHeader) ||
      next > INT32_MAX) {
    FinishCarve();
    return;
  }
  const WalkState state = WalkElements(
      recordHeader, sizeof recordHeader, next, bytes, length, size, LargestFileSize(),
      [&](const uint8_t* record) {
        const uint32_t type = LoadLe32(record);
        const uint32_t recordSize = LoadLe32(record + 4);
        if (recordSize < 8 || recordSize % 4 != 0) return ElementStep{ElementStep::kDrop};
        // Smaller records skip the declared-size check. A 0x200000-byte record at 0x200 needs a
        // declared size of at least 0x200200.
        if (recordSize > kLargeRecord) {
          // `size` is the record's offset: it must end within the file size
          // the header declares.
          const uint32_t declared = LoadLe32(ReadBytes(48, 4).data());
          if (size + recordSize > declared) return ElementStep{ElementStep::kDrop};
        }
        return ElementStep{type == kEndOfFile ? ElementStep::kLast : ElementStep::kNext, recordSize};
      });
  // The offset is kept in 32 bits: a record reaching further is dropped.
  if (state == WalkState::kWaiting && next <= INT32_MAX) {
    nextRecordOffset = static_cast<int32_t>(next);
    return;
  }
  if (state == WalkState::kEnded) ReportFile(u"emf", kGroupPictures, MakePlace());
  FinishCarve();
}

void CDeepEMF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // The offset is relative to a block, so it is derived again, not saved.
  if (ar.IsLoading()) {
    nextRecordOffset = 0;
    offsetFromSize_ = true;
  }
}

}  // namespace qx
