#include "deepscan/carvers/carve_archives.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/byte_order.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepCAB, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeep7Z, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMBX, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepPST, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepRDB, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepVDI, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepISO, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepXZ, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepARJ, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepRAR, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepDMG, CDeepAbstract)

namespace {

constexpr uint8_t kCabSignature[] = {'M', 'S', 'C', 'F'};
constexpr uint8_t k7zSignature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint8_t kMbxSignature[] = {'J', 'M', 'F', '6'};
constexpr uint8_t kPstSignature[] = {'!', 'B', 'D', 'N'};
constexpr uint8_t kRdbSignature[] = {'.', 's', 'h', 'd', 0x00, 0x01, 0x00, 0x01};
// The VDI signature 0xBEDA107F and version 1.1, little-endian, at 64.
constexpr uint8_t kVdiSignature[] = {0x7F, 0x10, 0xDA, 0xBE, 0x01, 0x00, 0x01, 0x00};
constexpr uint32_t kVdiFixedImage = 2;
constexpr uint8_t kIsoPrimaryDescriptor[] = {0x01, 'C', 'D', '0', '0', '1'};
constexpr uint64_t kIsoSystemArea = 32768;
// The stream header's magic and the first byte of its flags; the second
// names the check (none, CRC32, CRC64, SHA-256), which the footer repeats.
constexpr uint8_t kXzSignature[] = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00};
constexpr uint8_t kXzChecks[] = {0x00, 0x01, 0x04, 0x0A};
// The footer's last seven bytes: the high bytes of a small index size, the
// flags (check at index 4) and "YZ".
constexpr uint8_t kXzEnd[] = {0x00, 0x00, 0x00, 0x00, 0x04, 'Y', 'Z'};
constexpr size_t kXzEndCheckAt = 4;

bool IsXzCheck(uint8_t check) {
  for (uint8_t known : kXzChecks) {
    if (check == known) return true;
  }
  return false;
}
constexpr uint8_t kArjSignature[] = {0x60, 0xEA};
constexpr uint8_t kArjEnd[] = {0x60, 0xEA, 0x00, 0x00};
constexpr uint8_t kRarMarker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr uint8_t kKoly[] = {'k', 'o', 'l', 'y', 0x00, 0x00};
constexpr uint8_t kEncrcdsa[] = {'e', 'n', 'c', 'r', 'c', 'd', 's', 'a', 0x00};
constexpr uint8_t kCdsaencr[] = {'c', 'd', 's', 'a', 'e', 'n', 'c', 'r'};
constexpr uint64_t kUdifTrailerSize = 512;
constexpr uint64_t kSmallestDmg = 16384;
// Carves that end at an end marker give up after this much without one.
constexpr uint64_t kEndMarkerCarveLimit = 2ull << 30;

template <size_t N>
bool HasAt(const uint8_t* bytes, int32_t length, size_t offset, const uint8_t (&pattern)[N]) {
  return length >= 0 && offset + N <= static_cast<size_t>(length) &&
         std::memcmp(bytes + offset, pattern, N) == 0;
}

// Reports the archive the registered carver recognised, `fileSize` bytes from
// block `start`; a size past the volume's largest file is refused by
// ReportFile.
bool ReportArchive(CDeepAbstract& carver, uint64_t start, std::optional<uint64_t> fileSize,
                   std::u16string_view extension) {
  return ReportAtOnce(carver, start, fileSize, extension, kGroupArchives);
}

std::optional<uint64_t> Sum(uint64_t a, uint64_t b, uint64_t c = 0) {
  const std::optional<uint64_t> ab = CheckedAdd(a, b);
  return ab ? CheckedAdd(*ab, c) : std::nullopt;
}

}  // namespace

// ---- Report at once by a header field ------------------------------------

void CDeepCAB::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kCabSignature, sizeof kCabSignature);
}
bool CDeepCAB::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kCabSignature) || length < 12) return false;
  return ReportArchive(*this, block, LoadLe32(bytes + 8), u"cab");
}

void CDeep7Z::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, k7zSignature, sizeof k7zSignature);
}
bool CDeep7Z::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, k7zSignature) || length < 28) return false;
  // Next header offset + its size + the 32-byte start header; a sum that
  // wraps is garbage, not a tiny archive.
  return ReportArchive(*this, block, Sum(LoadLe64(bytes + 12), LoadLe64(bytes + 20), 32), u"7z");
}

