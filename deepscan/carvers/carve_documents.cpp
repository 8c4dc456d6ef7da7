/*
 * Recognises a range of document and application formats by their signatures and works out where
 * each file ends. One group computes the size in Measure from a field in the header. The other
 * describes its signature, end marker and limit in a static EndMarkerRow, which the shared base
 * class uses to search block after block; some classes adjust the result in FileEnd or GuardsHold.
 * Gzip-based sets and Java key stores are first measured by walking their own structure through
 * the volume, and fall back to the marker when that fails. Where one class covers two formats or
 * takes a name from the file, TestBlock leaves what it found in a member for NewCarve to copy.
 */
#include "deepscan/carvers/carve_documents.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeep1CD, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepCHM, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepDJVU, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepICASH, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepIND, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepITL, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepKeychain, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMYO, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepAFDESIGN, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepALS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepCWK, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepDWG, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepEFA, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepESS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepFCP, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepFDR, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepFOS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepJKS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepKDBX, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMOBI, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepOLK15Message, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepOPJ, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepPGD, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepPSAFE3, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepSCPT, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepSKP, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepTAX, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepTIB, CDeepAbstract)

namespace {

// Fills in the documents group and leaves the fourth member, the blocks before, which CDeepMYO
// sets itself, at its default.
CDeepHeaderSize::Measured Document(uint64_t size, std::u16string_view extension) {
  return {size, extension, kGroupDocuments};
}

// 5000 becomes 4096 and 8192 stays. The callers add whole pages afterwards, so an end on a page
// edge still moves on.
uint64_t RoundDown4096(uint64_t value) { return value - value % 4096; }

}  // namespace

// ---- Header size --------------------------------------------------------------

void CDeep1CD::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'1', 'C', 'D', 'B', 'M', 'S', 'V', '8', 0x08});
}

std::optional<CDeepHeaderSize::Measured> CDeep1CD::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 16 || !BeginsWith(bytes, length, "1CDBMSV8\x08")) return std::nullopt;
  // The field at 12 counts pages of 4096 bytes: 10 gives 40960. It is widened first, or a count of
  // 2^20 would wrap to 0.
  return Document(uint64_t{LoadLe32(bytes + 12)} * 4096, u"1cd");
}

void CDeepCHM::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'I', 'T', 'S', 'F', 3, 0, 0, 0});
}

std::optional<CDeepHeaderSize::Measured> CDeepCHM::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  // The view is given its length because the signature holds zero bytes. 108 bytes are needed for
  // the size field at 104.
  if (length < 108 || !BeginsWith(bytes, length, std::string_view("ITSF\3\0\0\0\x60\0\0\0\1\0\0\0", 16)))
    return std::nullopt;
  const std::optional<uint64_t> size = SignedSize(LoadLe32(bytes + 104));
  if (!size) return std::nullopt;
  return Document(*size, u"chm");
}

void CDeepDJVU::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M'});
}

std::optional<CDeepHeaderSize::Measured> CDeepDJVU::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 12 || !BeginsWith(bytes, length, "AT&TFORM")) return std::nullopt;
  // The field counts what follows it; the 12 bytes up to its end come on top, so 1000 gives 1012.
  return Document(uint64_t{LoadBe32(bytes + 8)} + 12, u"djvu");
}

void CDeepICASH::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {0, 0, 0, 0, 0x00, 0x80, 0, 0});
}

std::optional<CDeepHeaderSize::Measured> CDeepICASH::Measure(const uint8_t* bytes, int32_t length,
                                                             uint64_t block) {
  if (length < 16 || LoadLe32(bytes) != 0 || LoadLe32(bytes + 4) != 0x8000) return std::nullopt;
  // The first 8 bytes are mostly zeros and say little, so a second mark at 1024 must match too. It
  // may lie outside the bytes given; FileBytes then fetches it from the volume.
  const std::vector<uint8_t> mark = FileBytes(bytes, length, block, 1024, 5);
  if (!BeginsWith(mark.data(), 5, "VALA ")) return std::nullopt;
  const uint32_t pages = LoadLe32(bytes + 12);
  if (pages > INT32_MAX) return std::nullopt;  // a signed field
  // A count of 10 gives 327680 bytes of pages and, with the fixed 200704, a size of 528384.
  return Document(uint64_t{pages} * 32768 + 200704, u"icash");
}

void CDeepITL::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'h', 'd', 'f', 'm', 0, 0, 0, 0});
}

