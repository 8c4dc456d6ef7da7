// Headers that would send a decoding library beyond its limits or its
// buffers, refused in process before the library sees them: the canvas of a
// derived HEIF picture, read from the item's own data before libheif
// allocates it (files laid out box by box, with the canvas and the reported
// size set apart as a damaged file has them), and a PCX whose lines are
// shorter than its width.
#include "app/preview/decoder/heif_canvas.h"
#include "app/preview/decoder/heif_derivation.h"
#include "app/preview/decoder/preview_decode.h"

#include "tests/app/heif_sample.h"
#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qx::preview {
namespace {

using detail::HeifCanvas;
using detail::HeifCanvasOf;
using test::HeifDerivedSample;
using test::MakeHeifWithDerivedPrimary;

HeifCanvas CanvasOf(const std::string& file, std::uint32_t item) {
  return HeifCanvasOf(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), item);
}

HeifDerivedSample Sample(const char* type, std::uint32_t width, std::uint32_t height, bool wide, bool inIdat,
                         unsigned ilocVersion) {
  HeifDerivedSample sample;
  sample.type = type;
  sample.canvasWidth = width;
  sample.canvasHeight = height;
  sample.wideFields = wide;
  sample.inIdat = inIdat;
  sample.ilocVersion = ilocVersion;
  return sample;
}