void CDeepMBX::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kMbxSignature, sizeof kMbxSignature);
}
bool CDeepMBX::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kMbxSignature) || length < 20) return false;
  // The field is signed: 2 GiB or more is a negative size, which no volume
  // can hold.
  const int32_t field = static_cast<int32_t>(LoadLe32(bytes + 16));
  if (field <= 0) return false;
  return ReportArchive(*this, block, static_cast<uint64_t>(field), u"mbx");
}

void CDeepPST::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kPstSignature, sizeof kPstSignature);
}
bool CDeepPST::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kPstSignature) || length < 192 || bytes[8] != 'S' || bytes[9] != 'M')
    return false;
  // Versions below 16 are the 32-bit (ANSI) form, the others the 64-bit one.
  const uint64_t fileSize = bytes[10] < 16 ? LoadLe32(bytes + 168) : LoadLe64(bytes + 184);
  return ReportArchive(*this, block, fileSize, u"pst");
}

void CDeepRDB::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kRdbSignature, sizeof kRdbSignature);
}
bool CDeepRDB::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kRdbSignature) || length < 80) return false;
  return ReportArchive(*this, block, Sum(LoadLe64(bytes + 72), 8192), u"rdb");
}

void CDeepVDI::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(64, kVdiSignature, sizeof kVdiSignature);
}
bool CDeepVDI::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 64, kVdiSignature) || length < 388) return false;
  if (LoadLe32(bytes + 76) != kVdiFixedImage) return false;
  // Block count x block size in 64 bits: an image of 4 GiB or more does not
  // fit in 32.
  const uint64_t data = uint64_t{LoadLe32(bytes + 384)} * LoadLe32(bytes + 376);
  return ReportArchive(*this, block, Sum(data, LoadLe32(bytes + 344)), u"vdi");
}

void CDeepISO::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kIsoPrimaryDescriptor, sizeof kIsoPrimaryDescriptor);
}
bool CDeepISO::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kIsoPrimaryDescriptor) || length < 132) return false;
  // Both-endian fields: the little- and big-endian copies must agree.
  const uint32_t blockCount = LoadLe32(bytes + 80);
  const uint16_t logicalBlock = LoadLe16(bytes + 128);
  if (blockCount != LoadBe32(bytes + 84) || logicalBlock != LoadBe16(bytes + 130)) return false;
  const uint64_t fileSize = uint64_t{blockCount} * logicalBlock;
  if (fileSize <= 4095) return false;
  // The image starts with a 32 KiB system area; with blocks larger than that
  // the descriptor never starts a block of an image that starts one.
  const uint64_t blockSize = OwnerBlockSize();
  if (blockSize > kIsoSystemArea) return false;
  const uint64_t blocksBefore = kIsoSystemArea / blockSize;
  // An image that would start before the volume is not one.
  if (block < blocksBefore) return false;
  return ReportArchive(*this, block - blocksBefore, fileSize, u"iso");
}

// ---- Carved to an end marker ---------------------------------------------

namespace {

// The footer's last seven bytes for each check.
constexpr uint8_t kXzEnds[std::size(kXzChecks)][sizeof kXzEnd] = {
    {0x00, 0x00, 0x00, 0x00, kXzChecks[0], 'Y', 'Z'},
    {0x00, 0x00, 0x00, 0x00, kXzChecks[1], 'Y', 'Z'},
    {0x00, 0x00, 0x00, 0x00, kXzChecks[2], 'Y', 'Z'},
    {0x00, 0x00, 0x00, 0x00, kXzChecks[3], 'Y', 'Z'},
};

// The rows of the archives carved to an end marker: the file ends with the
// marker, found in every block fed; one carve of each at a time.
EndMarkerRow ArchiveEndRow(RowBytes signature, RowBytes marker, std::u16string_view extension) {
  EndMarkerRow row;
  row.signature = signature;
  row.marker = marker;
  row.lookBehind = static_cast<uint32_t>(marker.length - 1);
  row.endAfterMarker = static_cast<int64_t>(marker.length);
  row.limit = kEndMarkerCarveLimit - 1;
  row.extension = extension;
  row.group = kGroupArchives;
  return row;
}

}  // namespace