std::optional<CDeepHeaderSize::Measured> CDeepITL::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 12 || !BeginsWith(bytes, length, std::string_view("hdfm\0\0\0\0", 8))) return std::nullopt;
  const std::optional<uint64_t> size = SignedSize(LoadBe32(bytes + 8));
  if (!size) return std::nullopt;
  return Document(*size, u"itl");
}

void CDeepKeychain::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'k', 'y', 'c', 'h'});
}

std::optional<CDeepHeaderSize::Measured> CDeepKeychain::Measure(const uint8_t* bytes, int32_t length,
                                                                uint64_t) {
  if (length < 24 || !BeginsWith(bytes, length, "kych")) return std::nullopt;
  const uint64_t size = uint64_t{LoadBe32(bytes + 20)} + 24;  // 64 bits: no wrap to a tiny file
  if (size > 0x20000000) return std::nullopt;
  return Document(size, u"keychain");
}

namespace {
constexpr uint8_t kIndGuid[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                  0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
}  // namespace

void CDeepIND::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kIndGuid, sizeof kIndGuid);
}

std::optional<CDeepHeaderSize::Measured> CDeepIND::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  // 284 bytes reach to the end of the page count at 280.
  if (length < 284 || std::memcmp(bytes, kIndGuid, sizeof kIndGuid) != 0) return std::nullopt;
  const uint8_t* kind = bytes + 16;
  // The same object is used for one test after another, so what an earlier one found is cleared
  // first.
  kindBook = kindDocument = kindLibrary = false;
  std::u16string_view extension;
  // A kind whose flag is off is no match, so its files are not reported under another extension.
  if (indbEnabled && BeginsWith(kind, 8, "BOOKBOOK")) {
    kindBook = true;
    extension = u"indb";
  } else if (inddEnabled && BeginsWith(kind, 8, "DOCUMENT")) {
    kindDocument = true;
    extension = u"indd";
  } else if (indlEnabled && BeginsWith(kind, 7, "LIBRARY")) {
    kindLibrary = true;
    extension = u"indl";
  } else {
    return std::nullopt;
  }
  // 64 bits: page counts of 2^20 or more no longer wrap to small sizes.
  uint64_t size = uint64_t{LoadLe32(bytes + 280)} * 4096;
  // A larger file is cut to 1 GiB and not refused: 0x40000 pages are exactly that, and one page
  // more gives 0x40001000, which is set back to 0x40000000.
  if (size > 0x40000FFF) size = 0x40000000;
  return Document(size, extension);
}

namespace {

const PermissionSet<CDeepIND> kIndPermissions = {
    {u"indb", &CDeepIND::indbEnabled},
    {u"indd", &CDeepIND::inddEnabled},
    {u"indl", &CDeepIND::indlEnabled},
};

}  // namespace

void CDeepIND::ExtensionFlagsSet() { kIndPermissions.Set(*this); }

void CDeepIND::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  kIndPermissions.Archive(fields, *this).Bool8(kindBook).Bool8(kindDocument).Bool8(kindLibrary);
}

// ---- MYO ------------------------------------------------------------------------

namespace {

// "FC!DEF" lies 2510 bytes into the file: in a block of 2048 bytes or less at
// 462 (2510 - 4 * 512), the file having begun 1, 2 or 4 blocks earlier.
constexpr uint32_t kMyoSignatureAt = 2510;
constexpr uint32_t kMyoSmallBlockOffset = 462;

uint32_t MyoOffsetInBlock(uint32_t blockSize) {
  return blockSize <= 2048 ? kMyoSmallBlockOffset : kMyoSignatureAt;
}

// The whole blocks and the 462 add up to 2510: 2048 + 462, 2 x 1024 + 462, 4 x 512 + 462. Larger
// blocks hold the signature in the file's first block, at 2510 itself.
uint64_t MyoBlocksBefore(uint32_t blockSize) {
  if (blockSize == 2048) return 1;
  if (blockSize == 1024) return 2;
  if (blockSize < 2048) return 4;
  return 0;
}

}  // namespace

void CDeepMYO::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(MyoOffsetInBlock(OwnerBlockSize()), {'F', 'C', '!', 'D', 'E', 'F'});
}

