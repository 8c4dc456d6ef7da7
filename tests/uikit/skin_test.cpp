// The skin registry, its images and the drawing helpers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QTextStream>
#include <set>

#include "test_images.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_helpers.h"

namespace qx {
namespace {

// Checks the skin images against the size table on disk, then the premultiplying and drawing
// helpers against pixels worked out by hand. The table tests parse rows and ask the shared
// registry for each id, while the drawing tests paint synthetic images onto a small white canvas
// and probe single pixels. Tests that need a known image under a real id put it there with a
// scoped override, because the registry is shared by the whole process.
struct SkinRow {
  int id;
  QString kind;
  int width;
  int height;
};

// Uses EXPECT, since gtest's ASSERT macros need a void function. A file that doesn't open is
// reported here, and the caller's row count check then stops the test.
std::vector<SkinRow> ReadSizesTable() {
  QFile file(QStringLiteral(QX_SOURCE_DIR "/uikit/assets/sizes.tsv"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  std::vector<SkinRow> rows;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList fields = line.split('\t');
    EXPECT_EQ(fields.size(), 8) << line.toStdString();
    // A row with the wrong column count has already failed the test; only one too short to index
    // is dropped.
    if (fields.size() < 4) continue;
    rows.push_back({fields[0].toInt(), fields[1], fields[2].toInt(), fields[3].toInt()});
  }
  return rows;
}

TEST(SkinTable, EveryRowLoadsAtItsSize) {
  const std::vector<SkinRow> rows = ReadSizesTable();
  ASSERT_GT(rows.size(), 90u);
  std::set<int> ids;
  for (const SkinRow& row : rows) {
    // insert() returns false in `second` for an id already seen.
    EXPECT_TRUE(ids.insert(row.id).second) << "id listed twice: " << row.id;
    const QString expected = QStringLiteral(":/%1/%2.png").arg(row.kind).arg(row.id);
    EXPECT_EQ(SkinRegistry::ResourcePath(row.id), expected);
    QImage image;
    // ASSERT, because the size of an image that didn't load would only add a misleading failure.
    ASSERT_TRUE(LoadPngResourceImage(image, row.id, nullptr, true)) << row.id;
    EXPECT_EQ(image.size(), QSize(row.width, row.height)) << row.id;
  }
}

TEST(SkinTable, SizesTheLayoutsRelyOn) {
  const std::pair<int, QSize> fixed[] = {
      {360, {45, 15}}, {376, {18, 9}},  {436, {14, 14}}, {437, {14, 14}}, {438, {14, 14}}, {416, {16, 16}},
      {417, {16, 16}}, {429, {16, 16}}, {430, {16, 16}}, {368, {17, 17}}, {317, {16, 16}}, {320, {16, 16}},
  };
  for (const auto& [id, size] : fixed) EXPECT_EQ(SkinRegistry::Shared().Png(id).size(), size) << id;
}

TEST(SkinTable, ThreeSliceMiddlesAreOpaqueAndExpandMaskIsMagenta) {
  for (int id : {400, 401, 423, 424}) {
    // Formats without alpha convert to 255 throughout, so they pass as opaque.
    const QImage middle = SkinRegistry::Shared().Source(id).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < middle.height(); ++y)
      for (int x = 0; x < middle.width(); ++x) ASSERT_EQ(qAlpha(middle.pixel(x, y)), 255) << id;
  }
  for (int bitmap : {345, 360, 376, 390})
    EXPECT_FALSE(SkinRegistry::Shared().Source(bitmap).hasAlphaChannel()) << bitmap;
  const QImage expand = SkinRegistry::Shared().Source(376);
  EXPECT_EQ(test::PixelColour(expand, 8, 8), Rgb(255, 0, 255));  // the gap between the two buttons
}

TEST(Premultiply, MatchesTheFormulaForEveryColourAndAlpha) {
  // Column is the colour and row is the alpha, so one image covers all 65536 pairs. Green runs
  // opposite to red, which exposes swapped channels.
  QImage image(256, 256, QImage::Format_ARGB32);
  for (int alpha = 0; alpha < 256; ++alpha)
    for (int c = 0; c < 256; ++c) image.setPixel(c, alpha, qRgba(c, 255 - c, c, alpha));
  const QImage result = PremultiplyImage(image);
  ASSERT_EQ(result.format(), QImage::Format_ARGB32_Premultiplied);
  for (int alpha = 0; alpha < 256; ++alpha) {
    // Reads the stored words, because QImage::pixel() would undo the premultiplication and hide
    // rounding errors.
    const auto* row = reinterpret_cast<const uint32_t*>(result.constScanLine(alpha));
    for (int c = 0; c < 256; ++c) {
      // Adding 127 rounds to nearest: c = 100 at alpha 128 gives 12927 / 255 = 50, and its green,
      // 155, gives 19967 / 255 = 78.
      const uint32_t expect = alpha == 255 ? uint32_t(c) : uint32_t((c * alpha + 127) / 255);
      const uint32_t expectOther =
          alpha == 255 ? uint32_t(255 - c) : uint32_t(((255 - c) * alpha + 127) / 255);
      ASSERT_EQ((row[c] >> 16) & 0xFF, expect) << c << " alpha " << alpha;
      ASSERT_EQ((row[c] >> 8) & 0xFF, expectOther) << c << " alpha " << alpha;
      ASSERT_EQ(row[c] >> 24, uint32_t(alpha));
    }
  }
}

TEST(LoadPngResourceImage, FailsForAnUnknownId) {
  // Starts as a valid image, so the null check below proves that a failed load clears it.
  QImage image = test::SolidImage(3, 3, Qt::red);
  EXPECT_FALSE(LoadPngResourceImage(image, 31999, nullptr, true));
  EXPECT_TRUE(image.isNull());
  EXPECT_TRUE(SkinRegistry::Shared().Png(31999).isNull());
}

TEST(LoadPngResourceImage, OverridesServeTestsAndGoAway) {
  const QImage before = SkinRegistry::Shared().Png(437);
  {
    // The override lasts until the closing brace. White at alpha 128 must come back with red 128,
    // not 255, which shows that Png() premultiplies overrides too.
    ScopedSkinImage fake(437, test::SolidImage(5, 7, QColor(255, 255, 255, 128)));
    const QImage& image = SkinRegistry::Shared().Png(437);
    EXPECT_EQ(image.size(), QSize(5, 7));
    EXPECT_EQ((reinterpret_cast<const uint32_t*>(image.constScanLine(0))[0] >> 16) & 0xFF, 128u);
  }
  EXPECT_EQ(SkinRegistry::Shared().Png(437).size(), before.size());
}

TEST(DrawHelpers, ThreeSlicePlacesCapsAndStretchesTheMiddle) {
  const QImage left = test::SolidImage(3, 4, Qt::red);
  const QImage right = test::SolidImage(2, 4, Qt::blue);
  const QImage middle = test::SolidImage(1, 4, Qt::green);
  QImage canvas = test::SolidImage(20, 6, Qt::white, QImage::Format_RGB32);
  QPainter painter(&canvas);
  // 18 is the exclusive right edge, not a width: the left cap takes columns 2 to 4, the middle 5
  // to 15 and the right cap 16 and 17, on rows 1 to 4.
  DrawThreeSliceImage(left, right, 2, 1, 18, middle, painter);
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 1, 2), Rgb(255, 255, 255));
  EXPECT_EQ(test::PixelColour(canvas, 2, 1), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(canvas, 4, 4), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(canvas, 5, 2), Rgb(0, 255, 0));
  EXPECT_EQ(test::PixelColour(canvas, 15, 2), Rgb(0, 255, 0));
  EXPECT_EQ(test::PixelColour(canvas, 16, 2), Rgb(0, 0, 255));
  EXPECT_EQ(test::PixelColour(canvas, 17, 2), Rgb(0, 0, 255));
  EXPECT_EQ(test::PixelColour(canvas, 18, 2), Rgb(255, 255, 255));
  EXPECT_EQ(test::PixelColour(canvas, 10, 5), Rgb(255, 255, 255));
}

