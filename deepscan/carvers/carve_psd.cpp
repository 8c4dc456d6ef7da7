/*
 * Recognises a Photoshop header at a block's start and works out where that document ends.
 * TestBlock checks the header and starts a separate carve whose size is the header plus a pixel
 * estimate; FeedBlock then adds the sections' lengths to that size as blocks arrive.
 * EndAtImageData takes the same estimate off again to find the image data, and replaces it with a
 * computed size where the compression allows. End reports the file and closes the carve.
 */
#include "deepscan/carvers/carve_psd.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepPSD, CDeepAbstract)

namespace {

constexpr uint64_t kOneGiB = 0x40000000;
// Within ReadHeader's limits a PSD row table takes at most 30000 * 56 * 2 = 3,360,000 bytes, so
// only a PSB can pass this bound.
constexpr uint64_t kMaxRowTable = 16u << 20;

struct PsdHeader {
  uint32_t channels = 0, height = 0, width = 0, depth = 0;
  bool big = false;

  // The header's pixel count in bytes as the carve's first size counts it.
  uint64_t Estimate() const {
    // The cast comes first so that the product is formed in 64 bits; 300000 * 300000 * 56 does not
    // fit in 32.
    const uint64_t pixels = static_cast<uint64_t>(height) * width * channels;
    if (depth == 1) return pixels / 8;
    if (depth == 16) return pixels * 2;
    return pixels;
  }
  // The bytes of uncompressed image data: whole bytes per row.
  uint64_t RawBytes() const {
    // Ten pixels at depth 1 give (10 + 7) / 8 = 2 bytes a row, where Estimate packs the bits of
    // all rows together.
    const uint64_t row = (static_cast<uint64_t>(width) * depth + 7) / 8;
    return row * height * channels;
  }
};

// Reads up to byte 23 and takes no length, so the caller must hold that many bytes.
std::optional<PsdHeader> ReadHeader(const uint8_t* bytes) {
  if (std::memcmp(bytes, "8BPS", 4) != 0) return std::nullopt;
  const uint32_t version = LoadBe16(bytes + 4);
  if (version != 1 && version != 2) return std::nullopt;
  PsdHeader h;
  h.big = version == 2;
  h.channels = LoadBe16(bytes + 12);
  h.height = LoadBe32(bytes + 14);
  h.width = LoadBe32(bytes + 18);
  h.depth = LoadBe16(bytes + 22);
  const uint32_t maxSide = h.big ? 300000 : 30000;
  if (h.channels < 1 || h.channels > 56) return std::nullopt;
  if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return std::nullopt;
  if (h.width < 1 || h.width > maxSide || h.height < 1 || h.height > maxSide) return std::nullopt;
  return h;
}

}  // namespace

void CDeepPSD::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'8', 'B', 'P', 'S', 0, 1});
  declaration.Add(0, {'8', 'B', 'P', 'S', 0, 2});
}

void CDeepPSD::SetExtensionFlags(const std::vector<std::u16string>& extensions,
                                 const std::vector<std::u16string>* exclusions) {
  // ExtensionAllowed is given no lists, so the base class has to take them in first.
  CDeepAbstract::SetExtensionFlags(extensions, exclusions);
  allowPsd = ExtensionAllowed(u"psd");
  allowPsb = ExtensionAllowed(u"psb");
}

bool CDeepPSD::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 26) return false;
  const std::optional<PsdHeader> header = ReadHeader(bytes);
  if (!header) return false;
  // A valid header of a type that is not wanted still counts as a match, but starts no carve.
  if (!(header->big ? allowPsb : allowPsd)) return true;
  auto made = std::make_unique<CDeepPSD>(owner, block);
  made->isPsb = header->big;
  // End tests the carve's own flags, which begin as false; without these copies it would report
  // nothing.
  made->allowPsb = allowPsb;
  made->allowPsd = allowPsd;
  made->size = 26 + header->Estimate();
  CDeepAbstract* carve = StartCarve(std::move(made));
  // Section offsets count from the byte after the header, which is why nextSectionOffset can begin
  // at 0.
  if (carve != nullptr) carve->FeedBlock(bytes + 26, length - 26, block);
  return true;
}

