/*
 * Finds files whose type is described by data: a header, an optional second pattern, and either a
 * size field or a footer. MakePatternCarvers builds the definitions, and TestBlock matches one
 * against a block. With a size field the file is reported at once from the definition object
 * itself; with a footer a second CDeepSmart gets a copy of the definition, and FeedBlock runs it
 * block by block until the footer turns up or a limit is passed. Serialize stores the definition
 * with each carve, so a loaded one can go on searching.
 */
#include "deepscan/carvers/deep_smart.h"

#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepSmart, CDeepAbstract)

namespace {

using Bytes = std::vector<uint8_t>;

// Zero is a real setting for these parameters, which is why unset is INT64_MAX and needs this
// fallback.
int64_t Or(int64_t value, int64_t fallback) { return value == CDeepSmart::kUnset ? fallback : value; }

// Sets only what every definition has. The caller must add a size field offset or a footer, since
// TestBlock refuses a definition with neither.
std::unique_ptr<CDeepSmart> Define(CDeepScanner* owner, const char16_t* extension, int32_t group, Bytes header,
                                   int64_t headerOffset) {
  auto carver = std::make_unique<CDeepSmart>(owner, 0);
  carver->extension = extension;
  carver->groupTextId = group;
  carver->header = std::move(header);
  carver->headerOffset = headerOffset;
  return carver;
}

Bytes ElfoHeader() {
  // "Einkommensteuererklärung" in UTF-16 big-endian.
  const char16_t* word = u"Einkommensteuererkl\u00e4rung";
  Bytes bytes;
  // Splitting each unit by shifts puts the high byte first whatever the host's byte order: 'E'
  // becomes 00 45.
  for (const char16_t* c = word; *c != 0; ++c) {
    bytes.push_back(static_cast<uint8_t>(*c >> 8));
    bytes.push_back(static_cast<uint8_t>(*c & 0xFF));
  }
  return bytes;
}

}  // namespace