const EndMarkerRow& CDeepXZ::Row() const {
  static const EndMarkerRow rows[] = {
      ArchiveEndRow(RowBytesOf(kXzSignature), RowBytesOf(kXzEnds[0]), u"tar.xz"),
      ArchiveEndRow(RowBytesOf(kXzSignature), RowBytesOf(kXzEnds[1]), u"tar.xz"),
      ArchiveEndRow(RowBytesOf(kXzSignature), RowBytesOf(kXzEnds[2]), u"tar.xz"),
      ArchiveEndRow(RowBytesOf(kXzSignature), RowBytesOf(kXzEnds[3]), u"tar.xz"),
  };
  for (size_t i = 0; i < std::size(kXzChecks); ++i) {
    if (kXzChecks[i] == check_) return rows[i];
  }
  return rows[2];  // CRC64, xz's default
}
bool CDeepXZ::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kXzSignature) || length < 8 || !IsXzCheck(bytes[7])) return false;
  check_ = bytes[7];
  StartMarkerCarve(bytes, length, block);
  check_ = kXzEnd[kXzEndCheckAt];
  return true;
}
std::unique_ptr<CDeepEndMarker> CDeepXZ::NewCarve(uint64_t block) const {
  auto carve = std::make_unique<CDeepXZ>(owner, block);
  carve->check_ = check_;
  return carve;
}
// The check is not saved: the stream header names it again.
void CDeepXZ::RebuildAfterLoad() {
  const std::vector<uint8_t> header = ReadBytes(0, 8);
  check_ = IsXzCheck(header[7]) ? header[7] : kXzEnd[kXzEndCheckAt];
}

const EndMarkerRow& CDeepARJ::Row() const {
  static const EndMarkerRow row = ArchiveEndRow(RowBytesOf(kArjSignature), RowBytesOf(kArjEnd), u"arj");
  return row;
}
bool CDeepARJ::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kArjSignature) || length < 24) return false;
  const uint16_t headerSize = LoadLe16(bytes + 2);
  const uint8_t version = bytes[5];
  const uint8_t needed = bytes[6];
  const uint8_t flags = bytes[8];
  const uint8_t fileType = bytes[10];
  if (headerSize < 1 || headerSize > 2600 || version < needed || version > 12 || (flags & 0x01) != 0 ||
      fileType != 2)
    return false;
  if ((flags & 0x40) != 0) return ReportArchive(*this, block, LoadLe32(bytes + 20), u"arj");
  StartMarkerCarve(bytes, length, block);
  return true;
}

// ---- RAR: a walk over block headers ----------------------------------------

void CDeepRAR::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kRarMarker, sizeof kRarMarker);
}

bool CDeepRAR::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!HasAt(bytes, length, 0, kRarMarker)) return false;
  CDeepAbstract* carve = StartCarve(std::make_unique<CDeepRAR>(owner, block));
  if (carve != nullptr) carve->FeedBlock(bytes, length, block);
  return true;
}

void CDeepRAR::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!TakeOffsetFromSize(offsetFromSize_, nextHeader_, size, startBlock, block, OwnerBlockSize(),
                          sizeof headerBytes)) {
    FinishCarve();
    return;
  }
  const WalkState state = WalkElements(headerBytes, sizeof headerBytes, nextHeader_, bytes, length, size,
                                       LargestFileSize(), [](const uint8_t* header) {
                                         // CRC (2), type (1), flags (2), header size (2), then
                                         // the added size of a long block (4).
                                         if (header[2] < 0x72) return ElementStep{ElementStep::kEnd, 0};
                                         int64_t blockLength = LoadLe16(header + 5);
                                         if ((LoadLe16(header + 3) & 0x8000) != 0) {
                                           const int32_t added = static_cast<int32_t>(LoadLe32(header + 7));
                                           if (added < 0) return ElementStep{ElementStep::kDrop, 0};
                                           blockLength += added;
                                         }
                                         return ElementStep{ElementStep::kNext, blockLength};
                                       });
  nextHeaderOffset = static_cast<int32_t>(std::clamp<int64_t>(nextHeader_, INT32_MIN, INT32_MAX));
  if (state == WalkState::kEnded) {
    EndArchive();
  } else if (state == WalkState::kDropped) {
    FinishCarve();
  }
}

void CDeepRAR::EndArchive() {
  // A header whose first three bytes are not all zero still counts as a
  // 7-byte block of the archive.
  if (headerBytes[0] != 0 || headerBytes[1] != 0 || headerBytes[2] != 0) size += 7;
  ReportFile(u"rar", kGroupArchives, MakePlace());
  FinishCarve();
}