std::optional<CDeepHeaderSize::Measured> CDeepMYO::Measure(const uint8_t* bytes, int32_t length,
                                                           uint64_t block) {
  const uint32_t blockSize = OwnerBlockSize();
  const uint32_t at = MyoOffsetInBlock(blockSize);
  if (length < 0 || static_cast<uint64_t>(length) < uint64_t{at} + 6 ||
      std::memcmp(bytes + at, "FC!DEF", 6) != 0)
    return std::nullopt;
  const uint64_t before = MyoBlocksBefore(blockSize);
  if (block < before) return std::nullopt;  // the file would begin before the volume
  // The size field opens the file: in this block, or blocks before it.
  const uint64_t first = block - before;
  // When the file began earlier, bytes belongs to a later block than first. A length of 0 makes
  // FileBytes take the field from the volume and not from the wrong block.
  const std::vector<uint8_t> field = FileBytes(bytes, before == 0 ? length : 0, first, 0, 4);
  // The fourth value tells the base class how many blocks back the file starts.
  return Measured{uint64_t{LoadLe32(field.data())} + 1, u"myo", kGroupDocuments, before};
}

// ---- End marker -----------------------------------------------------------------

namespace {

constexpr uint8_t kAfdesignSignature[] = {0x00, 0xFF, 0x4B, 0x41, 0x09, 0x00, 0x00, 0x00,
                                          'n',  's',  'r',  'P',  '#',  'I',  'n',  'f'};
constexpr uint8_t kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr uint8_t kGzipSignature[] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
// Serves as the end marker in several rows: the file ends where a run of four zeros begins, or one
// byte later for CDeepALS.
constexpr uint8_t kFourZeros[] = {0, 0, 0, 0};
constexpr uint8_t kCwkSignature[] = {'B', 'O', 'B', 'O'};
constexpr uint8_t kDwgSignature[] = {'A', 'C'};
constexpr uint8_t kCwkMarker[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF0, 0xF1, 0xF2, 0xF3};
constexpr uint8_t kDwgSentinel[] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                    0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
constexpr uint8_t kEfaSignature[] = {'E', 'F', 'A', '0', '1'};
constexpr uint8_t kEssSignature[] = {'T', 'E', 'S', 'V', '_', 'S', 'A', 'V', 'E', 'G', 'A', 'M', 'E'};
constexpr uint8_t kEssMarker[] = {0x03, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kFcpSignature[] = {0xA2, 'K', 'e', 'y', 'G', 0x0A, 0x0D, 0x0A};
constexpr uint8_t kFcpMarker[] = {0, 0, 0, 4, 'd', 'a', 't', 'e'};
constexpr uint8_t kFdrSignature[] = {0xFD, 0xFD, 0xFD, 0xFD};
constexpr uint8_t kFdrMarker[] = {0x02, 0x7D, 0x00, 0x10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kFinalDraft[] = {'F', 'i', 'n', 'a', 'l', ' ', 'D', 'r', 'a', 'f', 't'};
constexpr uint8_t kFosSignature[] = {'F', 'O', '3', 'S', 'A', 'V', 'E', 'G', 'A', 'M', 'E'};
constexpr uint8_t kFosMarker[] = {0x05, 0, 0, 0, 0, 0, 0, 0, 0x7C};
constexpr uint8_t kJksSignature[] = {0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 2};
constexpr uint8_t kKdbxSignature[] = {0x03, 0xD9, 0xA2, 0x9A, 0x67, 0xFB, 0x4B, 0xB5};
constexpr uint8_t kKdbSignature[] = {0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5};
constexpr uint8_t kMobiMarker[] = {0xE9, 0x8E, 0x0D, 0x0A};
constexpr uint8_t kOlkSignature[] = {0xD0, 0x0D, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr uint8_t kCrlm[] = {'C', 'R', 'L', 'M'};
constexpr uint8_t kBookMobi[] = {'B', 'O', 'O', 'K', 'M', 'O', 'B', 'I'};
constexpr uint8_t kOlkMarker[] = {'A', 0, 0, 0, 0, 0, 0};
constexpr uint8_t kOpjSignature[] = {'C', 'P', 'Y', 'A', ' ', '4', '.', '2',
                                     '8', '7', '8', ' ', '7', '2', '4', '#'};
constexpr uint8_t kOpjMarker[] = {'>', 0x11, 0x11, 0x11, 0x01, 0, 0, 0, 0, 0, 0, 0,   0,
                                  0,   0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0x0A};
constexpr uint8_t kPgdSignature[] = {'P', 'G', 'P', 'd', 'M', 'A', 'I', 'N'};
constexpr uint8_t kPsafeSignature[] = {'P', 'W', 'S', '3'};
constexpr uint8_t kScptSignature[] = {'F', 'a', 's', 'd', 'U', 'A', 'S', ' ', '1', '.'};
constexpr uint8_t kScptMarker[] = {0x0D, 0xFA, 0xDE, 0xDE, 0xAD};
constexpr uint8_t kSkpSignature[] = {0xFF, 0xFE, 0xFF, 0x0E, 'S', 0, 'k', 0, 'e', 0, 't', 0, 'c', 0, 'h', 0,
                                     'U',  0,    'p',  0,    ' ', 0, 'M', 0, 'o', 0, 'd', 0, 'e', 0, 'l', 0};
constexpr uint8_t kSkpMarker[] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xE3, 0x3F};
constexpr uint8_t kTaxSignature[] = {'T', 'T', 'F', 'N', 0x01, 0x01};
constexpr uint8_t kTibSignature[] = {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0x00, 0x00, 0x00};
constexpr uint8_t kTibMarker[] = {0xA2, 0xB9, 0x24, 0xCE};

constexpr bool kDrops = true, kKeeps = false;

// lookBehind is the marker's length less one in each row here, so that a marker cut by a block
// edge is still found. endAfterMarker counts from the marker's start: the full marker length keeps
// the marker in the file, 0 leaves it out. feedOffset is how far into the file the search starts.
EndMarkerRow DocumentRow(RowBytes signature, bool dropsOthers, uint32_t feedOffset, RowBytes marker,
                         uint32_t lookBehind, int64_t endAfterMarker, uint64_t limit,
                         std::u16string_view extension) {
  EndMarkerRow row;
  row.signature = signature;
  row.dropsOthers = dropsOthers;
  row.feedOffset = feedOffset;
  row.marker = marker;
  row.lookBehind = lookBehind;
  row.endAfterMarker = endAfterMarker;
  row.limit = limit;
  row.extension = extension;
  row.group = kGroupDocuments;
  return row;
}

}  // namespace

// Each class gets one row, built at its first call and returned by reference from then on.
#define QX_ROW(ClassName, ...)                                \
  const EndMarkerRow& ClassName::Row() const {                \
    static const EndMarkerRow row = DocumentRow(__VA_ARGS__); \
    return row;                                               \
  }

// The file ends with the end chunk of a PNG image; 12 bytes from the marker's start take in the
// chunk's checksum.
QX_ROW(CDeepAFDESIGN, RowBytesOf(kAfdesignSignature), kDrops, 0, RowBytesOf(kPngEnd), 11, 12, 0x80000000,
       u"afdesign")
QX_ROW(CDeepALS, RowBytesOf(kGzipSignature), kDrops, 16, RowBytesOf(kFourZeros), 3, 1, 0x80000000, u"als")
QX_ROW(CDeepEFA, RowBytesOf(kEfaSignature), kDrops, 0, RowBytesOf(kFourZeros), 3, 0, 0x20000000, u"efa")
QX_ROW(CDeepFOS, RowBytesOf(kFosSignature), kDrops, 0, RowBytesOf(kFosMarker), 8, 9, 0xC800000, u"fos")
QX_ROW(CDeepJKS, RowBytesOf(kJksSignature), kKeeps, 16, RowBytesOf(kFourZeros), 3, 0, 0, u"jks")
QX_ROW(CDeepOPJ, RowBytesOf(kOpjSignature), kDrops, 0, RowBytesOf(kOpjMarker), 24, 25, 0x80000000, u"opj")
QX_ROW(CDeepPSAFE3, RowBytesOf(kPsafeSignature), kKeeps, 16, RowBytesOf(kFourZeros), 3, 0, 0, u"psafe3")
QX_ROW(CDeepSCPT, RowBytesOf(kScptSignature), kDrops, 0, RowBytesOf(kScptMarker), 4, 5, 0x20000000, u"scpt")
QX_ROW(CDeepTAX, RowBytesOf(kTaxSignature), kDrops, 32, RowBytesOf(kFourZeros), 3, 0, 0x20000000, u"tax")
QX_ROW(CDeepTIB, RowBytesOf(kTibSignature), kDrops, 0, RowBytesOf(kTibMarker), 3, 4, 0x40000000, u"tib")
QX_ROW(CDeepSKP, RowBytesOf(kSkpSignature), kDrops, 0, RowBytesOf(kSkpMarker), 7, 0, 0x20000000, u"skp")
QX_ROW(CDeepFCP, RowBytesOf(kFcpSignature), kDrops, 0, RowBytesOf(kFcpMarker), 7, 40, 0x40000000, u"fcp")
QX_ROW(CDeepKDBX, RowBytesOf(kKdbxSignature), kDrops, 256, RowBytesOf(kFourZeros), 3, 0, 0x20000000, u"kdbx")

#undef QX_ROW

// ---- Ableton Live sets (gzip members) -------------------------------------

namespace {

constexpr int32_t kGzipWindowBytes = 1 << 20;
constexpr uint64_t kGzipHeaderBytes = 10;  // no optional fields: the flags byte is 0
constexpr uint64_t kGzipTrailerBytes = 8;
constexpr uint64_t kGzipLargestMember = 0x80000000;  // the row's limit

// The size of the gzip member that starts the carver's file: header, deflate
// stream and trailer, when the stream inflates to its last block and the
// trailer's CRC32 and length match what it held; else nothing.
std::optional<uint64_t> GzipMemberSize(const CDeepAbstract& carver) {
  z_stream stream{};
  // Negative window bits make zlib expect a bare deflate stream, since the loop starts behind the
  // 10 header bytes and the trailer is checked by hand.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  // The buffer is overwritten by each inflate call: the output is needed for the checksum and the
  // length and is not kept.
  std::vector<uint8_t> out(256 * 1024);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t held = 0;
  uint64_t at = kGzipHeaderBytes;
  std::optional<uint64_t> end;
  int status = Z_OK;
  while (status == Z_OK && at < kGzipLargestMember) {
    size_t read = 0;
    std::vector<uint8_t> in = carver.ReadBytes(at, kGzipWindowBytes, &read);
    // When the volume ends with the stream unfinished, end stays empty and CDeepALS::TestBlock
    // falls back to the marker.
    if (read == 0) break;
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(read);
    while (stream.avail_in > 0 && status == Z_OK) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const size_t produced = out.size() - stream.avail_out;
      crc = crc32(crc, out.data(), static_cast<uInt>(produced));
      held += produced;
      if (status == Z_BUF_ERROR && stream.avail_in == 0) status = Z_OK;  // wants more input
    }
    // What inflate did not use is not part of the stream. When the stream ends inside the window,
    // taking off the unused bytes puts at on the first byte of the trailer.
    const uint64_t used = read - stream.avail_in;
    at += used;
    if (status == Z_STREAM_END) end = at;
  }
  // Every way out of the loop passes here, which frees zlib's state; a return inside the loop
  // would leak it.
  inflateEnd(&stream);
  if (!end) return std::nullopt;
  const std::vector<uint8_t> trailer = carver.ReadBytes(*end, kGzipTrailerBytes);
  // The trailer holds the length modulo 2^32, so held is cut to 32 bits before the comparison.
  if (LoadLe32(trailer.data()) != static_cast<uint32_t>(crc) ||
      LoadLe32(trailer.data() + 4) != static_cast<uint32_t>(held))
    return std::nullopt;
  return *end + kGzipTrailerBytes;
}

}  // namespace

bool CDeepALS::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // The signature includes a flags byte of 0, which is what makes the fixed header size in
  // GzipMemberSize valid.
  if (!BeginsWith(bytes, length,
                  std::string_view(reinterpret_cast<const char*>(kGzipSignature), sizeof kGzipSignature)))
    return false;
  // Measured with the registered carver's own start block and size, put back
  // after, so its saved form stays what it was. A new set drops the carves of
  // its class in progress, as the row's start does.
  const uint64_t savedStart = startBlock;
  const uint64_t savedSize = size;
  startBlock = block;
  const std::optional<uint64_t> member = GzipMemberSize(*this);
  if (member) {
    CancelCarvesOfSameType();
    size = *member;
    ReportFile(u"als", kGroupDocuments, MakePlace());
  }
  // Must come before the fallback, which works from the registered object as it was.
  startBlock = savedStart;
  size = savedSize;
  return member ? true : CDeepEndMarker::TestBlock(bytes, length, block);
}

