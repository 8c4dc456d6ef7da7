// Tables: the grid, widths and heights by span, stretching and alignment,
// frames and backgrounds, nesting, and what hostile spans and sizes get.
#include <gtest/gtest.h>

#include "html_test_support.h"

namespace qx {
namespace {

using test::HtmlCanvas;
using test::MeasureAndPaint;
using test::MeasureHtml;
using test::PaintHtml;

// Drives the HTML drawer with small tables and compares what its passes leave behind with numbers
// worked out by hand. The layout tests read the records in TableLayouts(), so a measure pass has
// to come first; the paint tests mostly draw into an image and read single pixels back. A measured
// size is one pixel larger than the table's box, which the paint tests take off again.
// ColumnWidths() counts tables in the order they open and throws for one that was not recorded.
std::vector<int> ColumnWidths(const CPPHtmlDrawer& drawer, size_t table = 0) {
  return drawer.TableLayouts().at(table).columnWidths;
}

TEST(HtmlTableLayout, SpanningCellSharesItsShortfall) {
  const struct {
    int spanning;
    std::vector<int> widths;
  } cases[] = {
      {90, {40, 60}},   // fits: nothing changes
      {120, {50, 70}},  // 20 short: 10 to each
      {121, {50, 71}},  // the remainder to the last column
  };
  for (const auto& c : cases) {
    CPPHtmlDrawer drawer;
    MeasureHtml(drawer, QStringLiteral("<table cellpadding=0><tr><td colspan=2 width=%1></td></tr>"
                                       "<tr><td width=40></td><td width=60></td></tr></table>")
                            .arg(c.spanning));
    EXPECT_EQ(ColumnWidths(drawer), c.widths) << c.spanning;
  }
}

TEST(HtmlTableLayout, PaddingOfASpanningCellWidensItsColumns) {
  CPPHtmlDrawer drawer;
  // Content 105 fits the two columns (55 + 55), its padding does not.
  MeasureHtml(drawer, QStringLiteral("<table cellpadding=5><tr><td colspan=2 width=105></td></tr>"
                                     "<tr><td width=45></td><td width=45></td></tr></table>"));
  // Padding counts on both sides of a cell: the columns want 45 + 10 = 55 each, the spanning cell
  // 105 + 10 = 115. Of the 5 missing, 2 go to each column and the odd pixel to the last.
  EXPECT_EQ(ColumnWidths(drawer), (std::vector<int>{57, 58}));
}

TEST(HtmlTableLayout, RowSpanRemainderGoesToTheFirstRow) {
  CPPHtmlDrawer drawer;
  MeasureHtml(drawer,
              QStringLiteral("<table cellpadding=0><tr><td rowspan=2 height=41></td><td height=10></td></tr>"
                             "<tr><td height=20></td></tr></table>"));
  // The rows want 10 and 20, the spanning cell 41. Of the 11 missing, each row gets 5 and the
  // first the odd pixel, the reverse of the columns, where the last one takes the remainder.
  EXPECT_EQ(drawer.TableLayouts()[0].rowHeights, (std::vector<int>{16, 25}));
}

TEST(HtmlTableLayout, RowSpanPushesTheNextRowsCellRight) {
  CPPHtmlDrawer drawer;
  MeasureHtml(drawer,
              QStringLiteral("<table cellpadding=0><tr><td rowspan=2 width=10></td><td width=20></td></tr>"
                             "<tr><td width=30></td></tr></table>"));
  const TableLayout& layout = drawer.TableLayouts()[0];
  ASSERT_EQ(layout.grid.size(), 2u);
  // A colSpan of -1 marks a slot covered by a cell that starts elsewhere, here the rowspan=2 cell
  // above. The second row's only cell therefore lands in column 1, which takes the larger of 20
  // and 30.
  EXPECT_EQ(layout.grid[1][0].colSpan, -1);
  EXPECT_EQ(layout.grid[1][1].fullWidth, 30);
  EXPECT_EQ(layout.columnWidths, (std::vector<int>{10, 30}));
}

// A 2 by 2 span has to mark its three other slots as covered. With both slots of row 1 taken, the
// width=9 cell falls into the third column and widens it from 7 to 9.
TEST(HtmlTableLayout, ColumnAndRowSpanCoverTheirWholeRectangle) {
  CPPHtmlDrawer drawer;
  MeasureHtml(
      drawer,
      QStringLiteral("<table cellpadding=0><tr><td colspan=2 rowspan=2 width=50></td><td width=7></td></tr>"
                     "<tr><td width=9></td></tr></table>"));
  const TableLayout& layout = drawer.TableLayouts()[0];
  ASSERT_EQ(layout.columnWidths.size(), 3u);
  EXPECT_EQ(layout.grid[1][0].colSpan, -1);
  EXPECT_EQ(layout.grid[1][1].colSpan, -1);  // the fault marked only the first column
  EXPECT_EQ(layout.grid[1][2].fullWidth, 9);
  EXPECT_EQ(layout.columnWidths[2], 9);
}

// Oversized and negative spans and unclosed cells must all come out as spans that fit. In a table
// of two rows, for example, a cell that starts in row 1 can keep a rowSpan of 1 at most.
TEST(HtmlTableLayout, HostileSpansStayInsideTheGrid) {
  const QString cases[] = {
      "<table><tr><td colspan=100000 rowspan=100000></td></tr><tr><td></td><td></td></tr></table>",
      "<table><tr><td rowspan=2></td><td></td></tr><tr><td></td><td></td><td></td></tr></table>",
      "<table><tr><td colspan=-5 rowspan=0x7fffffff>x</td></tr></table>",
      "<table><tr><td colspan=3><td><td></tr><tr><td rowspan=9 colspan=9></td></tr></table>",
  };
  for (const QString& text : cases) {
    CPPHtmlDrawer drawer;
    HtmlCanvas canvas(300, 300);
    MeasureAndPaint(drawer, canvas, text, QRect(0, 0, 300, 300));
    for (const TableLayout& layout : drawer.TableLayouts()) {
      for (size_t r = 0; r < layout.grid.size(); ++r) {
        for (size_t c = 0; c < layout.grid[r].size(); ++c) {
          const TableCell& cell = layout.grid[r][c];
          // Covered slots have no extent of their own to check.
          if (cell.colSpan <= 0) continue;
          EXPECT_LE(c + cell.colSpan, layout.columnWidths.size()) << text.toStdString();
          EXPECT_LE(r + cell.rowSpan, layout.rowHeights.size()) << text.toStdString();
        }
      }
    }
  }
}

// Two limits with different outcomes: a table asking for too many slots, here 101 rows of 1000,
// keeps an entry that is marked skipped and has an empty grid, while tables nested too deep get no
// entry at all.
TEST(HtmlTableLayout, TooManyCellsAndDeepNestingAreSkipped) {
  CPPHtmlDrawer wide;
  MeasureHtml(wide, QStringLiteral("<table>") +
                        QStringLiteral("<tr><td colspan=1000></td></tr>").repeated(101) +
                        QStringLiteral("</table>"));
  ASSERT_EQ(wide.TableLayouts().size(), 1u);
  EXPECT_TRUE(wide.TableLayouts()[0].skipped);
  EXPECT_TRUE(wide.TableLayouts()[0].grid.empty());

  CPPHtmlDrawer deep;
  // Has to stay above kMaxTableDepth, or the limit is never reached.
  const int depth = 40;
  QString text;
  for (int i = 0; i < depth; ++i) text += QStringLiteral("<table><tr><td>");
  text += QStringLiteral("core");
  for (int i = 0; i < depth; ++i) text += QStringLiteral("</td></tr></table>");
  HtmlCanvas canvas;
  MeasureAndPaint(deep, canvas, text);
  EXPECT_EQ(deep.TableLayouts().size(), static_cast<size_t>(CPPHtmlDrawer::kMaxTableDepth));
}

TEST(HtmlTableLayout, NestedTableFollowsTheOuterOne) {
  CPPHtmlDrawer drawer;
  MeasureHtml(drawer, QStringLiteral("<table cellpadding=3><tr><td>"
                                     "<table cellpadding=0><tr><td width=70 height=20></td></tr></table>"
                                     "</td><td width=5></td></tr></table>"));
  ASSERT_EQ(drawer.TableLayouts().size(), 2u);
  // The braces make a vector with the one element 70; parentheses would make seventy zeros.
  EXPECT_EQ(drawer.TableLayouts()[1].columnWidths, std::vector<int>{70});
  // The inner table's box plus the outer cell's padding on both sides.
  EXPECT_EQ(drawer.TableLayouts()[0].columnWidths[0], 70 + 2 * 3);
  EXPECT_EQ(drawer.TableLayouts()[0].grid.size(), 1u);
}

TEST(HtmlTablePaint, FixedColumnsStretchAndAlign) {
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas(300, 60);
  // The first column keeps 40 plus 2 of padding per side. The one without a width grows from 4 to
  // 255, so that 44 + 255 and the gap of 1 fill the rectangle's 300.
  MeasureAndPaint(drawer, canvas, QStringLiteral("<table><tr><td width=40></td><td></td></tr></table>"),
                  QRect(0, 0, 300, 60));
  // Box before: 0 spacing, one gap, 44 + 4; the free column takes the rest.
  EXPECT_EQ(ColumnWidths(drawer), (std::vector<int>{44, 4 + 300 - 49}));

  CPPHtmlDrawer centred;
  HtmlCanvas frame(300, 60);
  const QSize size = MeasureAndPaint(
      centred, frame,
      QStringLiteral(
          "<table align=center border=1 bordercolor=#ff0000><tr><td width=40 height=10></td></tr></table>"),
      QRect(0, 0, 300, 60));
  const int boxWidth = size.width() - 1;
  // The free space is halved: a box 46 wide would start at 127 and end at pixel 172. The white
  // pixel at left - 1 pins the edge exactly.
  const int left = (300 - boxWidth) / 2;
  EXPECT_EQ(test::PixelColour(frame.image, left, 5), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(frame.image, left + boxWidth - 1, 5), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(frame.image, left - 1, 5), Rgb(255, 255, 255));
}

TEST(HtmlTablePaint, RaisedFrameLightAndDarkEdges) {
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas(100, 60);
  const QSize size =
      MeasureAndPaint(drawer, canvas,
                      QStringLiteral("<table border=1 bordercolorlight=#ff0000 bordercolordark=#0000ff>"
                                     "<tr><td width=40 height=20 bgcolor=#00ff00></td></tr></table>"));
  // The size is one more than the box and pixels count from 0, so the frame's last column and row
  // are at size - 2.
  const int right = size.width() - 2, bottom = size.height() - 2;
  EXPECT_EQ(test::PixelColour(canvas.image, 0, bottom / 2), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(canvas.image, right / 2, 0), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(canvas.image, right, bottom / 2), Rgb(0, 0, 255));
  EXPECT_EQ(test::PixelColour(canvas.image, right / 2, bottom), Rgb(0, 0, 255));
  EXPECT_EQ(test::PixelColour(canvas.image, right / 2, bottom / 2), Rgb(0, 255, 0));  // the cell's background
}

TEST(HtmlTablePaint, DoubleBorderIsThreePixelsPerSide) {
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas(100, 60);
  const QSize size = MeasureAndPaint(
      drawer, canvas,
      QStringLiteral("<table border=5 borderstyle=double bordercolor=#ff0000 cellpadding=0>"
                     "<tr><td width=40 height=20 bgcolor=#00ff00 borderstyle=none></td></tr></table>"));
  // The double style takes a line, a gap and a line on each side, 3 pixels whatever border=5 says.
  EXPECT_EQ(size.width() - 1, 40 + 6);
  const int y = 10;
  EXPECT_EQ(test::PixelColour(canvas.image, 0, y), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(canvas.image, 1, y), Rgb(255, 255, 255));
  EXPECT_EQ(test::PixelColour(canvas.image, 2, y), Rgb(255, 0, 0));
  EXPECT_EQ(test::PixelColour(canvas.image, 3, y), Rgb(0, 255, 0));
}

TEST(HtmlTablePaint, PaintingMoreThanWasMeasuredStops) {
  CPPHtmlDrawer drawer;
  const QSize measured = MeasureHtml(drawer, QStringLiteral("short"));
  ASSERT_GT(measured.height(), 1);
  // Another text painted without a layout pass of its own: the one line the
  // layout pass recorded is painted, and the pass stops there (no second or
  // third line, no table the layout never saw).
  drawer.SetText(QStringLiteral("a<br>b<br>c<table border=1><tr><td>x</td></tr></table>"));
  HtmlCanvas canvas;
  PaintHtml(drawer, canvas);
  // The two rectangles split the canvas without overlap. For a measured height of 17, the line
  // owns rows 0 to 15, and rows 16 to 299 have to stay white.
  const QRect firstLine(0, 0, canvas.image.width(), measured.height() - 1);
  const QRect below(0, measured.height() - 1, canvas.image.width(), canvas.image.height() - measured.height() + 1);
  EXPECT_FALSE(test::InkBounds(canvas.image, firstLine).isEmpty()) << "the recorded line was not painted";
  EXPECT_TRUE(test::InkBounds(canvas.image, below).isEmpty()) << "painted below the lines measured";
}

}  // namespace
}  // namespace qx
