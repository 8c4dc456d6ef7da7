// The skinned header: separators, titles and background, no sort arrows.
#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <set>

#include "test_images.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/skin_header.h"

namespace qx {
namespace {

// Lays out a header of three 100-pixel sections in a 400 by 30 widget, so that each test can grab
// a fresh one and compare exact colours at fixed points.
class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date")});
    header.setModel(&model);
    QFont crisp = CreateUiFont(QStringLiteral("Segoe WP N"), 11);
    // Antialiased glyph edges would blend text and background into extra shades and break the
    // exact colour checks.
    crisp.setStyleStrategy(QFont::NoAntialias);
    header.setFont(crisp);
    // A stretched last section would run to x = 399 and leave no bare background from 300 on.
    header.setStretchLastSection(false);
    for (int i = 0; i < 3; ++i) header.resizeSection(i, 100);
    header.resize(400, 30);
    header.show();
  }
  // Declared before the header, so it is destroyed after it; the header does not own its model.
  QStandardItemModel model{0, 3};
  CSkinHeaderCtrl header;
};

TEST_F(HeaderTest, SeparatorsTitlesAndBackground) {
  const QImage image = test::Grab(header);
  const int h = image.height();
  ASSERT_EQ(h, 30);
  // The separator is a section's last column: 0 + 100 - 1 = 99. At height 30 it covers y = 5 to
  // 24, with background at 4 and 25.
  for (int right : {99, 199, 299}) {
    for (int y = 5; y < h - 5; ++y)
      EXPECT_EQ(test::PixelColour(image, right, y), Rgb(144, 143, 140)) << right << "," << y;
    EXPECT_EQ(test::PixelColour(image, right, 4), Rgb(253, 252, 250));
    EXPECT_EQ(test::PixelColour(image, right, h - 5), Rgb(253, 252, 250));
  }
  for (int left : {0, 100, 200}) {
    EXPECT_TRUE(test::ContainsColour(image, QRect(left + 10, 2, 80, h - 4), Rgb(108, 108, 108))) << left;
    EXPECT_FALSE(test::ContainsColour(image, QRect(left, 0, 10, h), Rgb(108, 108, 108))) << left;
  }
  // Past the last section: the background alone.
  for (int x = 300; x < 400; ++x)
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(test::PixelColour(image, x, y), Rgb(253, 252, 250)) << x << "," << y;
}

TEST_F(HeaderTest, SortIndicatorIsNotDrawn) {
  const QImage before = test::Grab(header);
  header.setSortIndicatorShown(true);
  header.setSortIndicator(0, Qt::AscendingOrder);
  const QImage after = test::Grab(header);
  EXPECT_EQ(before, after);
  // Comparing the two grabs cannot reveal a stray shade present in both; the exact set of colours
  // does.
  std::set<Colorref> colours;
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x) colours.insert(test::PixelColour(after, x, y));
  EXPECT_EQ(colours, (std::set<Colorref>{Rgb(253, 252, 250), Rgb(144, 143, 140), Rgb(108, 108, 108)}));
}

}  // namespace
}  // namespace qx