// ---- Java key store ---------------------------------------------------------

namespace {

constexpr uint32_t kJksMaxEntries = 1u << 20;
constexpr uint64_t kJksMaxBytes = 64u << 20;  // far above any real store
constexpr int32_t kJksWindowBytes = 64 * 1024;
constexpr uint64_t kJksDigestBytes = 20;

// Reads a file from its first byte through the volume, a window at a time;
// every read past `limit` fails the walk.
class StoreCursor {
 public:
  // Keeps a reference: the carver must outlive the cursor, and its start block must stay unchanged
  // while the cursor reads.
  StoreCursor(const CDeepAbstract& carver, uint64_t limit) : carver_(carver), limit_(limit) {}

  uint64_t at() const { return at_; }
  // Failure is lasting: later reads return 0 and the position stands still, so callers may read
  // several fields and ask once.
  bool failed() const { return failed_; }

  uint32_t Be32() { return static_cast<uint32_t>(Take(4)); }
  uint64_t Be64() { return Take(8); }
  void Skip(uint64_t count) {
    // Compares with the room left and not with at_ + count, which could wrap for a huge count.
    if (count > limit_ - std::min(at_, limit_)) failed_ = true;
    if (!failed_) at_ += count;
  }
  // A modified UTF-8 string: a 16-bit length, then that many bytes.
  void SkipString() { Skip(Take(2)); }