void CDeepPSD::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 0) return;
  // The sections before the image data: colour mode, image resources, layers
  // (two 4-byte steps in a PSB).
  const int32_t sections = isPsb ? 4 : 3;
  if (sectionIndex >= sections) return EndAtImageData();
  int64_t next = nextSectionOffset;
  bool tooLarge = false;  // a section that ends the file under the carve's type
  const WalkState state = WalkElements(
      lengthBytes, sizeof lengthBytes, next, bytes, length, size, LargestFileSize(),
      [&](const uint8_t* field) {
        const int64_t value = LoadBe32(field);
        // The high half of a PSB's 8-byte layer section length, else a
        // section's own length.
        const bool highHalf = isPsb && sectionIndex == 2;
        // A step covers the length field and its data: a length of 100 moves 104 bytes on. A PSB's
        // high half moves just 4, onto the low half.
        const int64_t step = highHalf ? 4 : value + 4;
        if (highHalf ? value != 0 : value > static_cast<int64_t>(kOneGiB)) {
          tooLarge = true;
          return ElementStep{ElementStep::kLast, step};
        }
        ++sectionIndex;
        return ElementStep{sectionIndex == sections ? ElementStep::kLast : ElementStep::kNext, step};
      });
  if (state == WalkState::kWaiting) {
    // Fits 32 bits, as a step that lets the walk go on is at most 1 GiB + 4.
    nextSectionOffset = static_cast<int32_t>(next);
    return;
  }
  if (state == WalkState::kDropped) {
    FinishCarve();
    return;
  }
  if (tooLarge) return End();
  EndAtImageData();
}

void CDeepPSD::EndAtImageData() {
  const std::vector<uint8_t> headerBytes = ReadBytes(0, 26);
  const std::optional<PsdHeader> header = ReadHeader(headerBytes.data());
  // The size test keeps the subtraction below from wrapping under zero.
  if (header && header->big == isPsb && size >= 26 + header->Estimate()) {
    // The image data section starts where the estimate began to be counted.
    const uint64_t start = size - header->Estimate();
    // With 100 by 50 pixels, 3 channels, depth 8 and section lengths 0, 100 and 200, size is 26 +
    // 15000 + 4 + 104 + 204 = 15338, so start is 338.
    const uint16_t compression = LoadBe16(ReadBytes(start, 2).data());
    if (compression == 0) {
      size = start + 2 + header->RawBytes();
      return End();
    }
    const uint64_t countWidth = isPsb ? 4 : 2;
    // One count per row and channel: 50 rows of 3 channels take 300 bytes in a PSD, 600 in a PSB.
    const uint64_t tableBytes = static_cast<uint64_t>(header->height) * header->channels * countWidth;
    if (compression == 1 && tableBytes <= kMaxRowTable) {
      const std::vector<uint8_t> table = ReadBytes(start + 2, static_cast<int32_t>(tableBytes));
      uint64_t packed = 0;
      for (uint64_t i = 0; i < tableBytes; i += countWidth)
        packed += isPsb ? LoadBe32(table.data() + i) : LoadBe16(table.data() + i);
      size = start + 2 + tableBytes + packed;
      return End();
    }
  }
  // Other compressions: the pixel estimate, rounded past the next 512 bytes.
  size = size / 512 * 512 + 512;
  // By now 15338 has become 15360; an exact multiple moves a full step, 1024 to 1536.
  End();
}

void CDeepPSD::End() {
  if (isPsb ? allowPsb : allowPsd) ReportFile(isPsb ? u"psb" : u"psd", kGroupPictures, MakePlace());
  FinishCarve();
}

void CDeepPSD::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // The field order is the saved layout. lengthBytes is kept because a length field may be split
  // between two blocks.
  ArchiveFields(ar)
      .Block(lengthBytes, sizeof lengthBytes)
      .I32(nextSectionOffset)
      .I32(sectionIndex)
      .Bool8(isPsb)
      .Bool8(allowPsb)
      .Bool8(allowPsd);
}

}  // namespace qx
