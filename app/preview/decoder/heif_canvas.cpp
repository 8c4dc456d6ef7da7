#include "app/preview/decoder/heif_canvas.h"

#include "common/byte_order.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace qx::preview::detail {
namespace {

struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

struct Box {
  std::string_view type;
  Bytes payload;
};

// Big-endian fields front to back; a read past the end marks the reader
// failed and gives 0, so a parse checks once at its end.
class FieldReader {
 public:
  explicit FieldReader(Bytes bytes) : bytes_(bytes) {}

  std::uint64_t Read(std::size_t width) {
    if (width == 0) return 0;
    if (failed_ || bytes_.size - at_ < width) {
      failed_ = true;
      return 0;
    }
    const std::optional<std::uint64_t> value = LoadUnsigned(bytes_.data + at_, width, true);
    if (!value) {
      failed_ = true;
      return 0;
    }
    at_ += width;
    return *value;
  }
  std::string_view ReadType() {
    if (failed_ || bytes_.size - at_ < 4) {
      failed_ = true;
      return {};
    }
    const std::string_view type(reinterpret_cast<const char*>(bytes_.data) + at_, 4);
    at_ += 4;
    return type;
  }
  Bytes Rest() const { return failed_ ? Bytes{} : Bytes{bytes_.data + at_, bytes_.size - at_}; }
  bool failed() const { return failed_; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// The boxes laid one after another in `within`; the list ends at the first
// box whose header or payload runs past the end.
std::vector<Box> BoxesIn(Bytes within) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (within.size - at >= 8) {
    const std::uint8_t* header = within.data + at;
    std::uint64_t boxSize = LoadBe32(header);
    std::size_t headerSize = 8;
    if (boxSize == 1) {
      if (within.size - at < 16) break;
      boxSize = LoadBe64(header + 8);
      headerSize = 16;
    } else if (boxSize == 0) {
      boxSize = within.size - at;  // to the end of what holds it
    }
    if (boxSize < headerSize || boxSize > within.size - at) break;
    boxes.push_back({std::string_view(reinterpret_cast<const char*>(header) + 4, 4),
                     {header + headerSize, static_cast<std::size_t>(boxSize) - headerSize}});
    at += static_cast<std::size_t>(boxSize);
  }
  return boxes;
}

std::optional<Bytes> FirstBox(Bytes within, std::string_view type) {
  for (const Box& box : BoxesIn(within))
    if (box.type == type) return box.payload;
  return std::nullopt;
}

// A full box's payload after its version and flags.
struct FullBox {
  unsigned version = 0;
  std::uint32_t flags = 0;
  Bytes rest;
};
std::optional<FullBox> FullBoxOf(Bytes payload) {
  if (payload.size < 4) return std::nullopt;
  return FullBox{payload.data[0], LoadBe24(payload.data + 1), {payload.data + 4, payload.size - 4}};
}

// The item's four-character type from the item information box; empty when
// the item is not listed (or listed by an entry version without a type).
std::string_view ItemTypeOf(Bytes meta, std::uint32_t itemId) {
  const std::optional<Bytes> iinfPayload = FirstBox(meta, "iinf");
  if (!iinfPayload) return {};
  const std::optional<FullBox> iinf = FullBoxOf(*iinfPayload);
  if (!iinf) return {};
  FieldReader count(iinf->rest);
  count.Read(iinf->version == 0 ? 2 : 4);
  for (const Box& box : BoxesIn(count.Rest())) {
    if (box.type != "infe") continue;
    const std::optional<FullBox> infe = FullBoxOf(box.payload);
    if (!infe || infe->version < 2) continue;
    FieldReader fields(infe->rest);
    const std::uint64_t id = fields.Read(infe->version == 2 ? 2 : 4);
    fields.Read(2);  // item_protection_index
    const std::string_view type = fields.ReadType();
    if (!fields.failed() && id == itemId) return type;
  }
  return {};
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end of the source
};
struct ItemLocation {
  unsigned constructionMethod = 0;  // 0: in the file, 1: in "idat", 2: in another item
  std::uint64_t dataReferenceIndex = 0;
  std::uint64_t baseOffset = 0;
  std::vector<Extent> extents;
};

std::optional<ItemLocation> LocationOf(Bytes meta, std::uint32_t itemId) {
  const std::optional<Bytes> ilocPayload = FirstBox(meta, "iloc");
  if (!ilocPayload) return std::nullopt;
  const std::optional<FullBox> iloc = FullBoxOf(*ilocPayload);
  if (!iloc || iloc->version > 2) return std::nullopt;
  FieldReader fields(iloc->rest);
  const std::uint64_t sizes = fields.Read(1);
  const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15;
  const std::uint64_t moreSizes = fields.Read(1);
  const std::size_t baseOffsetSize = moreSizes >> 4;
  const std::size_t indexSize = iloc->version == 0 ? 0 : (moreSizes & 15);
  const std::uint64_t itemCount = fields.Read(iloc->version < 2 ? 2 : 4);
  for (std::uint64_t item = 0; item < itemCount && !fields.failed(); ++item) {
    ItemLocation location;
    const std::uint64_t id = fields.Read(iloc->version < 2 ? 2 : 4);
    if (iloc->version >= 1) location.constructionMethod = fields.Read(2) & 15;
    location.dataReferenceIndex = fields.Read(2);
    location.baseOffset = fields.Read(baseOffsetSize);
    std::uint64_t extentCount = fields.Read(2);
    // Extents whose fields have no width cost no bytes: each is then the
    // whole source, and one stands for them all (their count alone must not
    // be walked).
    if (indexSize + offsetSize + lengthSize == 0) extentCount = std::min<std::uint64_t>(extentCount, 1);
    for (std::uint64_t e = 0; e < extentCount && !fields.failed(); ++e) {
      fields.Read(indexSize);
      Extent extent;
      extent.offset = fields.Read(offsetSize);
      extent.length = fields.Read(lengthSize);
      if (id == itemId) location.extents.push_back(extent);
    }
    if (fields.failed()) return std::nullopt;
    if (id == itemId) return location;
  }
  return std::nullopt;
}

// The first `wanted` bytes of the item's data, gathered over its extents;
// fewer when the data is cut short or lies where this file does not hold it.
std::vector<std::uint8_t> ItemDataHead(Bytes file, Bytes meta, const ItemLocation& location, std::size_t wanted) {
  std::vector<std::uint8_t> head;
  Bytes source;
  if (location.constructionMethod == 0 && location.dataReferenceIndex == 0) {
    source = file;
  } else if (location.constructionMethod == 1) {
    const std::optional<Bytes> idat = FirstBox(meta, "idat");
    if (!idat) return head;
    source = *idat;
  } else {
    return head;  // in another file or another item
  }
  for (const Extent& extent : location.extents) {
    if (head.size() >= wanted) break;
    const std::uint64_t start = location.baseOffset + extent.offset;
    if (start < location.baseOffset || start > source.size) break;
    const std::uint64_t available = source.size - start;
    const std::uint64_t length = extent.length == 0 ? available : std::min(extent.length, available);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, wanted - head.size()));
    head.insert(head.end(), source.data + start, source.data + start + take);
    if (length < extent.length) break;  // cut short: what follows would not join on
  }
  return head;
}

}  // namespace