 private:
  uint64_t Take(uint32_t width) {
    if (failed_ || at_ + width > limit_) {
      failed_ = true;
      return 0;
    }
    // The window is read again from at_ when the value is not wholly in it. A 4-byte field at
    // 65534 crosses the edge of a first window of 65536 bytes, so the new window starts at 65534.
    if (at_ < windowStart_ || at_ + width > windowStart_ + window_.size()) {
      windowStart_ = at_;
      size_t read = 0;
      window_ = carver_.ReadBytes(at_, kJksWindowBytes, &read);
      window_.resize(read);
      // Still short after a fresh read means the volume ends inside the value.
      if (at_ + width > windowStart_ + window_.size()) {
        failed_ = true;
        return 0;
      }
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value = (value << 8) | window_[at_ - windowStart_ + i];
    at_ += width;
    return value;
  }

  const CDeepAbstract& carver_;
  uint64_t limit_;
  uint64_t at_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
};

// The size of the key store that starts the carver's file, or nothing when
// its entries do not walk.
std::optional<uint64_t> JavaKeyStoreSize(const CDeepAbstract& carver) {
  StoreCursor cursor(carver, kJksMaxBytes);
  if (cursor.Be32() != 0xFEEDFEED) return std::nullopt;
  const uint32_t version = cursor.Be32();
  const uint32_t entries = cursor.Be32();
  if ((version != 1 && version != 2) || entries > kJksMaxEntries) return std::nullopt;
  // Version 1 stores have no type string before a certificate, hence the test; in both versions a
  // length and that many bytes follow.
  const auto skipCertificate = [&] {
    if (version == 2) cursor.SkipString();  // the certificate's type, "X.509"
    cursor.Skip(cursor.Be32());
  };
  // A failed read gives tag 0, which is neither kind of entry, so the walk then ends with nothing.
  for (uint32_t e = 0; e < entries && !cursor.failed(); ++e) {
    const uint32_t tag = cursor.Be32();
    cursor.SkipString();  // alias
    cursor.Skip(8);       // date
    if (tag == 1) {       // private key and its certificate chain
      cursor.Skip(cursor.Be32());
      const uint32_t chain = cursor.Be32();
      if (chain > kJksMaxEntries) return std::nullopt;
      for (uint32_t c = 0; c < chain && !cursor.failed(); ++c) skipCertificate();
    } else if (tag == 2) {  // trusted certificate
      skipCertificate();
    } else {
      return std::nullopt;
    }
  }
  // A store without entries has 12 bytes of header and the 20 of the digest, 32 in all.
  cursor.Skip(kJksDigestBytes);
  if (cursor.failed()) return std::nullopt;
  return cursor.at();
}

}  // namespace

bool CDeepJKS::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!BeginsWith(bytes, length, std::string_view(reinterpret_cast<const char*>(kJksSignature), sizeof kJksSignature)))
    return false;
  // The registered carver measures with its own start block and size and
  // puts them back, so its saved form stays what it was.
  const uint64_t savedStart = startBlock;
  const uint64_t savedSize = size;
  startBlock = block;
  const std::optional<uint64_t> walked = JavaKeyStoreSize(*this);
  // Carves in progress are not cancelled here, in line with kKeeps in the row of this class.
  if (walked) {
    size = *walked;
    ReportFile(u"jks", kGroupDocuments, MakePlace());
  }
  startBlock = savedStart;
  size = savedSize;
  return walked ? true : CDeepEndMarker::TestBlock(bytes, length, block);
}

