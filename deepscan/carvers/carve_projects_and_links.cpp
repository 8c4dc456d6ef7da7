// Guitar Pro scores, After Effects projects, shell links and text clippings:
// the structured document carvers that end at a marker, after a container,
// or are sized from one read.
#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/carve_structured_documents.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepGPX, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepAEP, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepLNK, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepTEXTCLIPPING, CDeepAbstract)

// ---- Guitar Pro ---------------------------------------------------------------------

namespace {

constexpr uint8_t kBcfz[] = {'B', 'C', 'F', 'Z'};
constexpr uint8_t kFichier[] = {0x18, 'F', 'I', 'C', 'H', 'I', 'E', 'R', ' ', 'G', 'U',
                                'I',  'T', 'A', 'R', ' ', 'P', 'R', 'O', ' ', 'v'};
constexpr uint8_t kFourZeros[4] = {};
constexpr uint8_t kZeroRun[48] = {};
// A score's header may hold runs of zeros: only a run that starts past this
// many bytes of the file ends it.
constexpr uint64_t kScoreHeaderBytes = 1024;

EndMarkerRow GuitarProRow(bool container) {
  EndMarkerRow row;
  row.dropsOthers = false;
  row.group = kGroupDocuments;
  if (container) {  // Guitar Pro 6: ends 2 bytes into four zero bytes
    row.signature = {kBcfz, sizeof kBcfz};
    row.feedOffset = 16;
    row.marker = {kFourZeros, sizeof kFourZeros};
    row.lookBehind = 3;
    row.endAfterMarker = 2;
  } else {  // Guitar Pro 3 to 5: 16 bytes into a run of 48 zero bytes
    row.signature = {kFichier, sizeof kFichier};
    row.marker = {kZeroRun, sizeof kZeroRun};
    row.lookBehind = 47;
    row.endAfterMarker = 16;
    row.searchOnceSizeAbove = kScoreHeaderBytes;
  }
  return row;
}

}  // namespace

void CDeepGPX::DeclareFirstBytes(FirstBytes& declaration) const {
  // Alternatives: the dispatch offers the blocks that begin with either.
  declaration.Add(0, kBcfz, sizeof kBcfz);
  declaration.Add(0, kFichier, sizeof kFichier);
}

CDeepGPX::Kind CDeepGPX::KindOf(const uint8_t* bytes, int64_t length) {
  if (length >= 8 && std::memcmp(bytes, kBcfz, sizeof kBcfz) == 0 && LoadLe32(bytes + 4) == 4) return kGpx;
  if (length >= 22 && std::memcmp(bytes, kFichier, sizeof kFichier) == 0) {
    switch (bytes[21]) {
      case '3':
        return kGp3;
      case '4':
        return kGp4;
      case '5':
        return kGp5;
      default:
        return kNone;
    }
  }
  return kNone;
}

bool CDeepGPX::Enabled(Kind which) const {
  switch (which) {
    case kGpx:
      return gpxEnabled;
    case kGp3:
      return gp3Enabled;
    case kGp4:
      return gp4Enabled;
    case kGp5:
      return gp5Enabled;
    default:
      return false;
  }
}

const EndMarkerRow& CDeepGPX::Row() const {
  static const EndMarkerRow container = GuitarProRow(true);
  static const EndMarkerRow score = GuitarProRow(false);
  return kind == kGpx ? container : score;
}

bool CDeepGPX::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const Kind found = KindOf(bytes, length);
  if (found == kNone || !Enabled(found)) return false;
  // The registered carver holds the kind of the carve it starts; its saved
  // form holds no kind, so nothing of it outlives this call.
  kind = found;
  const bool started = StartMarkerCarve(bytes, length, block) != nullptr;
  kind = kNone;
  return started;
}

std::unique_ptr<CDeepEndMarker> CDeepGPX::NewCarve(uint64_t block) const {
  auto carve = std::make_unique<CDeepGPX>(owner, block);
  carve->kind = kind;
  return carve;
}

std::u16string_view CDeepGPX::ReportedExtension() const {
  switch (kind) {
    case kGp3:
      return u"gp3";
    case kGp4:
      return u"gp4";
    case kGp5:
      return u"gp5";
    default:
      return u"gpx";
  }
}

