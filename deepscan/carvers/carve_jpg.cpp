/*
 * Carves a JPEG in two phases that share `size`, the count of bytes already accepted and so the
 * offset of the next marker from the picture's start. TestBlock starts a carve and feeds it the
 * rest of the block; FeedBlock then steps from marker to marker through WalkElements until the
 * start of scan, after which the rest of that block and the later blocks go to ScanEntropyData. An
 * Exif segment met on the way is read at once through ReadExif and WalkIfd. An end marker in
 * either phase leads to EndPicture, which drops or reports the picture.
 */
#include "deepscan/carvers/carve_jpg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/carvers/tiff_entry.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/embedded_text.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepJPG, CDeepAbstract)

namespace {

constexpr uint32_t kMaxIfdDepth = 16;
constexpr uint32_t kMaxIfdVisits = 256;
constexpr uint8_t kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

void CDeepJPG::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {0xFF, 0xD8}); }

bool CDeepJPG::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  CDeepAbstract* carve = StartCarve(std::make_unique<CDeepJPG>(owner, block));
  if (carve == nullptr) return false;
  // Must be set before feeding: the first marker follows the two bytes FF D8, and ReadExif takes
  // `size` as the position of the marker in hand.
  carve->size = 2;
  carve->FeedBlock(bytes + 2, length - 2, block);  // may finish (and destroy) the carve
  return true;
}

void CDeepJPG::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 0) return;
  if (inScanData) {
    markerOffsetFromSize_ = false;
    return ScanEntropyData(bytes, length);
  }
  // A loaded carve: the next marker header starts `size` bytes after the
  // picture's first byte, and this is the first block after the last one
  // carved before the save. Up to three bytes of a marker header may lie
  // before it.
  if (!TakeOffsetFromSize(markerOffsetFromSize_, nextMarkerOffset, size, startBlock, block, OwnerBlockSize(),
                          3) ||
      nextMarkerOffset > INT32_MAX) {
    FinishCarve();
    return;
  }
  const WalkState state = WalkElements(markerBytes, sizeof markerBytes, nextMarkerOffset, bytes, length, size,
                                       LargestFileSize(), [&](const uint8_t* marker) {
                                         if (marker[0] != 0xFF) return ElementStep{ElementStep::kDrop};
                                         const uint8_t code = marker[1];
                                         if (code == 0xD9) return ElementStep{ElementStep::kLast, 2};
                                         // The entropy-coded data is scanned from the start of scan marker
                                         // on.
                                         if (code == 0xDA) return ElementStep{ElementStep::kLeave, 0};
                                         // The length counts its own two bytes but not the
                                         // marker's, so FF E0 00 10 gives 16 and a step of 18.
                                         const uint32_t segmentLength =
                                             static_cast<uint32_t>(marker[2]) * 256u + marker[3];
                                         if (code == 0xE1) ReadExif(size, segmentLength);
                                         return ElementStep{ElementStep::kNext, int64_t{segmentLength} + 2};
                                       });
  if (state == WalkState::kWaiting) return;
  if (state == WalkState::kEnded) return EndPicture();
  if (state == WalkState::kDropped) {
    FinishCarve();
    return;
  }
  inScanData = true;
  const int64_t k = nextMarkerOffset;  // where the marker starts
  nextMarkerOffset = 0;
  if (k < 0) {
    // The marker's first |k| bytes lay in the previous block: count them
    // now and scan this block from its start.
    size += static_cast<uint64_t>(-k);
    // The last byte before this block becomes the one the scan pairs with the block's first byte:
    // with k = -2 that is markerBytes[1], the DA.
    markerBytes[0] = markerBytes[-k - 1];
    ScanEntropyData(bytes, length);
  } else {
    markerBytes[0] = 0;
    ScanEntropyData(bytes + k, length - k);
  }
}

// From here on markerBytes[0] carries the last byte scanned from call to call. It is part of the
// saved form, so an FF D9 split by a save is still found.
void CDeepJPG::ScanEntropyData(const uint8_t* bytes, int64_t length) {
  if (length <= 0) return;
  if (const std::optional<int64_t> end = FindJpegEndMarker(bytes, length, markerBytes[0])) {
    size += static_cast<uint64_t>(*end);
    EndPicture();
    return;
  }
  size += static_cast<uint64_t>(length);
  if (GrewPastLargestFile()) FinishCarve();
}

std::optional<int64_t> FindJpegEndMarker(const uint8_t* bytes, int64_t length, uint8_t& previous) {
  if (length <= 0) return std::nullopt;
  // The FF was counted in the previous call, so only the D9 is added now.
  if (previous == 0xFF && bytes[0] == 0xD9) return 1;
  const uint8_t* end = bytes + length;
  const uint8_t* q = bytes;
  while (q + 1 < end) {
    // The search stops one byte short of the end so that q[1] can be read. Moving on by a single
    // byte after a miss lets FF FF D9 match at its second FF.
    const void* hit = std::memchr(q, 0xFF, static_cast<size_t>(end - 1 - q));
    if (hit == nullptr) break;
    q = static_cast<const uint8_t*>(hit);
    if (q[1] == 0xD9) return q + 2 - bytes;
    ++q;
  }
  previous = end[-1];
  return std::nullopt;
}

void CDeepJPG::EndPicture() {
  if (size <= 512) {
    FinishCarve();
    return;
  }
  if (customName.empty() && pixelWidth > 0 && pixelHeight > 0) {
    char text[48];
    std::snprintf(text, sizeof text, "file_%dx%d_", static_cast<int>(pixelWidth),
                  static_cast<int>(pixelHeight));
    SetCustomName(AsciiToU16(text));
  }
  ReportFile(u"jpg", kGroupPictures, MakePlace());
  FinishCarve();
}