// The rows with one rule more than the common form.
const EndMarkerRow& CDeepCWK::Row() const {
  // The lambda runs once, at the first call; it adds to the common form what DocumentRow has no
  // parameter for.
  static const EndMarkerRow row = [] {
    // The file ends 16 bytes from the marker's start: the 12 of the marker and 4 more.
    EndMarkerRow r = DocumentRow(RowBytesOf(kCwkSignature), kDrops, 0, RowBytesOf(kCwkMarker), 11, 12 + 4,
                                 0xC800000, u"cwk");
    r.signatureOffset = 4;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepDWG::Row() const {
  static const EndMarkerRow row = [] {
    // The same 16 bytes stand at 128 and again 108 bytes before the end, as second signature and
    // as marker. The search starts at 144, right behind the first copy, which would otherwise be
    // taken for the end.
    EndMarkerRow r = DocumentRow(RowBytesOf(kDwgSignature), kDrops, 144, RowBytesOf(kDwgSentinel), 15, 108,
                                 0x80000000, u"dwg");
    r.secondSignature = RowBytesOf(kDwgSentinel);
    r.secondSignatureOffset = 128;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepFDR::Row() const {
  static const EndMarkerRow row = [] {
    EndMarkerRow r =
        DocumentRow(RowBytesOf(kFdrSignature), kDrops, 0, RowBytesOf(kFdrMarker), 15, 16, 0x20000000, u"fdr");
    // Four equal bytes alone could match by chance, so this text must stand at 24 as well.
    r.secondSignature = RowBytesOf(kFinalDraft);
    r.secondSignatureOffset = 24;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepPGD::Row() const {
  static const EndMarkerRow row = [] {
    EndMarkerRow r = DocumentRow(RowBytesOf(kPgdSignature), kDrops, 0, RowBytesOf(kFourZeros), 3, 0,
                                 0x100000000ull, u"pgd");
    // Whether the size before or after a block is compared is open; before.
    r.searchOnceSizeAbove = 65535;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepESS::Row() const {
  static const EndMarkerRow row = [] {
    EndMarkerRow r =
        DocumentRow(RowBytesOf(kEssSignature), kDrops, 0, RowBytesOf(kEssMarker), 10, 11, 0x1400000, u"ess");
    r.reportAtLimit = true;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepOLK15Message::Row() const {
  static const EndMarkerRow row = [] {
    // The end lies 1 byte from the marker's start, so the letter A is kept and the zeros behind it
    // are cut off.
    EndMarkerRow r = DocumentRow(RowBytesOf(kOlkSignature), kDrops, 0, RowBytesOf(kOlkMarker), 6, 1,
                                 0x6400000, u"olk15Message");
    r.secondSignature = RowBytesOf(kCrlm);
    r.secondSignatureOffset = 32;
    r.firstOccurrenceOnly = true;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepMOBI::Row() const {
  static const EndMarkerRow row = [] {
    EndMarkerRow r = DocumentRow(RowBytesOf(kBookMobi), kKeeps, 0, RowBytesOf(kMobiMarker), 3, 4, 0, u"mobi");
    r.signatureOffset = 60;
    return r;
  }();
  return row;
}

// ---- Ends of their own ------------------------------------------------------------

std::optional<uint64_t> CDeepESS::FileEnd(const uint8_t*, int64_t at, int64_t) const {
  // at is relative to the bytes given and size is the file's length before them, so at may be
  // negative. The end then goes to the next page edge: 10000 becomes 12288, and 8192 becomes 12288
  // too.
  const std::optional<uint64_t> markerEnd = CheckedAdjust(size, at + static_cast<int64_t>(sizeof kEssMarker));
  if (!markerEnd) return std::nullopt;
  return CheckedAdd(RoundDown4096(*markerEnd), 4096);
}

std::optional<uint64_t> CDeepSKP::FileEnd(const uint8_t*, int64_t at, int64_t) const {
  // Works from the marker's start, not its end: a marker at 10000 rounds down to 8192 and ends the
  // file at 24576.
  const std::optional<uint64_t> markerStart = CheckedAdjust(size, at);
  if (!markerStart) return std::nullopt;
  return CheckedAdd(RoundDown4096(*markerStart), 16384);
}

std::optional<uint64_t> CDeepFCP::FileEnd(const uint8_t* bytes, int64_t at, int64_t length) const {
  const std::optional<uint64_t> end = CheckedAdjust(size, at + 40);
  if (!end) return std::nullopt;
  // The record's last byte, 39 past the marker's start, says whether the
  // file fills its last 4096-byte page. Past the bytes given it is read from
  // the disk: where a block edge falls must not change the file's size.
  const uint8_t last = at + 39 < length ? bytes[at + 39] : ReadBytes(*end - 1, 1)[0];
  // With the end at 5000, a last byte other than 0 makes the file 8192 bytes long; a 0 leaves it
  // at 5000.
  if (last != 0) return CheckedAdd(RoundDown4096(*end), 4096);
  return end;
}

bool CDeepOLK15Message::GuardsHold(const uint8_t* bytes, int64_t at) const {
  // Comes first because both bytes read below lie before the marker and may fall in the
  // look-behind.
  if (!LookBehindAllowed(at - 8)) return false;
  // The mask tests bits 7, 5 and 4 and ignores the rest: 0xB3 and 0xF0 pass, 0xA0 does not.
  return bytes[at - 8] == 'A' && (bytes[at - 1] & 0xB0) == 0xB0;
}

// ---- MOBI -----------------------------------------------------------------------

bool CDeepMOBI::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 68 || std::memcmp(bytes + 60, "BOOKMOBI", 8) != 0) return false;
  // The book's title opens the file as UTF-16 text, up to its first zero unit
  // within the block; SetCustomName keeps only a safe name of it.
  startingName_.clear();
  // The test on i + 1 keeps both bytes of a unit inside the block.
  for (int32_t i = 0; i + 1 < length; i += 2) {
    const char16_t unit = static_cast<char16_t>(LoadLe16(bytes + i));
    if (unit == 0) break;
    startingName_.push_back(unit);
  }
  return StartMarkerCarve(bytes, length, block) != nullptr;
}

// Relies on TestBlock having just filled startingName_ for this file; the new carve takes the name
// from there.
std::unique_ptr<CDeepEndMarker> CDeepMOBI::NewCarve(uint64_t block) const {
  auto carve = std::make_unique<CDeepMOBI>(owner, block);
  carve->SetCustomName(startingName_);
  return carve;
}

// ---- KDBX -----------------------------------------------------------------------

void CDeepKDBX::DeclareFirstBytes(FirstBytes& declaration) const {
  // The two signatures differ in their fifth byte, 0x67 or 0x65, so the four before it are
  // declared for both.
  declaration.Add(0, {0x03, 0xD9, 0xA2, 0x9A});
}

// Tests both signatures itself, as the row holds the kdbx one alone; startingKdbx_ passes the kind
// found on to NewCarve.
bool CDeepKDBX::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8) return false;
  if (kdbxEnabled && std::memcmp(bytes, kKdbxSignature, 8) == 0) {
    startingKdbx_ = true;
  } else if (kdbEnabled && std::memcmp(bytes, kKdbSignature, 8) == 0) {
    startingKdbx_ = false;
  } else {
    return false;
  }
  return StartMarkerCarve(bytes, length, block) != nullptr;
}

std::unique_ptr<CDeepEndMarker> CDeepKDBX::NewCarve(uint64_t block) const {
  auto carve = std::make_unique<CDeepKDBX>(owner, block);
  carve->kindKdbx = startingKdbx_;
  carve->kindKdb = !startingKdbx_;
  return carve;
}

std::optional<uint64_t> CDeepKDBX::FileEnd(const uint8_t* bytes, int64_t at, int64_t length) const {
  // The row puts the end at the start of the zeros, so the version is needed to know whether they
  // belong to the file.
  const std::optional<uint64_t> end = CDeepEndMarker::FileEnd(bytes, at, length);
  // KDBX 4 ends with its last block's size field, the four zero bytes.
  if (end && kindKdbx && LoadLe16(ReadBytes(10, 2).data()) == 4) return CheckedAdd(*end, 4);
  return end;
}

namespace {

const PermissionSet<CDeepKDBX> kKdbxPermissions = {
    {u"kdbx", &CDeepKDBX::kdbxEnabled},
    {u"kdb", &CDeepKDBX::kdbEnabled},
};

}  // namespace

void CDeepKDBX::ExtensionFlagsSet() { kKdbxPermissions.Set(*this); }

void CDeepKDBX::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  // kindKdbx must survive saving: FileEnd of a loaded carve depends on it.
  kKdbxPermissions.Archive(fields, *this).Bool8(kindKdbx).Bool8(kindKdb);
}

}  // namespace qx