void CDeepRAR::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Block(headerBytes, sizeof headerBytes).I32(nextHeaderOffset);
  if (ar.IsLoading()) {
    // The saved offset is right for any archive under 2 GiB; the size says
    // the same for every archive, so the first block fed recomputes it.
    nextHeader_ = nextHeaderOffset;
    offsetFromSize_ = true;
  }
}

// ---- DMG: a trailer in the block before, or an encrypted-image header ------

CDeepDMG::CDeepDMG(CDeepScanner* owner, uint64_t startBlock) : CDeepAbstract(owner, startBlock) {}

bool CDeepDMG::ReportFrom(uint64_t start, uint64_t fileSize) {
  if (fileSize < kSmallestDmg) return false;
  return ReportArchive(*this, start, fileSize, u"dmg");
}

bool CDeepDMG::TestTrailer(const uint8_t* trailer, int64_t trailerOffset, int32_t blockSize, uint64_t block) {
  if (LoadBe64(trailer + 216) != LoadBe64(trailer + 32)) return false;  // XML offset = data fork length
  const std::optional<uint64_t> fileSize =
      Sum(LoadBe64(trailer + 40), LoadBe64(trailer + 48), kUdifTrailerSize);
  if (!fileSize || *fileSize < kSmallestDmg) return false;

  // The image ends with its trailer, so its first byte is the trailer's end
  // less the size. When that is a block boundary it is the answer; otherwise
  // count whole blocks back from the trailer's block.
  const uint64_t bytesPerBlock = static_cast<uint64_t>(blockSize);
  const uint64_t end = (block - 1) * bytesPerBlock + static_cast<uint64_t>(trailerOffset) + kUdifTrailerSize;
  if (end >= *fileSize && (end - *fileSize) % bytesPerBlock == 0)
    return ReportFrom((end - *fileSize) / bytesPerBlock, *fileSize);
  uint64_t blocksBack = *fileSize / bytesPerBlock;
  if (blockSize - trailerOffset >= static_cast<int64_t>(kUdifTrailerSize)) ++blocksBack;
  if (blocksBack > block) return false;  // would start before the volume
  return ReportFrom(block - blocksBack, *fileSize);
}

void CDeepDMG::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kEncrcdsa, sizeof kEncrcdsa);
  declaration.Add(244, kCdsaencr, sizeof kCdsaencr);
  declaration.Add(1268, kCdsaencr, sizeof kCdsaencr);
  declaration.AddPairBefore(kKoly[0], kKoly[1]);
}

bool CDeepDMG::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < static_cast<int32_t>(kUdifTrailerSize)) return false;
  // The look-behind is the block before this one. A trailer counts only when
  // it starts there (its 512 bytes then end at most 512 bytes into this
  // block), and when one does, it decides alone.
  // Nearly every block before holds no "ko" at all, which one wide pass
  // tells at a fraction of the search's cost.
  if (block > 0 && HoldsPairStart(bytes - length, static_cast<size_t>(length), kKoly[0], kKoly[1])) {
    const uint8_t* before = bytes - length;
    const std::optional<size_t> found =
        FindBytes(before, static_cast<size_t>(length) + sizeof kKoly - 1, kKoly, sizeof kKoly);
    if (found && *found < static_cast<size_t>(length))
      return TestTrailer(before + *found, static_cast<int64_t>(*found), length, block);
  }
  if (HasAt(bytes, length, 0, kEncrcdsa) && length >= 72)
    return ReportFrom(block, Sum(LoadBe64(bytes + 56), LoadBe64(bytes + 64)).value_or(0));
  if (length > 1024 && length >= 1276 && std::memcmp(bytes + 1268, kCdsaencr, sizeof kCdsaencr) == 0)
    return ReportFrom(block, Sum(LoadBe64(bytes + 1256), 1276).value_or(0));
  if (std::memcmp(bytes + 244, kCdsaencr, sizeof kCdsaencr) == 0) {
    // This older header lies a block or two into its image.
    const uint64_t blocksBack = length == 512 ? 2 : 1;
    if (block < blocksBack) return false;
    return ReportFrom(block - blocksBack, Sum(LoadBe64(bytes + 232), 1276).value_or(0));
  }
  return false;
}

}  // namespace qx
