/*
 * Carves Ogg files by following the length of one page to the header of the next. A block that
 * opens with a stream's first page gets a carve of its own, which is fed that block at once and
 * the later ones through FeedBlock. Between blocks the carve keeps the header bytes gathered so
 * far and the next page's offset, and both are saved, so a resumed scan goes on in mid-page.
 */
#include "deepscan/carvers/carve_ogg.h"

#include <cstring>

#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepOGG, CDeepAbstract)

namespace {

constexpr uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};
constexpr uint8_t kBeginsStream = 2;
constexpr uint8_t kTheoraHeader[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};

}  // namespace

namespace {

// Used for setting, copying and archiving the flags alike, so its rows are also part of the saved
// form.
const PermissionSet<CDeepOGG> kPermissions = {
    {u"ogg", &CDeepOGG::allowOgg},
    {u"ogm", &CDeepOGG::allowOgm},
};

}  // namespace

void CDeepOGG::ExtensionFlagsSet() { kPermissions.Set(*this); }

void CDeepOGG::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kCapture, sizeof kCapture);
}

bool CDeepOGG::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // 35 bytes cover the Theora test below, which reads bytes 28 to 34: the packet data behind a
  // 27-byte header and a one-entry segment table.
  if (length < 35 || std::memcmp(bytes, kCapture, 4) != 0 || bytes[5] != kBeginsStream) return false;
  auto made = std::make_unique<CDeepOGG>(owner, block);
  kPermissions.CopyInto(*this, *made);
  CDeepOGG* carve = static_cast<CDeepOGG*>(StartCarve(std::move(made)));
  if (carve == nullptr) return false;
  if (std::memcmp(bytes + 28, kTheoraHeader, sizeof kTheoraHeader) == 0) {
    carve->isTheora = true;
  } else {
    carve->isAudio = true;
  }
  // The kind is known only now; one that is not permitted ends before any byte is fed, so nothing
  // is reported.
  if (carve->isTheora ? !allowOgm : !allowOgg) {
    carve->FinishCarve();
    return true;
  }
  carve->FeedBlock(bytes, length, block);  // may finish the carve
  return true;
}

void CDeepOGG::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  // A page shorter than the bytes gathered leaves the next page's first
  // bytes behind the walk, in this block or the look-behind block before it.
  int64_t next = nextPageOffset;
  const WalkState state = WalkElements(pageHeader, sizeof pageHeader, next, bytes, length, size,
                                       LargestFileSize(), [](const uint8_t* page) {
                                         // The file ends where the pages do.
                                         if (std::memcmp(page, kCapture, 4) != 0)
                                           return ElementStep{ElementStep::kEnd};
                                         const uint32_t segments = page[26];
                                         // Two segments with lacing values 255 and 10 give 27 + 2
                                         // + 265 = 294 bytes.
                                         int64_t pageLength = 27 + segments;
                                         for (uint32_t s = 0; s < segments; ++s) pageLength += page[27 + s];
                                         return ElementStep{ElementStep::kNext, pageLength};
                                       });
  if (state == WalkState::kEnded)
    ReportFile(isAudio ? u"ogg" : u"ogm", isAudio ? kGroupAudio : kGroupVideo, MakePlace());
  // A walk that stops for any reason but a missing capture pattern ends here without a report.
  if (state != WalkState::kWaiting) {
    FinishCarve();
    return;
  }
  // Pages are at most 65307 bytes, so the offset fits its saved width.
  nextPageOffset = static_cast<int32_t>(next);
}

void CDeepOGG::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  fields.Block(pageHeader, sizeof pageHeader).I32(nextPageOffset).Bool8(isAudio).Bool8(isTheora);
  kPermissions.Archive(fields, *this);
}

}  // namespace qx