TEST(DrawHelpers, TiledBitmapFollowsItsOrigin) {
  // A 4-pixel tile: red then three blue columns.
  QImage tile = test::SolidImage(4, 2, Qt::blue);
  // Both rows are alike, so only the horizontal origin affects the result.
  for (int y = 0; y < 2; ++y) tile.setPixelColor(0, y, Qt::red);
  ScopedSkinImage fake(345, tile);
  QImage canvas = test::SolidImage(20, 4, Qt::white, QImage::Format_RGB32);
  QPainter painter(&canvas);
  // The rectangle covers columns 2 to 13 and rows 1 and 2. Its first column shows tile column 1,
  // which is blue.
  DrawTiledBitmap(345, painter, 2, 1, 14, 3, 1, 0);
  painter.end();
  // Tiles start at 2 - 1 = 1, so red columns at 5, 9, 13; nothing outside the rectangle.
  for (int x = 0; x < 20; ++x) {
    const Colorref expected = x < 2 || x >= 14   ? Rgb(255, 255, 255)
                              : (x - 1) % 4 == 0 ? Rgb(255, 0, 0)
                                                 : Rgb(0, 0, 255);
    EXPECT_EQ(test::PixelColour(canvas, x, 1), expected) << x;
  }
  EXPECT_EQ(test::PixelColour(canvas, 5, 0), Rgb(255, 255, 255));
  EXPECT_EQ(test::PixelColour(canvas, 5, 3), Rgb(255, 255, 255));
}

TEST(DrawHelpers, CenteredTextSitsInTheMiddle) {
  QImage canvas = test::SolidImage(200, 100, Qt::white, QImage::Format_RGB32);
  QPainter painter(&canvas);
  painter.setPen(Qt::black);
  DrawCenteredText(painter, QStringLiteral("centred"), QRect(0, 0, 200, 100));
  painter.end();
  // Starting values lie outside the canvas, so the first dark pixel replaces them, and top stays
  // -1 if nothing was drawn.
  int top = -1, bottom = -1, left = 200, right = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (qGray(canvas.pixel(x, y)) < 128) {
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(top, 0);
  // The vertical tolerance is wider because the ink of a word needn't be centred within its line's
  // height.
  EXPECT_NEAR((top + bottom) / 2.0, 50, 8);
  EXPECT_NEAR((left + right) / 2.0, 100, 4);
}

TEST(PumpPendingMessage, RunsPostedWorkOnTheGuiThread) {
  bool ran = false;
  // Queued explicitly: a direct call on this thread would set the flag before the pump had done
  // anything.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
  PumpPendingMessage();
  EXPECT_TRUE(ran);
}

TEST(EnableDebugPrivilege, SaysNothingWasEnabled) {
  // No such privilege exists here; claiming it was enabled would be false.
  EXPECT_FALSE(EnableDebugPrivilege());
}

}  // namespace
}  // namespace qx
