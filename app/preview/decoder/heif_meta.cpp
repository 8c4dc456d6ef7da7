#include "app/preview/decoder/heif_meta.h"

#include "common/byte_order.h"

#include <algorithm>

namespace qx::preview::detail {
namespace {

// The canvas checks read at most 18 bytes of an item's data; an extent of
// any length gives at least one of them, so no more extents than that are
// ever needed.
constexpr std::size_t kExtentsKept = 32;

// The first `wanted` bytes of the item's data, gathered over its extents;
// fewer when the data is cut short or lies where this file does not hold it.
std::vector<std::uint8_t> ItemDataHead(HeifBytes file, HeifBytes meta, const HeifItemLocation& location,
                                       std::size_t wanted) {
  std::vector<std::uint8_t> head;
  HeifBytes source;
  if (location.constructionMethod == 0 && location.dataReferenceIndex == 0) {
    source = file;
  } else if (location.constructionMethod == 1) {
    const std::optional<HeifBytes> idat = FirstHeifBox(meta, "idat");
    if (!idat) return head;
    source = *idat;
  } else {
    return head;  // in another file or another item
  }
  for (const HeifExtent& extent : location.extents) {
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

// An item associated with a million size properties keeps five: those of
// the smallest and largest width and height and of the largest area. Every
// size is within limits of side and area when these five are.
void KeepExtremes(std::vector<HeifSize>& extremes, const HeifSize& size) {
  if (extremes.empty()) {
    extremes.assign(5, size);
    return;
  }
  if (size.width < extremes[0].width) extremes[0] = size;
  if (size.height < extremes[1].height) extremes[1] = size;
  if (size.width > extremes[2].width) extremes[2] = size;
  if (size.height > extremes[3].height) extremes[3] = size;
  if (size.width * size.height > extremes[4].width * extremes[4].height) extremes[4] = size;
}

}  // namespace

std::optional<HeifMeta> HeifMeta::Find(const std::uint8_t* bytes, std::size_t size) {
  const HeifBytes file{bytes, size};
  const std::optional<HeifBytes> payload = FirstHeifBox(file, "meta");
  if (!payload) return std::nullopt;
  const std::optional<HeifFullBoxView> meta = HeifFullBoxOf(*payload);
  if (!meta) return std::nullopt;
  return HeifMeta(file, meta->rest);
}

void HeifMeta::Describe(HeifItemFactsById& items) const {
  if (items.empty()) return;
  DescribeTypes(items);
  DescribeLocations(items);
  DescribeSizes(items);
}

void HeifMeta::DescribeTypes(HeifItemFactsById& items) const {
  const std::optional<HeifBytes> payload = FirstHeifBox(children_, "iinf");
  if (!payload) return;
  const std::optional<HeifFullBoxView> iinf = HeifFullBoxOf(*payload);
  if (!iinf) return;
  HeifFieldReader count(iinf->rest);
  count.Read(iinf->version == 0 ? 2 : 4);
  HeifBoxCursor entries(count.Rest());
  while (const std::optional<HeifBoxView> box = entries.Next()) {
    if (box->type != "infe") continue;
    const std::optional<HeifFullBoxView> infe = HeifFullBoxOf(box->payload);
    if (!infe || infe->version < 2) continue;
    HeifFieldReader fields(infe->rest);
    const std::uint64_t id = fields.Read(infe->version == 2 ? 2 : 4);
    fields.Read(2);  // item_protection_index
    const std::string_view type = fields.ReadType();
    if (fields.failed()) continue;
    const auto item = items.find(static_cast<std::uint32_t>(id));
    if (item == items.end()) continue;
    if (item->second.listings++ == 0) item->second.type = type;
  }
}

void HeifMeta::DescribeLocations(HeifItemFactsById& items) const {
  const std::optional<HeifBytes> payload = FirstHeifBox(children_, "iloc");
  if (!payload) return;
  const std::optional<HeifFullBoxView> iloc = HeifFullBoxOf(*payload);
  if (!iloc || iloc->version > 2) return;
  HeifFieldReader fields(iloc->rest);
  const std::uint64_t sizes = fields.Read(1);
  const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15;
  const std::uint64_t moreSizes = fields.Read(1);
  const std::size_t baseOffsetSize = moreSizes >> 4;
  const std::size_t indexSize = iloc->version == 0 ? 0 : (moreSizes & 15);
  const std::uint64_t itemCount = fields.Read(iloc->version < 2 ? 2 : 4);
  for (std::uint64_t entry = 0; entry < itemCount && !fields.failed(); ++entry) {
    HeifItemLocation location;
    const std::uint64_t id = fields.Read(iloc->version < 2 ? 2 : 4);
    if (iloc->version >= 1) location.constructionMethod = fields.Read(2) & 15;
    location.dataReferenceIndex = fields.Read(2);
    location.baseOffset = fields.Read(baseOffsetSize);
    std::uint64_t extentCount = fields.Read(2);
    // Extents whose fields have no width cost no bytes: each is then the
    // whole source, and one stands for them all (their count alone must not
    // be walked).
    if (indexSize + offsetSize + lengthSize == 0) extentCount = std::min<std::uint64_t>(extentCount, 1);
    const auto item = items.find(static_cast<std::uint32_t>(id));
    const bool wanted = item != items.end() && item->second.locations == 0;
    for (std::uint64_t e = 0; e < extentCount && !fields.failed(); ++e) {
      if (!wanted || location.extents.size() >= kExtentsKept) {
        fields.Skip(extentCount - e, indexSize + offsetSize + lengthSize);
        break;
      }
      fields.Read(indexSize);
      HeifExtent extent;
      extent.offset = fields.Read(offsetSize);
      extent.length = fields.Read(lengthSize);
      location.extents.push_back(extent);
    }
    // An entry cut short says nothing; the entries before it stand.
    if (fields.failed()) return;
    if (item == items.end()) continue;
    if (item->second.locations++ == 0) item->second.location = std::move(location);
  }
}

void HeifMeta::DescribeSizes(HeifItemFactsById& items) const {
  const std::optional<HeifBytes> iprp = FirstHeifBox(children_, "iprp");
  if (!iprp) return;
  // The "ispe" boxes by their 1-based index in "ipco"; an association names
  // at most index 32,767, so no box past it is looked at.
  constexpr std::uint32_t kLastIndex = 0x7FFF;
  std::vector<std::optional<HeifSize>> sizeAt;
  if (const std::optional<HeifBytes> ipco = FirstHeifBox(*iprp, "ipco")) {
    HeifBoxCursor properties(*ipco);
    sizeAt.push_back(std::nullopt);  // index 0: no property
    while (sizeAt.size() <= kLastIndex) {
      const std::optional<HeifBoxView> property = properties.Next();
      if (!property) break;
      std::optional<HeifSize>& size = sizeAt.emplace_back();
      if (property->type != "ispe") continue;
      const std::optional<HeifFullBoxView> ispe = HeifFullBoxOf(property->payload);
      if (!ispe) continue;
      HeifFieldReader fields(ispe->rest);
      const std::uint64_t width = fields.Read(4);
      const std::uint64_t height = fields.Read(4);
      if (!fields.failed()) size = HeifSize{width, height};
    }
  }
  HeifBoxCursor boxes(*iprp);
  while (const std::optional<HeifBoxView> box = boxes.Next()) {
    if (box->type != "ipma") continue;
    const std::optional<HeifFullBoxView> ipma = HeifFullBoxOf(box->payload);
    if (!ipma) continue;
    HeifFieldReader fields(ipma->rest);
    const std::uint64_t entryCount = fields.Read(4);
    const std::size_t associationSize = (ipma->flags & 1) ? 2 : 1;
    for (std::uint64_t entry = 0; entry < entryCount && !fields.failed(); ++entry) {
      const std::uint64_t id = fields.Read(ipma->version < 1 ? 2 : 4);
      const std::uint64_t associations = fields.Read(1);
      const auto item = items.find(static_cast<std::uint32_t>(id));
      if (item == items.end()) {
        fields.Skip(associations, associationSize);
        continue;
      }
      for (std::uint64_t a = 0; a < associations && !fields.failed(); ++a) {
        // The top bit says whether the property is essential.
        const std::uint64_t index = fields.Read(associationSize) & (associationSize == 2 ? 0x7FFF : 0x7F);
        if (fields.failed() || index >= sizeAt.size() || !sizeAt[index]) continue;
        KeepExtremes(item->second.sizes, *sizeAt[index]);
      }
    }
  }
}

HeifCanvas HeifMeta::CanvasOf(const HeifItemFacts& item) const {
  HeifCanvas canvas;
  // A grid: version, flags, rows - 1, columns - 1, then the canvas's width
  // and height. An overlay: version, flags, four 16-bit fill values, then
  // the same. Both in 16-bit fields, or 32-bit ones when flag 1 is set.
  std::size_t sizesAt = 0;
  if (item.type == "grid") {
    sizesAt = 4;
  } else if (item.type == "iovl") {
    sizesAt = 10;
  } else {
    return canvas;
  }
  canvas.kind = HeifCanvas::Kind::kUnreadable;
  if (!item.location) return canvas;
  const std::vector<std::uint8_t> head = ItemDataHead(file_, children_, *item.location, sizesAt + 8);
  if (head.size() < 2) return canvas;
  const std::size_t fieldSize = (head[1] & 1) ? 4 : 2;
  if (head.size() < sizesAt + 2 * fieldSize) return canvas;
  canvas.kind = HeifCanvas::Kind::kCanvas;
  canvas.width = *LoadUnsigned(head.data() + sizesAt, fieldSize, true);
  canvas.height = *LoadUnsigned(head.data() + sizesAt + fieldSize, fieldSize, true);
  return canvas;
}

HeifReferenceScan HeifMeta::ReferencesOf(const std::unordered_set<std::uint32_t>& derived,
                                         const std::unordered_set<std::uint32_t>& pictures,
                                         std::size_t budget) const {
  HeifReferenceScan scan;
  std::size_t found = 0;
  const auto spend = [&] {
    if (++found > budget) scan.overBudget = true;
    return !scan.overBudget;
  };
  // Every "iref" box: a file with two is not one libheif reads the same way
  // as another reader, and more references only mean more checks.
  HeifBoxCursor boxes(children_);
  while (const std::optional<HeifBoxView> box = boxes.Next()) {
    if (box->type != "iref") continue;
    const std::optional<HeifFullBoxView> iref = HeifFullBoxOf(box->payload);
    if (!iref) continue;
    const std::size_t idSize = iref->version == 0 ? 2 : 4;
    HeifBoxCursor lists(iref->rest);
    while (const std::optional<HeifBoxView> list = lists.Next()) {
      const bool derivation = list->type == "dimg";
      if (!derivation && list->type != "auxl") continue;
      HeifFieldReader fields(list->payload);
      const auto from = static_cast<std::uint32_t>(fields.Read(idSize));
      const std::uint64_t count = fields.Read(2);
      if (fields.failed()) continue;
      if (derivation && derived.count(from) == 0) continue;
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto to = static_cast<std::uint32_t>(fields.Read(idSize));
        if (fields.failed()) break;
        if (derivation) {
          if (!spend()) return scan;
          scan.derivations.push_back({from, to});
        } else if (pictures.count(to) != 0) {
          if (!spend()) return scan;
          scan.auxiliaries.push_back({to, from});
        }
      }
      if (fields.failed() && derivation) scan.cutShort.push_back(from);
    }
  }
  return scan;
}

}  // namespace qx::preview::detail
