// Headers that would send a decoding library beyond its limits or its
// buffers, refused in process before the library sees them: the canvas of a
// derived HEIF picture, read from the item's own data before libheif
// allocates it (files laid out box by box, with the canvas and the reported
// size set apart as a damaged file has them), and a PCX whose lines are
// shorter than its width.
#include "app/preview/decoder/heif_canvas.h"
#include "app/preview/decoder/preview_decode.h"

#include "tests/app/heif_sample.h"
#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <string>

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