std::vector<std::unique_ptr<CDeepSmart>> MakePatternCarvers(CDeepScanner* owner) {
  std::vector<std::unique_ptr<CDeepSmart>> carvers;

  auto afphoto = Define(owner, u"afphoto", kGroupPictures,
                        {0x00, 0xFF, 0x4B, 0x41, 0x0A, 0x00, 0x00, 0x00, 'n', 's', 'r', 'P', '#', 'I', 'n', 'f'}, 0);
  afphoto->footer = Bytes{0x00, 0x00, 0x00, 0x00, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // The value read at offset 24 replaces the skip past the 16 header bytes, so the footer search
  // starts as far into the file as that field says.
  afphoto->skipFieldOffset = 24;
  carvers.push_back(std::move(afphoto));

  auto elfo = Define(owner, u"elfo", kGroupDocuments, ElfoHeader(), 16);
  elfo->footer = Bytes{0x00, 0x00, 0x00, 0x00};
  // A tail of 0 ends the file where the footer starts, leaving the four zero bytes out; an unset
  // tail would keep them.
  elfo->footerTail = 0;
  carvers.push_back(std::move(elfo));

  auto voc = Define(owner, u"voc", kGroupAudio, {' ', 'V', 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A}, 8);
  voc->footer = Bytes{0x07, 0x00, 0x00, 0x00, 0x00};
  carvers.push_back(std::move(voc));

  auto threeDs = Define(owner, u"3ds", kGroupPictures, {'M', 'M'}, 0);
  // Two header bytes alone match far too often, so ten more are required at offset 6. The size
  // field fills the gap between them, bytes 2 to 5.
  threeDs->secondPattern = Bytes{0x02, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
  threeDs->secondOffset = 6;
  threeDs->sizeFieldOffset = 2;
  carvers.push_back(std::move(threeDs));

  auto bik = Define(owner, u"bik", kGroupVideo, {'B', 'I', 'K', 'i'}, 0);
  bik->sizeFieldOffset = 4;
  // The adjustment is added to the field's value: a field of 1000 gives a file of 1008 bytes.
  bik->sizeAdjust = 8;
  carvers.push_back(std::move(bik));

  auto hpg = Define(owner, u"hpg", kGroupDocuments, {'I', 'N', ';', 0x0D, 'S', 'P', '1', ';', 0x0D}, 0);
  hpg->footer = Bytes{0x00};
  hpg->footerTail = 0;
  carvers.push_back(std::move(hpg));

  return carvers;
}

// The runtime class is compared too, because the cast alone would accept a derived class.
// Definitions that differ only in footer, size or skip settings count as the same kind.
bool CDeepSmart::SameCarveKind(const CDeepAbstract& other) const {
  const auto* smart = dynamic_cast<const CDeepSmart*>(&other);
  return smart != nullptr && &other.GetRuntimeClass() == &GetRuntimeClass() && smart->header == header &&
         smart->headerOffset == headerOffset && smart->secondPattern == secondPattern;
}

// Leaves out skipRemaining, size and the start block, which belong to a single carve and not to
// its definition.
void CDeepSmart::CopyDefinition(const CDeepSmart& source) {
  header = source.header;
  secondPattern = source.secondPattern;
  footer = source.footer;
  headerOffset = source.headerOffset;
  secondOffset = source.secondOffset;
  maxSize = source.maxSize;
  sizeAdjust = source.sizeAdjust;
  sizeFieldOffset = source.sizeFieldOffset;
  sizeFieldWidth = source.sizeFieldWidth;
  skipFieldOffset = source.skipFieldOffset;
  skipFieldWidth = source.skipFieldWidth;
  footerTail = source.footerTail;
  extension = source.extension;
  groupTextId = source.groupTextId;
}

// The pattern must hold a value; callers check that first. Testing the offset against the length
// before subtracting keeps the remainder from going negative: 16 bytes at offset 500 of a 512-byte
// block are refused, as only 12 remain.
bool CDeepSmart::PatternAt(const std::optional<std::vector<uint8_t>>& pattern, int64_t offset, const uint8_t* bytes,
                           int32_t length) const {
  // The whole pattern must lie inside the block: a definition never reads
  // before the block or past its end.
  if (offset < 0 || offset > length || static_cast<int64_t>(pattern->size()) > length - offset) return false;
  return std::memcmp(bytes + offset, pattern->data(), pattern->size()) == 0;
}

void CDeepSmart::DeclareFirstBytes(FirstBytes& declaration) const {
  // The same conditions as TestBlock's first tests: a header that lies wholly
  // in the block. A definition TestBlock would refuse declares a pattern no
  // block can hold, so the carver is never called.
  const int64_t h = Or(headerOffset, 0);
  if (!header || header->empty() || h < 0 || h + 512 > 1024) {
    declaration.Add(UINT32_MAX, {0});
    return;
  }
  declaration.Add(static_cast<uint32_t>(h), header->data(), header->size());
}

bool CDeepSmart::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const int64_t h = Or(headerOffset, 0);
  // A header may start at offset 512 at the latest. A negative offset gets past this line and is
  // refused by PatternAt.
  if (!header || h + 512 > 1024 || header->empty()) return false;
  const int64_t s = Or(secondOffset, 0);
  if (!PatternAt(header, h, bytes, length)) return false;
  if (secondPattern && !PatternAt(secondPattern, s, bytes, length)) return false;

  if (sizeFieldOffset != kUnset) {
    // Must be set before ReadBytes, whose offsets count from the carve's first byte.
    startBlock = block;
    size = 0;
    const int64_t width = Or(sizeFieldWidth, 4);
    if (width != 4 && width != 8 && width != 2) return false;
    if (sizeFieldOffset < 0) return false;
    const std::vector<uint8_t> field = ReadBytes(static_cast<uint64_t>(sizeFieldOffset), static_cast<int32_t>(width));
    SizeField sizeField;
    sizeField.offset = static_cast<uint64_t>(sizeFieldOffset);
    sizeField.width = static_cast<uint32_t>(width);
    sizeField.adjustment = Or(sizeAdjust, 0);
    // A field of 0 (or one the volume could not give) or a sum that
    // overflows is no file.
    const std::optional<uint64_t> fileSize = SizeFromField(sizeField, field.data());
    if (!fileSize) return false;
    size = *fileSize;
    ReportFile(extension, groupTextId, MakePlace());
    return true;
  }

  if (!footer || footer->empty()) return false;
  auto carve = std::make_unique<CDeepSmart>(owner, block);
  carve->CopyDefinition(*this);
  const uint64_t headerEnd = static_cast<uint64_t>(h) + header->size();
  const uint64_t secondEnd = secondPattern ? static_cast<uint64_t>(s) + secondPattern->size() : 0;
  // The search starts after whichever pattern ends later. For "voc" that is 8 + 12 = 20.
  carve->skipRemaining = headerEnd > secondEnd ? headerEnd : secondEnd;
  if (skipFieldOffset != kUnset) {
    const int64_t width = Or(skipFieldWidth, 4);
    if ((width != 4 && width != 8 && width != 2) || skipFieldOffset < 0) return false;
    const std::vector<uint8_t> field =
        carve->ReadBytes(static_cast<uint64_t>(skipFieldOffset), static_cast<int32_t>(width));
    carve->skipRemaining = *LoadUnsigned(field.data(), static_cast<size_t>(width), false);
  }
  StartCarveAndFeed(std::move(carve), bytes, length, block);
  return true;
}

// Keeps size equal to the file offset of the next unsearched byte, which is what turns a match
// into a file length.
void CDeepSmart::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (!footer || footer->empty() || length < 0) {
    FinishCarve();
    return;
  }
  const uint8_t* p = bytes;
  uint64_t n = static_cast<uint64_t>(length);
  const uint64_t f = footer->size();
  if (skipRemaining != 0) {
    // A skip of 1000 with 512-byte blocks leaves 488 after the first; the second then moves on 488
    // bytes and searches its last 24.
    if (skipRemaining > n) {
      skipRemaining -= n;
      size += n;
      if (GrewPastLargestFile()) FinishCarve();
      return;
    }
    // The skip ends in these bytes, however close to their end: the search
    // starts there (searching the whole block would find a footer inside
    // the skipped bytes and cut the file).
    p += skipRemaining;
    n -= skipRemaining;
    size += skipRemaining;
    skipRemaining = 0;
  }
  if (n == 0) return;

  // A footer may begin up to its length less one before `p`, but only in
  // bytes that already belong to the file. Behind `p` lie the skipped bytes
  // of this block and the block of look-behind the engine guarantees.
  const uint64_t behind = OwnerBlockSize() + static_cast<uint64_t>(p - bytes);
  // A 12-byte footer with 5 bytes in the previous block, met when size is 4096, is found at 4091
  // and ends the file at 4103.
  const std::optional<uint64_t> found = FindEndPattern(p, n, size, footer->data(), f, behind);
  if (found) {
    const std::optional<uint64_t> end = CheckedAdd(*found, footerTail == kUnset ? f : static_cast<uint64_t>(footerTail));
    if (!end) {
      FinishCarve();
      return;
    }
    size = *end;
    ReportFile(extension, groupTextId, MakePlace());
    FinishCarve();
    return;
  }
  size += n;
  // A carve that outgrows either limit ends without a report.
  if ((maxSize != kUnset && size > static_cast<uint64_t>(maxSize)) || GrewPastLargestFile()) FinishCarve();
}

void CDeepSmart::RestoreNaming() {
  if (!header) return;
  // The owner is null because these temporary definitions are only compared and copied from. With
  // no match, the names stay as they are.
  for (const auto& builtIn : MakePatternCarvers(nullptr)) {
    if (builtIn->header == header && builtIn->headerOffset == headerOffset) {
      extension = builtIn->extension;
      groupTextId = builtIn->groupTextId;
      return;
    }
  }
}

void CDeepSmart::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // The order of these calls is the saved layout, for writing and loading alike, so moving one
  // makes existing saves unreadable.
  ArchiveFields(ar)
      .U64(skipRemaining)
      .ByteArrayRef(header)
      .ByteArrayRef(secondPattern)
      .ByteArrayRef(footer)
      .I64(headerOffset)
      .I64(secondOffset)
      .I64(maxSize)
      .I64(sizeAdjust)
      .I64(sizeFieldOffset)
      .I64(sizeFieldWidth)
      .I64(skipFieldOffset)
      .I64(skipFieldWidth)
      .I64(footerTail);
  // Has to follow the fields, as the lookup needs the loaded header and its offset.
  if (ar.IsLoading()) RestoreNaming();
}

}  // namespace qx