void CDeepGPX::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // The block in which a score passes its header bytes is searched from the
  // first position past them (where the row alone would wait for the next
  // block): the head goes in unsearched, the rest as bytes of their own, so
  // that the rest's look-behind (47 bytes) begins just past the header.
  // Otherwise a score that ends in its first block of a large-block volume
  // would never end, and on 512-byte blocks one ending before 1536 bytes.
  const uint64_t restStartsAt = kScoreHeaderBytes + sizeof kZeroRun;  // its look-behind from byte 1025
  if (kind != kGpx && length > 0 && size <= kScoreHeaderBytes &&
      size + static_cast<uint64_t>(length) > restStartsAt) {
    const auto head = static_cast<int32_t>(restStartsAt - size);
    CDeepEndMarker::FeedBlock(bytes, head, block);
    if (IsFinished()) return;
    bytes += head;
    length -= head;
  }
  CDeepEndMarker::FeedBlock(bytes, length, block);
}

void CDeepGPX::ExtensionFlagsSet() {
  gpxEnabled = ExtensionAllowed(u"gpx");
  gp3Enabled = ExtensionAllowed(u"gp3");
  gp4Enabled = ExtensionAllowed(u"gp4");
  gp5Enabled = ExtensionAllowed(u"gp5");
}

void CDeepGPX::RebuildAfterLoad() {
  const std::vector<uint8_t> head = ReadBytes(0, 22);
  kind = KindOf(head.data(), static_cast<int64_t>(head.size()));
  // A carve whose file no longer begins with a score could never end right.
  if (kind == kNone) FinishCarve();
}

// The saved form holds no permission flags: they follow the exclusion list
// the resume restored (all permitted without one).
void CDeepGPX::RebuildRegisteredAfterLoad() { ExtensionFlagsSet(); }

// ---- After Effects ------------------------------------------------------------------

namespace {
constexpr uint8_t kXpacket[] = {'<', '?', 'x', 'p', 'a', 'c', 'k', 'e', 't', ' '};
constexpr int64_t kXpacketLength = sizeof kXpacket;
}  // namespace

void CDeepAEP::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'R', 'I', 'F', 'X'}); }

bool CDeepAEP::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 12 || !BeginsWith(bytes, length, "RIFX") || !BeginsWith(bytes + 8, 4, "Egg!")) return false;
  // 64 bits: a container that ends past INT32_MAX could not be saved, and
  // one past the largest file could not be reported.
  const uint64_t end = uint64_t{LoadBe32(bytes + 4)} + 8;
  if (end > INT32_MAX || (owner != nullptr && end > owner->maxFileSize)) return false;
  auto made = std::make_unique<CDeepAEP>(owner, block);
  made->size = end;
  made->containerEndOffset = static_cast<int64_t>(end);
  return StartCarveAndFeed(std::move(made), bytes, length, block);
}

void CDeepAEP::EndProject() {
  ReportFile(u"aep", kGroupDocuments, MakePlace());
  FinishCarve();
}

void CDeepAEP::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  int64_t from = 0;
  if (!inXmpPacket) {
    const int64_t k = containerEndOffset;
    // The packet's opening may begin in the bytes before these (the engine's
    // look-behind, one block); anything further back is a damaged form.
    if (k < -(kXpacketLength - 1) || -k > static_cast<int64_t>(LookBehindLimit())) {
      FinishCarve();
      return;
    }
    if (k + kXpacketLength > length) {
      containerEndOffset = k - length;
      return;
    }
    if (std::memcmp(bytes + k, kXpacket, sizeof kXpacket) != 0) {
      EndProject();
      return;
    }
    inXmpPacket = true;
    from = k;
  }
  // The packet is text: its bytes count up to the first zero byte.
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(
      bytes + std::max<int64_t>(from, 0), 0, static_cast<size_t>(length - std::max<int64_t>(from, 0))));
  if (zero == nullptr) {
    size += static_cast<uint64_t>(length - from);
    return;
  }
  size += static_cast<uint64_t>(zero - bytes - from);
  EndProject();
}

void CDeepAEP::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // In memory 64 bits; a saved offset is always within int32 (the container
  // ends below INT32_MAX).
  int32_t end = static_cast<int32_t>(std::clamp<int64_t>(containerEndOffset, INT32_MIN, INT32_MAX));
  ArchiveFields(ar).I32(end).Bool8(inXmpPacket);
  if (ar.IsLoading()) containerEndOffset = end;
}

// ---- Shell link ---------------------------------------------------------------------

namespace {

constexpr uint8_t kLinkHeader[] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr size_t kLinkRead = 8192;

}  // namespace

void CDeepLNK::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kLinkHeader, sizeof kLinkHeader);
}