HeifCanvas HeifCanvasOf(const std::uint8_t* bytes, std::size_t size, std::uint32_t itemId) {
  HeifCanvas canvas;
  const Bytes file{bytes, size};
  const std::optional<Bytes> metaPayload = FirstBox(file, "meta");
  if (!metaPayload) return canvas;
  const std::optional<FullBox> meta = FullBoxOf(*metaPayload);
  if (!meta) return canvas;
  const std::string_view type = ItemTypeOf(meta->rest, itemId);
  // A grid: version, flags, rows - 1, columns - 1, then the canvas's width
  // and height. An overlay: version, flags, four 16-bit fill values, then
  // the same. Both in 16-bit fields, or 32-bit ones when flag 1 is set.
  std::size_t sizesAt = 0;
  if (type == "grid") {
    sizesAt = 4;
  } else if (type == "iovl") {
    sizesAt = 10;
  } else {
    return canvas;
  }
  canvas.kind = HeifCanvas::Kind::kUnreadable;
  const std::optional<ItemLocation> location = LocationOf(meta->rest, itemId);
  if (!location) return canvas;
  const std::vector<std::uint8_t> head = ItemDataHead(file, meta->rest, *location, sizesAt + 8);
  if (head.size() < 2) return canvas;
  const std::size_t fieldSize = (head[1] & 1) ? 4 : 2;
  if (head.size() < sizesAt + 2 * fieldSize) return canvas;
  canvas.kind = HeifCanvas::Kind::kCanvas;
  canvas.width = *LoadUnsigned(head.data() + sizesAt, fieldSize, true);
  canvas.height = *LoadUnsigned(head.data() + sizesAt + fieldSize, fieldSize, true);
  return canvas;
}

}  // namespace qx::preview::detail