// `segmentStart` is the offset of the segment's marker in the picture. The identifier stands 4
// bytes on, past marker and length, and the TIFF block 6 bytes after that: for a segment at 2, at
// 6 and 12.
void CDeepJPG::ReadExif(uint64_t segmentStart, uint32_t segmentLength) {
  if (segmentLength < 11 || segmentLength > 65534) return;
  const std::vector<uint8_t> identifier = ReadBytes(segmentStart + 4, 6);
  if (std::memcmp(identifier.data(), kExifIdentifier, 6) != 0) return;
  const uint32_t length = segmentLength - 6;
  const std::vector<uint8_t> tiff = ReadBytes(segmentStart + 10, static_cast<int32_t>(length));
  if (tiff.size() < 8) return;
  // Decided before the next line, because the first directory's offset is already read in this
  // byte order. Any start other than 4D 4D 00 2A is read as little-endian.
  exifBigEndian = tiff[0] == 0x4D && tiff[1] == 0x4D && tiff[2] == 0x00 && tiff[3] == 0x2A;
  ParseExifIfd(Load32(tiff.data() + 4, exifBigEndian), tiff.data(), length);
}

void CDeepJPG::ParseExifIfd(uint32_t offset, const uint8_t* tiff, uint32_t length) {
  // One walk object serves the whole recursion, so the visit limit covers all directories
  // together, not each branch.
  BoundedWalk walk(kMaxIfdVisits, kMaxIfdDepth);
  WalkIfd(offset, tiff, length, walk);
}

void CDeepJPG::WalkChildIfd(uint32_t offset, const uint8_t* tiff, uint32_t length, BoundedWalk& walk) {
  if (!walk.Descend()) return;
  WalkIfd(offset, tiff, length, walk);
  walk.Ascend();
}

void CDeepJPG::WalkIfd(uint32_t offset, const uint8_t* tiff, uint32_t length, BoundedWalk& walk) {
  const uint64_t m = length;
  // Testing m < 2 first keeps m - 2 from wrapping.
  if (m < 2 || offset == 0 || offset >= m - 2) return;
  if (!walk.Visit(offset)) return;

  const bool be = exifBigEndian;
  const uint64_t o = offset;
  const uint32_t count = Load16(tiff + o, be);
  // This one check covers the reads of all entries and of the next-directory offset below: at
  // offset 8 with 2 entries the table ends at 8 + 2 + 24 + 4 = 38, and the check asks for 40
  // bytes.
  if (count > 255 || o + 12ull * count + 8 > m) return;

  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = tiff + o + 2 + 12ull * i;
    const TiffEntry e = DecodeTiffEntry(entry, be);
    const uint16_t tag = e.tag;
    // A short value sits in the field's first two bytes in either byte order.
    const uint32_t value = e.scalar;
    const uint32_t dataLength = e.dataLength;

    if (tag == 0x010D || tag == 0x010E || tag == 0x0816) {
      TakeNameTag(tag, value, dataLength, entry, tiff, length);
    } else if (tag == 0xA002) {
      // A value above 0xFFFF is taken as a 16-bit number in the upper half: 0x02800000 gives 640.
      pixelWidth = value <= 0xFFFF ? value : value >> 16;
    } else if (tag == 0xA003) {
      pixelHeight = value <= 0xFFFF ? value : value >> 16;
    } else if (IsTiffDirectoryPointer(tag)) {
      if (dataLength <= 4) {
        if (value > offset) WalkChildIfd(value, tiff, length, walk);
      } else {
        // `value` is the position of dataLength / 4 directory offsets.
        for (uint64_t j = dataLength / 4; j-- > 0;) {
          const uint64_t at = static_cast<uint64_t>(value) + 4 * j;
          if (at + 4 > m) break;
          const uint32_t child = Load32(tiff + at, be);
          if (child > offset) WalkChildIfd(child, tiff, length, walk);
        }
      }
    }
  }
  // The next directory is walked as a child, so a chain of linked directories uses up nesting
  // levels too.
  const uint32_t next = Load32(tiff + o + 2 + 12ull * count, be);
  if (next > offset) WalkChildIfd(next, tiff, length, walk);
}

// Tag 0x0816 replaces a name already taken, while the other two only fill an empty one. The last
// byte of the data is left out as the terminator: 6 bytes of data give 5 of text.
void CDeepJPG::TakeNameTag(uint16_t tag, uint32_t valueOffset, uint32_t dataLength, const uint8_t* entry,
                           const uint8_t* tiff, uint32_t length) {
  if (tag != 0x0816 && !customName.empty()) return;
  if (dataLength < 2 || dataLength > 127) return;
  // Up to four bytes of data sit in the entry itself; longer data at the offset.
  const uint8_t* text = nullptr;
  if (dataLength <= 4) {
    text = entry + 8;
  } else {
    // Added in 64 bits, since an offset near the 32-bit maximum would otherwise wrap and pass the
    // check.
    if (static_cast<uint64_t>(valueOffset) + dataLength >= length) return;
    text = tiff + valueOffset;
  }
  const std::u16string name = LowerCaseUtf8Text(text, dataLength - 1);
  if (name.empty()) return;
  if (tag == 0x0816 || customName.empty()) SetCustomName(name);
}

void CDeepJPG::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar)
      .Block(markerBytes, sizeof markerBytes)
      .Bool8(inScanData)
      .U32AsI32(pixelWidth)
      .U32AsI32(pixelHeight);
  if (ar.IsLoading()) {
    // Neither is saved; the marker offset follows from the size at the first
    // block fed after the load.
    nextMarkerOffset = 0;
    exifBigEndian = false;
    markerOffsetFromSize_ = true;
  }
}

}  // namespace qx