std::optional<uint64_t> CDeepLNK::LinkSize(const uint8_t* link, size_t length) {
  // Every field read lies inside the bytes read; offsets are 64 bits, so no
  // field value wraps them back into range.
  const uint64_t n = std::min(length, kLinkRead);
  const auto u16 = [&](uint64_t at) -> std::optional<uint64_t> {
    if (at + 2 > n) return std::nullopt;
    return LoadLe16(link + at);
  };
  const auto u32 = [&](uint64_t at) -> std::optional<uint64_t> {
    if (at + 4 > n) return std::nullopt;
    return LoadLe32(link + at);
  };
  const std::optional<uint64_t> flagsField = u32(20);
  if (!flagsField) return std::nullopt;
  const uint32_t flags = static_cast<uint32_t>(*flagsField);
  uint64_t d = 76;
  if (flags & 0x1) {  // the item-ID list
    const std::optional<uint64_t> listSize = u16(76);
    if (!listSize) return std::nullopt;
    d = 78 + *listSize;
    if (d + 4 >= kLinkRead) return std::nullopt;
  }
  if (flags & 0x2) {  // link info, sized by its first field
    const std::optional<uint64_t> infoSize = u32(d);
    if (!infoSize) return std::nullopt;
    d += *infoSize;
    if (d + 2 >= kLinkRead) return std::nullopt;
  }
  const uint64_t unitBytes = (flags & 0x80) != 0 ? 2 : 1;
  for (uint32_t bit : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {  // counted strings
    if ((flags & bit) == 0) continue;
    const std::optional<uint64_t> count = u16(d);
    if (!count) return std::nullopt;
    d += 2 + *count * unitBytes;
    if (d + 2 >= kLinkRead) return std::nullopt;
  }
  for (uint32_t bit : {0x800u, 0x1000u}) {
    if ((flags & bit) == 0) continue;
    const std::optional<uint64_t> step = u16(d);
    if (!step) return std::nullopt;
    d += 2 + *step;
    if (d + 2 >= kLinkRead) return std::nullopt;
  }
  if (d + 4 >= kLinkRead) return std::nullopt;
  const std::optional<uint64_t> first = u32(d);
  if (!first) return std::nullopt;
  // The extra-data blocks follow, each sized by its first field, up to the
  // terminal block (a size below 4). A walk that leaves the bytes read keeps
  // the answer of the first block alone.
  uint64_t at = d;
  while (true) {
    const std::optional<uint64_t> blockSize = u32(at);
    if (!blockSize) return d + 4 + *first;
    if (*blockSize < 4) return at + 4;
    at += *blockSize;
  }
}

bool CDeepLNK::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 76 || std::memcmp(bytes, kLinkHeader, sizeof kLinkHeader) != 0) return false;
  if (LoadLe32(bytes + 66) != 0 || LoadLe32(bytes + 70) != 0 || LoadLe16(bytes + 74) != 0) return false;
  const std::vector<uint8_t> link = FileBytes(bytes, length, block, 0, static_cast<int32_t>(kLinkRead));
  const std::optional<uint64_t> linkSize = LinkSize(link.data(), link.size());
  if (!linkSize) return false;
  startBlock = block;
  size = *linkSize;
  ReportFile(u"lnk", kGroupDocuments, MakePlace());
  return true;
}

// ---- Text clipping ------------------------------------------------------------------

namespace {
constexpr uint64_t kClippingLimit = 0x1000000;
constexpr int32_t kClippingMapRead = 66;
}  // namespace

void CDeepTEXTCLIPPING::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {0x00, 0x00, 0x01, 0x00, 0x00});
}

bool CDeepTEXTCLIPPING::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // A resource fork: data at 256, then the map; fields big-endian.
  if (length < 24 || LoadBe32(bytes) != 0x100 || bytes[4] != 0 || bytes[12] != 0 || bytes[16] != 0 ||
      bytes[20] != 0)
    return false;
  const uint64_t mapOffset = LoadBe32(bytes + 4);
  const uint64_t dataLength = LoadBe32(bytes + 8);
  const uint64_t mapLength = LoadBe32(bytes + 12);
  if (dataLength == 0 || mapOffset != dataLength + 256 || mapLength < 66 || mapLength > 256) return false;
  const std::vector<uint8_t> map = FileBytes(bytes, length, block, mapOffset, kClippingMapRead);
  if (!BeginsWith(map.data(), kClippingMapRead, std::string_view("\x00\x00\x01\x00\x00", 5))) return false;
  if (!Contains(map.data(), kClippingMapRead, "TEXT")) return false;
  const uint64_t clippingSize = mapOffset + mapLength;
  if (clippingSize > kClippingLimit) return false;
  startBlock = block;
  size = clippingSize;
  ReportFile(u"textClipping", kGroupDocuments, MakePlace());
  return true;
}

}  // namespace qx
