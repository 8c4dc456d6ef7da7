/*
 * Reports an EBML file from its header alone, with no carve kept open over later blocks. TestBlock
 * hands the header bytes to ParseEbmlHeader, which uses ReadEbmlVint for each size and yields the
 * document type and the segment's extent; the type then picks the permission, extension and group.
 * The start block, size and type flags live in this one object and describe the block last tested,
 * so each test overwrites them.
 */
#include "deepscan/carvers/carve_mkv.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepMKV, CDeepAbstract)

namespace {

constexpr uint64_t kHeaderBytes = 2048;
constexpr uint8_t kEbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr uint8_t kSegmentId[4] = {0x18, 0x53, 0x80, 0x67};
constexpr uint8_t kDocTypeId[2] = {0x42, 0x82};

struct EbmlHeader {
  // A view into the parsed bytes, valid only while that buffer lives; TestBlock therefore keeps
  // its `read` vector until it returns.
  std::string_view docType;
  uint64_t segmentDataOffset = 0;
  uint64_t segmentSize = 0;  // 0 for a size left open
};

// Every position is checked against `limit` (and the header content) in
// unsigned 64-bit arithmetic before a byte is read.
std::optional<EbmlHeader> ParseEbmlHeader(const uint8_t* bytes, uint64_t limit) {
  // With a size byte of A3 at 4 the content is 35 bytes, from 5 to 40. The segment's id is then
  // expected at 40 and its size at 44; if that takes 8 bytes, the data starts at 52. ReadEbmlVint
  // never ends past `limit`, so the subtractions below cannot wrap.
  const std::optional<EbmlVint> headerSize = ReadEbmlVint(bytes, limit, 4);
  if (!headerSize) return std::nullopt;
  const uint64_t contentStart = 4 + headerSize->length;
  if (headerSize->value > limit - contentStart) return std::nullopt;
  const uint64_t contentEnd = contentStart + headerSize->value;
  if (limit - contentEnd < 4 || std::memcmp(bytes + contentEnd, kSegmentId, 4) != 0) return std::nullopt;
  const std::optional<EbmlVint> segmentSize = ReadEbmlVint(bytes, limit, contentEnd + 4);
  if (!segmentSize) return std::nullopt;

  EbmlHeader header;
  header.segmentDataOffset = contentEnd + 4 + segmentSize->length;
  header.segmentSize = segmentSize->allValueBitsSet ? 0 : segmentSize->value;
  // The content is searched byte by byte, not element by element, and the first 42 82 decides: if
  // its text does not fit, the whole header is refused.
  for (uint64_t at = contentStart; at + 2 <= contentEnd; ++at) {
    if (std::memcmp(bytes + at, kDocTypeId, 2) != 0) continue;
    const std::optional<EbmlVint> textSize = ReadEbmlVint(bytes, contentEnd, at + 2);
    if (!textSize) return std::nullopt;
    const uint64_t textStart = at + 2 + textSize->length;
    if (textSize->value > contentEnd - textStart) return std::nullopt;
    header.docType = std::string_view(reinterpret_cast<const char*>(bytes + textStart), textSize->value);
    return header;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EbmlVint> ReadEbmlVint(const uint8_t* bytes, uint64_t limit, uint64_t position) {
  if (position >= limit || bytes[position] == 0) return std::nullopt;
  const uint8_t first = bytes[position];
  EbmlVint vint;
  // The count is made on 32 bits, so the 24 above the byte are taken off: 0x40 has one leading
  // zero and gives length 2. The zero byte was refused above because __builtin_clz has no defined
  // result for 0.
  vint.length = static_cast<uint32_t>(__builtin_clz(first) - 24) + 1;
  if (vint.length > limit - position) return std::nullopt;
  vint.value = first & (0xFFu >> vint.length);
  for (uint32_t i = 1; i < vint.length; ++i) vint.value = (vint.value << 8) | bytes[position + i];
  // Compared with the maximum for this length: FF is 127 in one byte and counts as all set, while
  // 40 7F is also 127 but in two bytes, where the maximum is 16383.
  vint.allValueBitsSet = vint.value == (uint64_t{1} << (7 * vint.length)) - 1;
  return vint;
}

namespace {

// This table drives both setting the flags and saving them, so its order belongs to the saved
// form.
const PermissionSet<CDeepMKV> kPermissions = {
    {u"mkv", &CDeepMKV::allowMkv},
    {u"webm", &CDeepMKV::allowWebm},
    {u"ebml", &CDeepMKV::allowEbml},
};

}  // namespace

void CDeepMKV::ExtensionFlagsSet() { kPermissions.Set(*this); }

void CDeepMKV::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kEbmlMagic, sizeof kEbmlMagic);
}

bool CDeepMKV::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 4 || std::memcmp(bytes, kEbmlMagic, 4) != 0) return false;
  isMatroska = false;
  isWebm = false;
  startBlock = block;
  // The header's first 2048 bytes: from the block when it holds them, else
  // one volume read (blocks of 512 bytes).
  std::vector<uint8_t> read;
  const uint8_t* header = bytes;
  if (static_cast<uint64_t>(length) < kHeaderBytes) {
    read = ReadBytes(0, static_cast<int32_t>(kHeaderBytes));
    header = read.data();
  }
  const std::optional<EbmlHeader> parsed = ParseEbmlHeader(header, kHeaderBytes);
  if (!parsed) return false;
  isMatroska = parsed->docType == "matroska";
  isWebm = parsed->docType == "webm";
  const bool allowed = isMatroska ? allowMkv : isWebm ? allowWebm : allowEbml;
  // A well-formed header of a type not asked for returns true without a report, unlike a header
  // that fails to parse.
  if (!allowed) return true;
  if (parsed->segmentSize == 0) return false;
  const std::optional<uint64_t> fileSize = CheckedAdd(parsed->segmentDataOffset, parsed->segmentSize);
  if (!fileSize) return false;
  size = *fileSize;
  ReportFile(isMatroska ? u"mkv"
             : isWebm   ? u"webm"
                        : u"ebml",
             isMatroska || isWebm ? kGroupVideo : kGroupDocuments, MakePlace());
  return true;
}

void CDeepMKV::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  kPermissions.Archive(fields.FromSchema(2), *this).Bool8(isMatroska).Bool8(isWebm);
}

}  // namespace qx
