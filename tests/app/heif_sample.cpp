/*
 * Lays out HEIF files in memory as strings: fields join into payloads, payloads into boxes, and
 * each box's size comes from the payload already built, so the work runs from the innermost box
 * outwards. Two builders share these helpers, one for a single tile with a derived primary, one
 * for a free list of items. Both must write absolute file offsets into "iloc", which sits before
 * the data it points at, so they lay out "meta" once with offset 0 to measure it and again with
 * the real offset. The order of properties in "ipco" matters as well, since "ipma" refers to them
 * by position.
 */
#include "tests/app/heif_sample.h"

#include "common/byte_order.h"

#include <map>
#include <utility>

namespace qx::test {

// Keeps the last `width` of four big-endian bytes: 0x1234 in two bytes gives 12 34. Higher bytes
// are dropped without notice, so the caller must choose a width that holds the value.
std::string BigEndianField(std::uint32_t value, int width) {
  std::string out(4, '\0');
  StoreBe32(reinterpret_cast<std::uint8_t*>(out.data()), value);
  return out.substr(static_cast<std::size_t>(4 - width));
}

// The size field counts its own four bytes and the type's four, so a 64-byte payload gives 72.
// `type` must be exactly four characters, or the size no longer matches the box.
std::string HeifBox(const std::string& type, const std::string& payload) {
  return BigEndianField(static_cast<std::uint32_t>(8 + payload.size()), 4) + type + payload;
}

// Version (one byte) and flags (three) are passed to HeifBox as payload, so the size includes
// them: 12 plus the payload in all.
std::string HeifFullBox(const std::string& type, unsigned version, std::uint32_t flags,
                        const std::string& payload) {
  return HeifBox(type, BigEndianField(version, 1) + BigEndianField(flags, 3) + payload);
}

namespace {

// An item information entry of version 2: id, protection index 0, the four-character type and an
// empty name, which still needs its terminating zero.
std::string Infe(std::uint16_t id, const std::string& type) {
  return HeifFullBox("infe", 2, 0,
                     BigEndianField(id, 2) + BigEndianField(0, 2) + type + std::string(1, '\0'));
}

}  // namespace

// Item 1 is the coded tile and item 2 the derived picture, which is the primary. These ids are
// written out in "pitm", "iinf", "iref", "ipma" and "iloc", so they must change together.
std::string MakeHeifWithDerivedPrimary(const HeifDerivedSample& sample) {
  const int field = sample.wideFields ? 4 : 2;
  std::string derived = BigEndianField(0, 1) + BigEndianField(sample.wideFields ? 1 : 0, 1);
  // A grid stores its row and column counts less one, so a single tile is written as 0 and 0.
  if (sample.type == "grid") {
    derived += BigEndianField(0, 1) + BigEndianField(0, 1);  // one row, one column
  } else {
    derived += std::string(8, '\0');  // the canvas's fill values
  }
  derived += BigEndianField(sample.canvasWidth, field) + BigEndianField(sample.canvasHeight, field);
  if (sample.type == "iovl")
    derived += BigEndianField(0, field) + BigEndianField(0, field);  // where the tile lies

  const std::string ftyp = HeifBox("ftyp", std::string("heic") + BigEndianField(0, 4) + "mif1heic");
  const std::string hdlr =
      HeifFullBox("hdlr", 0, 0, BigEndianField(0, 4) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
  const std::string pitm = HeifFullBox("pitm", 0, 0, BigEndianField(2, 2));
  const std::string iinf =
      HeifFullBox("iinf", 0, 0, BigEndianField(2, 2) + Infe(1, "hvc1") + Infe(2, sample.type));
  // Reads as: from item 2, one reference, to item 1. This is what ties the derived picture to its
  // tile.
  const std::string iref = HeifFullBox(
      "iref", 0, 0, HeifBox("dimg", BigEndianField(2, 2) + BigEndianField(1, 2) + BigEndianField(1, 2)));
  // The fixed 23 bytes of an HEVC configuration: version 1, 21 zero bytes and a count of no
  // parameter set arrays.
  const std::string hvcC =
      HeifBox("hvcC", BigEndianField(1, 1) + std::string(21, '\0') + BigEndianField(0, 1));
  const std::string ispe = HeifFullBox(
      "ispe", 0, 0, BigEndianField(sample.reportedWidth, 4) + BigEndianField(sample.reportedHeight, 4));
  // Property indices are 1-based positions in "ipco": 1 is "hvcC", 2 is "ispe". The top bit marks
  // a property as essential, so 0x81 is an essential "hvcC". Both items share the one "ispe".
  const std::string ipma = HeifFullBox(
      "ipma", 0, 0,
      BigEndianField(2, 4) + BigEndianField(1, 2) + BigEndianField(2, 1) + BigEndianField(0x81, 1) +
          BigEndianField(2, 1) +                                                // the tile: hvcC, ispe
          BigEndianField(2, 2) + BigEndianField(1, 1) + BigEndianField(2, 1));  // the derived: ispe
  const std::string iprp = HeifBox("iprp", HeifBox("ipco", hvcC + ispe) + ipma);
  const std::string idat = sample.inIdat ? HeifBox("idat", derived) : std::string();
  const std::string tile(64, '\x5A');  // coded bytes that are not a picture

  // The item locations point into "mdat", which follows "meta": its offset
  // depends on the size of "iloc", which is the same whatever offsets it holds.
  const auto iloc = [&](std::uint32_t mdatData) {
    // Only "iloc" from version 1 on has the construction method field that can point into "idat",
    // so `ilocVersion` counts only when the data lies in "mdat".
    const unsigned version = sample.inIdat ? 1 : sample.ilocVersion;
    // 0x44 declares 4-byte offsets and 4-byte lengths, 0x00 no base offset and no extent index.
    // The entries below must keep to these widths.
    std::string body = BigEndianField(0x44, 1) + BigEndianField(0x00, 1) + BigEndianField(2, 2);
    const auto item = [&](std::uint16_t id, unsigned method, std::uint32_t offset, std::size_t length) {
      std::string entry = BigEndianField(id, 2);
      if (version >= 1) entry += BigEndianField(method, 2);
      return entry + BigEndianField(0, 2) + BigEndianField(1, 2) + BigEndianField(offset, 4) +
             BigEndianField(static_cast<std::uint32_t>(length), 4);
    };
    body += item(1, 0, mdatData, tile.size());
    // An "idat" offset counts from the start of that box's data, hence 0; in "mdat" the derived
    // data follows the 64 tile bytes.
    body += sample.inIdat ? item(2, 1, 0, derived.size())
                          : item(2, 0, mdatData + static_cast<std::uint32_t>(tile.size()), derived.size());
    return HeifFullBox("iloc", version, 0, body);
  };
  const auto meta = [&](std::uint32_t mdatData) {
    return HeifFullBox("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + idat + iloc(mdatData));
  };
  // The 8 is the header of "mdat", since offsets point at its data and not at the box.
  const auto mdatData = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
  const std::string mdat = HeifBox("mdat", sample.inIdat ? tile : tile + derived);
  return ftyp + meta(mdatData) + mdat;
}

namespace {

bool NeedsWideFields(std::uint32_t width, std::uint32_t height) { return width > 0xFFFF || height > 0xFFFF; }

// Each id takes two bytes, so the list is twice as many bytes as ids; the caller writes the count
// in front of it.
std::string IdList(const std::vector<std::uint32_t>& ids) {
  std::string list;
  for (const std::uint32_t id : ids) list += BigEndianField(id, 2);
  return list;
}

}  // namespace

// `columns` is stored less one in a single byte, so it must be 1 to 256; three columns are written
// as 2.
std::string HeifGridData(std::uint32_t width, std::uint32_t height, unsigned columns) {
  const bool wide = NeedsWideFields(width, height);
  const int field = wide ? 4 : 2;
  return BigEndianField(0, 1) + BigEndianField(wide ? 1 : 0, 1) + BigEndianField(0, 1) +
         BigEndianField(columns - 1, 1) + BigEndianField(width, field) + BigEndianField(height, field);
}

// Each source adds one pair of offsets. With two sources and 16-bit fields the data is 2 + 8 + 4 +
// 8 = 22 bytes.
std::string HeifOverlayData(std::uint32_t width, std::uint32_t height, unsigned sources) {
  const bool wide = NeedsWideFields(width, height);
  const int field = wide ? 4 : 2;
  std::string data = BigEndianField(0, 1) + BigEndianField(wide ? 1 : 0, 1) + std::string(8, '\0') +
                     BigEndianField(width, field) + BigEndianField(height, field);
  for (unsigned i = 0; i < sources; ++i) data += BigEndianField(0, field) + BigEndianField(0, field);
  return data;
}

HeifItem HeifCodedItem(std::uint32_t id, std::uint32_t width, std::uint32_t height) {
  HeifItem item;
  item.id = id;
  item.data = std::string(64, '\x5A');
  item.width = width;
  item.height = height;
  return item;
}

// Collects every item's entries, references and property associations in one pass, then wraps them
// in boxes. Ids and references are written as given, with no check that they exist or are unique,
// so a test can describe an inconsistent file.
std::string MakeHeifWithItems(std::uint32_t primary, const std::vector<HeifItem>& items) {
  const std::string ftyp = HeifBox("ftyp", std::string("heic") + BigEndianField(0, 4) + "mif1heic");
  const std::string hdlr =
      HeifFullBox("hdlr", 0, 0, BigEndianField(0, 4) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
  const std::string pitm = HeifFullBox("pitm", 0, 0, BigEndianField(primary, 2));

  std::string entries, references, properties, associations, idat, mdatData;
  std::uint32_t listed = 0, associated = 0, propertyCount = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> sizes;
  const auto addProperty = [&](const std::string& box) {
    properties += box;
    return ++propertyCount;  // 1-based
  };
  // Added before any item's size, so "hvcC" is property 1 and the alpha "auxC" property 2, whether
  // or not an item uses them.
  const std::uint32_t hvcC =
      addProperty(HeifBox("hvcC", BigEndianField(1, 1) + std::string(21, '\0') + BigEndianField(0, 1)));
  const std::uint32_t alpha = addProperty(HeifFullBox("auxC", 0, 0, std::string("urn:mpeg:hevc:2015:auxid:1") + '\0'));
  for (const HeifItem& item : items) {
    // `listed` rises with each copy, so the count in "iinf" matches its entries even for an item
    // listed twice.
    for (int copy = 0; copy < (item.listedTwice ? 2 : 1); ++copy, ++listed) entries += Infe(item.id, item.type);
    if (!item.derivedFrom.empty())
      references += HeifBox("dimg", BigEndianField(item.id, 2) + BigEndianField(static_cast<std::uint32_t>(item.derivedFrom.size()), 2) +
                                        IdList(item.derivedFrom));
    if (!item.alphaOf.empty())
      references += HeifBox("auxl", BigEndianField(item.id, 2) + BigEndianField(static_cast<std::uint32_t>(item.alphaOf.size()), 2) +
                                        IdList(item.alphaOf));
    std::vector<std::uint32_t> indices;
    if (item.type == "hvc1") indices.push_back(hvcC | 0x80);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> itemSizes = item.moreSizes;
    if (item.width != 0 && item.height != 0) itemSizes.insert(itemSizes.begin(), {item.width, item.height});
    for (const auto& [width, height] : itemSizes) {
      // One "ispe" per size: the 8-bit associations reach 127 properties.
      std::uint32_t& index = sizes[{width, height}];
      // The map creates a missing size with index 0, which no property has, so 0 means not yet
      // written. Two 64 x 64 items thus share one "ispe", index 3 if it is the first.
      if (index == 0)
        index = addProperty(HeifFullBox("ispe", 0, 0, BigEndianField(width, 4) + BigEndianField(height, 4)));
      indices.push_back(index);
    }
    if (!item.alphaOf.empty()) indices.push_back(alpha);
    // An item without properties gets no "ipma" entry and must not be counted in `associated`.
    if (indices.empty()) continue;
    ++associated;
    associations += BigEndianField(item.id, 2) + BigEndianField(static_cast<std::uint32_t>(indices.size()), 1);
    for (const std::uint32_t index : indices) associations += BigEndianField(index, 1);
  }
  const std::string iinf = HeifFullBox("iinf", 0, 0, BigEndianField(listed, 2) + entries);
  const std::string iref = references.empty() ? std::string() : HeifFullBox("iref", 0, 0, references);
  const std::string iprp =
      HeifBox("iprp", HeifBox("ipco", properties) + HeifFullBox("ipma", 0, 0, BigEndianField(associated, 4) + associations));

  // "iloc" version 1, 32-bit offsets and lengths: its size is the same
  // whatever offsets it holds, so "mdat"'s place is known from a first
  // layout.
  const auto iloc = [&](std::uint32_t mdatStart) {
    std::string entries;
    // Two running positions: from 0 inside "idat", and from the file offset of the data inside
    // "mdat". With `mdatStart` 500, two 64-byte items in "mdat" lie at 500 and 564.
    std::uint32_t located = 0, inIdat = 0, inMdat = mdatStart;
    for (const HeifItem& item : items) {
      ++located;
      if (item.data.empty()) {  // an identity: an entry of no extents
        entries += BigEndianField(item.id, 2) + BigEndianField(0, 2) + BigEndianField(0, 2) + BigEndianField(0, 2);
        continue;
      }
      std::uint32_t& at = item.inIdat ? inIdat : inMdat;
      entries += BigEndianField(item.id, 2) + BigEndianField(item.inIdat ? 1 : 0, 2) + BigEndianField(0, 2) +
              BigEndianField(1, 2) + BigEndianField(at, 4) + BigEndianField(static_cast<std::uint32_t>(item.data.size()), 4);
      at += static_cast<std::uint32_t>(item.data.size());
    }
    return HeifFullBox("iloc", 1, 0, BigEndianField(0x44, 1) + BigEndianField(0x00, 1) + BigEndianField(located, 2) + entries);
  };
  // Must go through the items in the same order as `iloc`, whose offsets assume it.
  for (const HeifItem& item : items) (item.inIdat ? idat : mdatData) += item.data;
  const std::string idatBox = idat.empty() ? std::string() : HeifBox("idat", idat);
  const auto meta = [&](std::uint32_t mdatStart) {
    return HeifFullBox("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + idatBox + iloc(mdatStart));
  };
  const auto mdatStart = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
  return ftyp + meta(mdatStart) + HeifBox("mdat", mdatData);
}

}  // namespace qx::test