TEST(HeifCanvas, IsReadFromTheDerivedItemsOwnDataWhereverItLies) {
  struct Case {
    const char* name;
    HeifDerivedSample sample;
  };
  const Case cases[] = {
      {"grid in idat", Sample("grid", 19789, 19789, false, true, 1)},
      {"grid in idat, 32-bit fields", Sample("grid", 100000, 3, true, true, 1)},
      {"grid in mdat, iloc version 1", Sample("grid", 4032, 3024, false, false, 1)},
      {"grid in mdat, iloc version 0", Sample("grid", 640, 480, false, false, 0)},
      {"overlay in idat", Sample("iovl", 30000, 20000, false, true, 1)},
      {"overlay in mdat, 32-bit fields", Sample("iovl", 70000, 70000, true, false, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeHeifWithDerivedPrimary(c.sample);
    const HeifCanvas derived = CanvasOf(file, 2);
    EXPECT_EQ(derived.kind, HeifCanvas::Kind::kCanvas);
    EXPECT_EQ(derived.width, c.sample.canvasWidth);
    EXPECT_EQ(derived.height, c.sample.canvasHeight);
    // The tile is a coded picture, and an item the file does not list has
    // no canvas either.
    EXPECT_EQ(CanvasOf(file, 1).kind, HeifCanvas::Kind::kCoded);
    EXPECT_EQ(CanvasOf(file, 7).kind, HeifCanvas::Kind::kCoded);
  }
}

TEST(HeifCanvas, EveryCutOfTheFileGivesTheCanvasOrSaysItIsUnreadable) {
  for (const bool inIdat : {true, false}) {
    SCOPED_TRACE(inIdat ? "in idat" : "in mdat");
    const std::string file = MakeHeifWithDerivedPrimary(Sample("grid", 19789, 19789, false, inIdat, 1));
    bool sawUnreadable = false;
    for (std::size_t length = 0; length <= file.size(); ++length) {
      const HeifCanvas canvas = CanvasOf(file.substr(0, length), 2);
      if (canvas.kind == HeifCanvas::Kind::kCanvas) {
        EXPECT_EQ(canvas.width, 19789u) << length;
        EXPECT_EQ(canvas.height, 19789u) << length;
      }
      sawUnreadable |= canvas.kind == HeifCanvas::Kind::kUnreadable;
    }
    // With the grid's data at the file's end, the file cut inside it names
    // the item a grid and cannot read its canvas.
    if (!inIdat) {
      EXPECT_TRUE(sawUnreadable);
    }
    EXPECT_EQ(CanvasOf(file, 2).kind, HeifCanvas::Kind::kCanvas);
  }
}

// An "iloc" whose offsets and lengths have no width lists extents that
// cost no bytes: 65,535 items of 65,535 extents each before the grid's.
TEST(HeifCanvas, ExtentsOfNoWidthAreNotWalkedOneByOne) {
  using test::BigEndianField;
  using test::HeifBox;
  using test::HeifFullBox;
  const std::string grid = BigEndianField(0, 4) + BigEndianField(5000, 2) + BigEndianField(4000, 2);
  std::string items;
  for (std::uint32_t id = 3; id < 65535; ++id)
    items += BigEndianField(id, 2) + BigEndianField(0, 2) + BigEndianField(0, 2) + BigEndianField(65535, 2);
  items += BigEndianField(2, 2) + BigEndianField(1, 2) + BigEndianField(0, 2) + BigEndianField(65535, 2);
  const std::string iloc = HeifFullBox("iloc", 1, 0, BigEndianField(0, 2) + BigEndianField(65533, 2) + items);
  const std::string iinf = HeifFullBox(
      "iinf", 0, 0,
      BigEndianField(1, 2) + HeifFullBox("infe", 2, 0, BigEndianField(2, 2) + BigEndianField(0, 2) + "grid"));
  const std::string file = HeifBox("ftyp", std::string("heic") + BigEndianField(0, 4) + "mif1heic") +
                           HeifFullBox("meta", 0, 0, iinf + HeifBox("idat", grid) + iloc);
  const HeifCanvas canvas = CanvasOf(file, 2);
  EXPECT_EQ(canvas.kind, HeifCanvas::Kind::kCanvas);
  EXPECT_EQ(canvas.width, 5000u);
  EXPECT_EQ(canvas.height, 4000u);
}

TEST(HeifCanvas, ThePreviewRefusesACanvasBeyondTheLimitsAndTriesOneWithin) {
  const QSize box(320, 320);
  const std::string huge = MakeHeifWithDerivedPrimary(Sample("grid", 19789, 19789, false, true, 1));
  const DecodedPicture refused =
      DecodePreview(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size(), "heic", box);
  EXPECT_TRUE(refused.image.isNull());
  EXPECT_NE(refused.failure.find("19789 x 19789"), std::string::npos) << refused.failure;

  // A canvas the size property agrees with goes on to libheif, which finds
  // the tile's bytes are not a picture.
  const std::string small = MakeHeifWithDerivedPrimary(Sample("grid", 64, 64, false, true, 1));
  const DecodedPicture tried =
      DecodePreview(reinterpret_cast<const std::uint8_t*>(small.data()), small.size(), "heic", box);
  EXPECT_TRUE(tried.image.isNull());
  EXPECT_EQ(tried.failure.find("grid"), std::string::npos) << tried.failure;
}

// Pictures made from others: an identity ("iden") of a grid, nested,
// overlays, alpha pictures, loops and very long reference lists. What the
// picture's own size property says (64 x 64 throughout) is not what libheif
// allocates; every item met is checked.
using detail::CheckHeifDerivation;
using detail::HeifRefusal;
using test::HeifCodedItem;
using test::HeifGridData;
using test::HeifItem;
using test::HeifOverlayData;
using test::MakeHeifWithItems;
using Reason = HeifRefusal::Reason;

const detail::HeifLimits kLimits{kMaxPictureSide, kMaxPictureBytes};

std::optional<HeifRefusal> Check(const std::string& file, std::uint32_t item, std::size_t length) {
  return CheckHeifDerivation(reinterpret_cast<const std::uint8_t*>(file.data()), length, item, kLimits);
}
std::optional<HeifRefusal> Check(const std::string& file, std::uint32_t item) {
  return Check(file, item, file.size());
}

HeifItem Derived(std::uint32_t id, const char* type, std::string data, std::vector<std::uint32_t> from,
                 bool inIdat = true) {
  HeifItem item;
  item.id = id;
  item.type = type;
  item.data = std::move(data);
  item.inIdat = inIdat;
  item.derivedFrom = std::move(from);
  return item;
}
HeifItem Identity(std::uint32_t id, std::uint32_t from) { return Derived(id, "iden", {}, {from}); }
HeifItem Grid(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> tiles,
              bool inIdat = true) {
  return Derived(id, "grid", HeifGridData(width, height), std::move(tiles), inIdat);
}
HeifItem Overlay(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> sources) {
  return Derived(id, "iovl", HeifOverlayData(width, height), std::move(sources));
}
template <typename Change>
HeifItem With(HeifItem item, Change change) {
  change(item);
  return item;
}

// A chain of `identities` identities from item 2 on, the last made from the
// coded item 1.
std::vector<HeifItem> IdentityChain(std::uint32_t identities) {
  std::vector<HeifItem> items{HeifCodedItem(1)};
  for (std::uint32_t id = 2; id < 2 + identities; ++id)
    items.push_back(Identity(id, id + 1 < 2 + identities ? id + 1 : 1));
  return items;
}

// A grid of `count` references, all to item `to`.
HeifItem GridOfMany(std::uint32_t id, std::uint32_t to, std::uint32_t count = 65535) {
  return Grid(id, 64, 64, std::vector<std::uint32_t>(count, to));
}

struct DerivationCase {
  std::string name;
  std::uint32_t picture;
  std::vector<HeifItem> items;
  std::optional<Reason> refused;  // nothing: every item within the limits
  const char* says;               // in the refusal's text
  bool libheifReadsIt = true;     // else libheif refuses the file while reading it (a side above its limit)
};

const std::vector<DerivationCase>& DerivationCases() {
  static const std::vector<DerivationCase> cases = [] {
    std::vector<DerivationCase> table;
    table.push_back({"identity of a grid of 20000 x 20000", 2,
                     {HeifCodedItem(1), Identity(2, 3), Grid(3, 20000, 20000, {1})}, Reason::kTooLarge,
                     "20000 x 20000"});
    table.push_back({"identity of an identity of a grid of 20000 x 20000 in mdat", 2,
                     {HeifCodedItem(1), Identity(2, 4), Identity(4, 3), Grid(3, 20000, 20000, {1}, false)},
                     Reason::kTooLarge, "20000 x 20000"});
    table.push_back({"identity of a grid of 4032 x 3024", 2,
                     {HeifCodedItem(1), Identity(2, 3), Grid(3, 4032, 3024, {1})}, std::nullopt, ""});
    table.push_back({"overlay of a grid of 70000 x 16 in 32-bit fields", 2,
                     {HeifCodedItem(1), Overlay(2, 64, 64, {3}), Grid(3, 70000, 16, {1})}, Reason::kTooLarge,
                     "70000 x 16"});
    table.push_back({"identity of a tile that says it is 30000 x 30000", 2,
                     {HeifCodedItem(1, 30000, 30000), Identity(2, 1)}, Reason::kTooLarge, "30000 x 30000"});
    // Every size property counts, not only the first.
    for (const auto& [width, height, says] : {std::tuple{64u, 70000u, "64 x 70000"}, {70000u, 64u, "70000 x 64"},
                                              {0u, 64u, "0 x 64"}, {64u, 0u, "64 x 0"}, {20000u, 20000u, "20000 x 20000"}})
      table.push_back({std::string("identity of a tile with a second size property of ") + says, 2,
                       {With(HeifCodedItem(1), [&, w = width, h = height](HeifItem& i) {
                          i.moreSizes = {{32, 32}, {w, h}, {48, 48}};
                        }),
                        Identity(2, 1)},
                       Reason::kTooLarge, says, width <= 65535 && height <= 65535});
    table.push_back({"identity of a tile with three size properties within the limits", 2,
                     {With(HeifCodedItem(1), [](HeifItem& i) { i.moreSizes = {{1, 65535}, {65535, 1}, {8000, 8000}}; }),
                      Identity(2, 1)},
                     std::nullopt, ""});
    table.push_back({"coded picture with an alpha grid of 20000 x 20000", 1,
                     {HeifCodedItem(1), With(Grid(5, 20000, 20000, {6}), [](HeifItem& i) { i.alphaOf = {1}; }),
                      HeifCodedItem(6)},
                     Reason::kTooLarge, "20000 x 20000"});
    // 381 MiB each, 762 MiB at once: the overlay's canvas is kept while the
    // grid is drawn.
    table.push_back({"overlay of 10000 x 10000 of a grid of 10000 x 10000", 2,
                     {HeifCodedItem(1), Overlay(2, 10000, 10000, {3}), Grid(3, 10000, 10000, {1})},
                     Reason::kTooLarge, "at once"});
    table.push_back({"grid of 10000 x 10000 alone", 3, {HeifCodedItem(1), Grid(3, 10000, 10000, {1})},
                     std::nullopt, ""});
    table.push_back({"identity made from no picture", 2, {HeifCodedItem(1), Derived(2, "iden", {}, {})},
                     Reason::kUnreadable, "no picture"});
    table.push_back({"identity of an item the file does not list", 2, {HeifCodedItem(1), Identity(2, 9)},
                     Reason::kUnreadable, "item 9"});
    table.push_back({"identity of a grid listed twice", 2,
                     {HeifCodedItem(1), Identity(2, 3),
                      With(Grid(3, 64, 64, {1}), [](HeifItem& i) { i.listedTwice = true; })},
                     Reason::kUnreadable, "more than once"});
    table.push_back({"identity of a grid with no data", 2, {HeifCodedItem(1), Identity(2, 3), Grid(3, 0, 0, {1})},
                     Reason::kTooLarge, "0 x 0"});
    // libheif ends the process on an assertion when it decodes these.
    for (const char* type : {"Exif", "jpeg", "&den"})
      table.push_back({std::string("identity of an item of type ") + type, 2,
                       {With(HeifCodedItem(1), [&](HeifItem& i) { i.type = type; }), Identity(2, 1)},
                       Reason::kUnreadable, "not a picture"});
    table.push_back({"grid whose second tile is an Exif item", 3,
                     {HeifCodedItem(1), With(HeifCodedItem(4), [](HeifItem& i) { i.type = "Exif"; }),
                      Grid(3, 64, 64, {1, 4})},
                     Reason::kUnreadable, "not a picture"});
    table.push_back({"identity of itself", 2, {HeifCodedItem(1), Identity(2, 2)}, Reason::kLoop, "itself"});
    table.push_back({"two identities of each other", 2, {HeifCodedItem(1), Identity(2, 3), Identity(3, 2)},
                     Reason::kLoop, "itself"});
    table.push_back({"grid whose second tile is its identity", 2,
                     {HeifCodedItem(1), Identity(2, 3), Grid(3, 64, 64, {1, 2})}, Reason::kLoop, "itself"});
    table.push_back({"8 identities in a chain", 2, IdentityChain(8), std::nullopt, ""});
    table.push_back({"9 identities in a chain", 2, IdentityChain(9), Reason::kTooDeep, "more than 8"});
    // The tile is met first beside the chain, at one reference from the
    // grid; the chain reaches it again at ten.
    table.push_back({"grid of a tile and of 8 identities of it", 20,
                     [] {
                       std::vector<HeifItem> items = IdentityChain(8);
                       items.push_back(Grid(20, 64, 64, {1, 2}));
                       return items;
                     }(),
                     Reason::kTooDeep, "more than 8"});
    return table;
  }();
  return cases;
}

TEST(HeifCanvas, EveryItemAPictureIsMadeFromIsChecked) {
  for (const DerivationCase& c : DerivationCases()) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeHeifWithItems(c.picture, c.items);
    const std::optional<HeifRefusal> refusal = Check(file, c.picture);
    if (!c.refused) {
      EXPECT_FALSE(refusal) << refusal->Describe();
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, *c.refused) << refusal->Describe();
    EXPECT_NE(refusal->Describe().find(c.says), std::string::npos) << refusal->Describe();
  }
}

// Very long reference lists are walked once each, items met again are not
// walked again, and a picture libheif would decode a million items for is
// refused by its count.
TEST(HeifCanvas, ReferenceListsOfVeryManyItemsAreWalkedOnce) {
  struct Case {
    const char* name;
    std::vector<HeifItem> items;
    std::optional<Reason> refused;
  };
  std::vector<HeifItem> distinctTiles{GridOfMany(2, 3, 0)};
  for (std::uint32_t id = 3; id <= 65535; ++id) {
    distinctTiles.push_back(HeifCodedItem(id));
    distinctTiles.front().derivedFrom.push_back(id);
  }
  std::vector<std::uint32_t> unlisted;
  for (std::uint32_t id = 100; id <= 65535; ++id) unlisted.push_back(id);
  const Case cases[] = {
      {"grid of 65,535 references to one tile", {HeifCodedItem(1), GridOfMany(2, 1)}, std::nullopt},
      {"grid of 65,533 tiles", distinctTiles, std::nullopt},
      {"grid of 65,535 references to a grid of 65,535 references to one tile",
       {HeifCodedItem(1), GridOfMany(2, 3), GridOfMany(3, 1)}, Reason::kTooMany},
      {"two grids of 65,535 references to each other", {HeifCodedItem(1), GridOfMany(2, 3), GridOfMany(3, 2)},
       Reason::kLoop},
      {"grid of 65,436 items the file does not list", {HeifCodedItem(1), Grid(2, 64, 64, unlisted)},
       Reason::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HeifRefusal> refusal = Check(MakeHeifWithItems(2, c.items), 2);
    EXPECT_EQ(refusal.has_value(), c.refused.has_value()) << (refusal ? refusal->Describe() : "");
    if (refusal && c.refused) {
      EXPECT_EQ(refusal->reason, *c.refused) << refusal->Describe();
    }
  }
}

// Where "meta" ends: after "ftyp" and "meta", the first two boxes.
std::size_t MetaEnd(const std::string& file) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const std::size_t ftyp = LoadBe32(bytes);
  return ftyp + LoadBe32(bytes + ftyp);
}

// A file cut anywhere is refused, or judged as the whole file is once all
// that the check reads is there; a cut never lets a refused picture by.
TEST(HeifCanvas, EveryCutOfADerivedPictureIsRefusedOrJudgedWhole) {
  struct Case {
    const char* name;
    std::uint32_t picture;
    std::vector<HeifItem> items;
  };
  const Case cases[] = {
      {"identity of a grid of 20000 x 20000", 2,
       {HeifCodedItem(1), Identity(2, 3), Grid(3, 20000, 20000, {1})}},
      {"identity of an identity of a grid of 20000 x 20000 in mdat", 2,
       {HeifCodedItem(1), Identity(2, 4), Identity(4, 3), Grid(3, 20000, 20000, {1}, false)}},
      {"identity of a grid of 64 x 64 in mdat", 2, {HeifCodedItem(1), Identity(2, 3), Grid(3, 64, 64, {1}, false)}},
      {"two identities of each other", 2, {HeifCodedItem(1), Identity(2, 3), Identity(3, 2)}},
      {"grid of 65,535 references to a grid of 65,535 references to one tile", 2,
       {HeifCodedItem(1), GridOfMany(2, 3), GridOfMany(3, 1, 65535)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeHeifWithItems(c.picture, c.items);
    const std::optional<HeifRefusal> whole = Check(file, c.picture);
    const std::size_t metaEnd = MetaEnd(file);
    bool sawDataCut = false;
    for (std::size_t length = 0; length < file.size(); ++length) {
      const std::optional<HeifRefusal> cut = Check(file, c.picture, length);
      if (length < metaEnd) {
        ASSERT_TRUE(cut) << length;
        ASSERT_EQ(cut->reason, Reason::kUnreadable) << length;
        continue;
      }
      if (whole) {
        ASSERT_TRUE(cut) << length;
      }
      if (cut && (!whole || cut->reason != whole->reason)) {
        ASSERT_EQ(cut->reason, Reason::kUnreadable) << length << ": " << cut->Describe();
        sawDataCut = true;
      }
    }
    // A grid's data in "mdat" cut short cannot be read.
    if (c.items.back().type == "grid" && !c.items.back().inIdat) {
      EXPECT_TRUE(sawDataCut);
    }
  }
}

TEST(HeifCanvas, ThePreviewRefusesAPictureMadeFromACanvasBeyondTheLimits) {
  const QSize box(320, 320);
  for (const DerivationCase& c : DerivationCases()) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeHeifWithItems(c.picture, c.items);
    const DecodedPicture picture =
        DecodePreview(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), "heic", box);
    // No item holds a picture's coded bytes: nothing decodes, and a refused
    // one is refused by the check, before libheif decodes.
    EXPECT_TRUE(picture.image.isNull());
    if (!c.libheifReadsIt) {
      EXPECT_EQ(picture.failure, "libheif could not read the file");
      continue;
    }
    const bool byTheCheck = picture.failure.find("the HEIF picture ") == 0;
    EXPECT_EQ(byTheCheck, c.refused.has_value()) << picture.failure;
  }
}

// A PCX header of `width` x `height` pixels of 8 bits in `planes` planes,
// with `bytesPerLine` per plane, then run-length data of grey pixels for at
// most 4 lines.
std::string Pcx(std::uint16_t width, unsigned planes, std::uint16_t bytesPerLine, std::uint16_t height = 4) {
  std::string file(128, '\0');
  auto* header = reinterpret_cast<std::uint8_t*>(file.data());
  header[0] = 0x0A;
  header[1] = 5;
  header[2] = 1;
  header[3] = 8;
  StoreLe16(header + 8, static_cast<std::uint16_t>(width - 1));
  StoreLe16(header + 10, static_cast<std::uint16_t>(height - 1));
  header[65] = static_cast<std::uint8_t>(planes);
  StoreLe16(header + 66, bytesPerLine);
  header[68] = 1;
  for (unsigned line = 0; line < std::min<unsigned>(height, 4) * planes; ++line)
    for (unsigned left = bytesPerLine; left > 0;) {
      const unsigned run = std::min(left, 63u);
      file += static_cast<char>(0xC0 | run);
      file += static_cast<char>(0x80);
      left -= run;
    }
  return file;
}

TEST(PcxHeader, LinesShorterThanTheWidthAreRefusedBeforeFreeImageReadsThem) {
  const QSize box(320, 320);
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;
  };
  const Case cases[] = {
      {"24 bits in three planes", Pcx(100, 3, 100), false},
      {"width 57601 in lines of 48 bytes", Pcx(57601, 3, 48), true},
      {"one byte short of the width", Pcx(100, 1, 99), true},
      {"five planes", Pcx(100, 5, 100), true},
      // 12 MiB of pixels, 12 GiB of lines to decode from a few hundred bytes.
      {"65497 lines of 3 x 65072 bytes for 48 pixels", Pcx(48, 3, 65072, 65497), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPicture picture =
        DecodePreview(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), "pcx", box);
    const bool saysHeader = picture.failure.find("PCX header") != std::string::npos;
    EXPECT_EQ(saysHeader, c.refused) << picture.failure;
    if (!c.refused) {
      EXPECT_FALSE(picture.image.isNull()) << picture.failure;
    }
  }
}

// A PNG cut short inside a chunk after its picture data (here a text chunk
// whose length says 2 GB) shows the picture it holds, without libpng
// skipping the missing gigabytes.
TEST(PngChunks, AChunkRunningPastTheEndCutsThePictureThere) {
  QImage source(64, 48, QImage::Format_RGB32);
  source.fill(qRgb(200, 40, 30));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(source.save(&buffer, "PNG"));
  ASSERT_TRUE(png.endsWith(QByteArray::fromHex("0000000049454e44ae426082")));
  png.chop(12);
  std::string cut = png.toStdString() + test::BigEndianField(2030043173u, 4) + "tEXtComment";
  const DecodedPicture picture =
      DecodePreview(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(), "png", QSize(320, 320));
  ASSERT_FALSE(picture.image.isNull()) << picture.failure;
  EXPECT_EQ(picture.image.size(), QSize(64, 48));
  EXPECT_EQ(picture.image.pixel(10, 10), qRgb(200, 40, 30));
}

}  // namespace
}  // namespace qx::preview
