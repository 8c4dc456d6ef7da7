// Tables in the drawer's text: finding their tags, counting the grid, the
// layout pass's column widths and row heights, and the painting pass's box,
// backgrounds, frames and cells.
//
// Spans are cut where they would reach outside the grid or over a position
// another cell holds, so every cell covers its own rectangle of the grid and
// nothing outside it is read or written; the marking then costs at most one
// visit per grid position.
#include <QBrush>
#include <algorithm>
#include <climits>
#include <tuple>

#include "uikit/base/skin_registry.h"
#include "uikit/html/html_drawer.h"
#include "uikit/html/html_loader.h"
#include "uikit/html/html_markup.h"

namespace qx {
namespace {

using html::ClampExtent;

// All tables of one pass together; a text full of small tables with wide
// spans would otherwise allocate grids far beyond its own size.
constexpr int64_t kMaxCellsPerPass = 1000000;
// DrawTable limits the spacing to this, since it is added once more than there are columns or
// rows.
constexpr int kMaxCellSpacing = 10000;

// The text of the opening tag at `at` (after its "<", up to its ">" or `end`).
QStringView OpeningTag(QStringView text, qsizetype at, qsizetype end, html::ForwardSearch& closeSearch) {
  qsizetype close = closeSearch.From(at + 1);
  // A tag with no ">" before the end is taken to run up to the end.
  if (close < 0 || close > end) close = end;
  return text.mid(at + 1, std::max<qsizetype>(0, close - at - 1));
}

QString TagAttributes(QStringView tag) {
  QString name, attributes;
  html::SplitTag(tag, &name, &attributes);
  return attributes;
}

// Added in 64 bits, because many widths near kMaxExtent could overflow an int. A range reaching
// past the vector counts what is there.
int64_t Sum(const std::vector<int>& values, size_t first, size_t count) {
  int64_t sum = 0;
  for (size_t i = first; i < first + count && i < values.size(); ++i) sum += values[i];
  return sum;
}

// Spreads what a spanning cell lacks over its columns or rows: the share to
// each, the remainder to the last (columns) or first (rows) one.
void Distribute(std::vector<int>& sizes, size_t first, size_t span, int64_t needed, bool remainderToLast) {
  const int64_t have = Sum(sizes, first, span);
  // Sizes never shrink here: a cell that already has enough room changes nothing.
  if (have >= needed || span == 0) return;
  const int64_t shortfall = needed - have;
  // Sizes 10 and 20 with 45 needed lack 15: each gets 7, and the odd 1 goes to one end, giving 17
  // and 28 for columns or 18 and 27 for rows.
  const int64_t share = shortfall / static_cast<int64_t>(span);
  // Indexes without a bounds check, so the span must lie inside sizes. DrawTableRow cuts the spans
  // to the grid before they get here.
  for (size_t i = first; i < first + span; ++i)
    sizes[i] = ClampExtent(int64_t{sizes[i]} + share, CPPHtmlDrawer::kMaxExtent);
  const size_t remainderAt = remainderToLast ? first + span - 1 : first;
  sizes[remainderAt] =
      ClampExtent(sizes[remainderAt] + shortfall % static_cast<int64_t>(span), CPPHtmlDrawer::kMaxExtent);
}

}  // namespace

// The position of the closing tag that brings the nesting of `name` back to
// 0 from `pos`; with `skipTables`, a table that starts first is skipped whole.
qsizetype CPPHtmlDrawer::FindMatchingClose(QStringView text, qsizetype pos, QStringView name,
                                           bool skipTables) {
  // Usually pos is at the opening tag itself, which then counts as depth 1. For "<tr>a</tr>" the
  // opening at 0 raises the depth, and the closing tag at 5 lowers it to 0 and is returned.
  html::TagSearch opens(text, name);
  html::TagSearch closes(text, QString(QStringLiteral("/") + name.toString()));
  html::TagSearch tables(text, u"table");
  const qsizetype n = text.size();
  int64_t depth = 0;
  qsizetype at = pos;
  while (at < n) {
    const qsizetype close = closes.From(at);
    // Without a closing tag the element runs to the end of the text.
    if (close >= n) return n;
    const qsizetype open = opens.From(at);
    if (skipTables) {
      const qsizetype table = tables.From(at);
      if (table < close && table < open) {
        // The result is the position of the closing tag's "<", so adding 1 moves past it. If the
        // inner table isn't closed, this passes n and ends the loop.
        at = FindTableEnd(text, table) + 1;
        continue;
      }
    }
    if (open < close) {
      ++depth;
      at = open + 1;
      continue;
    }
    if (--depth <= 0) return close;
    at = close + 1;
  }
  return n;
}

// Inner tables are covered by the depth count for "table" itself, so nothing is skipped.
qsizetype CPPHtmlDrawer::FindTableEnd(QStringView text, qsizetype pos) {
  return FindMatchingClose(text, pos, u"table", false);
}

// Inner tables are skipped whole, so their rows can't end this one. Outside them, a second "<tr>"
// before the "</tr>" counts as nested.
qsizetype CPPHtmlDrawer::FindRowEnd(QStringView text, qsizetype pos) {
  return FindMatchingClose(text, pos, u"tr", true);
}

// Cells are not counted by depth: the first "</td>" outside an inner table ends the cell. Without
// one, the cell takes the rest of the text.
qsizetype CPPHtmlDrawer::FindCellEnd(QStringView text, qsizetype pos) {
  html::TagSearch closes(text, u"/td");
  html::TagSearch tables(text, u"table");
  const qsizetype n = text.size();
  qsizetype at = pos;
  while (at < n) {
    const qsizetype close = closes.From(at);
    const qsizetype table = tables.From(at);
    if (table < close) {
      at = FindTableEnd(text, table) + 1;
      continue;
    }
    return close;
  }
  return n;
}

// Counts rows, and as columns the largest sum of column spans in one row. Rowspans are not
// counted, so cells pushed right by a span from above may find no column left; DrawTableRow passes
// over those. The table text begins with its own opening tag.
QSize CPPHtmlDrawer::CountTableGrid(QStringView table, bool* tooLarge) {
  html::TagSearch rowsSearch(table, u"tr");
  const qsizetype n = table.size();
  int64_t rows = 0, columns = 0;
  qsizetype at = 0;
  while (at < n) {
    const qsizetype rowStart = rowsSearch.From(at);
    if (rowStart >= n) break;
    const qsizetype rowEnd = FindRowEnd(table, rowStart);
    ++rows;
    const QStringView row = table.mid(rowStart, rowEnd - rowStart);
    html::TagSearch cells(row, u"td");
    html::ForwardSearch closeSearch(row, u">");
    // Each cell counts 1 plus what its colspan adds: a colspan of 2 followed by a plain cell makes
    // 3.
    int64_t spans = 0;
    qsizetype cellAt = 0;
    while (cellAt < row.size()) {
      const qsizetype cellStart = cells.From(cellAt);
      if (cellStart >= row.size()) break;
      const qsizetype cellEnd = FindCellEnd(row, cellStart);
      for (const html::Attribute& attribute :
           html::ReadAttributes(TagAttributes(OpeningTag(row, cellStart, cellEnd, closeSearch))))
        if (attribute.name == u"colspan")
          spans += std::clamp(ParseLength(attribute.value, 1, false), 1, kMaxSpan) - 1;
      ++spans;
      // Moves on by at least one character, so the loop ends even if a cell's end were no further
      // than its start.
      cellAt = std::max(cellEnd, cellStart + 1);
    }
    columns = std::max(columns, spans);
    // Steps over "</tr>", five characters. DrawTable walks the rows with the same step, which
    // keeps its row numbers in line with the grid counted here.
    at = std::min(n, rowEnd + 5);
  }
  *tooLarge = rows * columns > kMaxTableCells;
  return QSize(static_cast<int>(std::min<int64_t>(columns, INT32_MAX)),
               static_cast<int>(std::min<int64_t>(rows, INT32_MAX)));
}

// Serves the table, row and cell tags, and changes the current style, so that rows inherit from
// the table and cells from the row. The span pointers may be null, as they are for tables and
// rows; the spans are then read and dropped.
void CPPHtmlDrawer::ApplyTableAttributes(const QString& attributes, bool tableOnly, int* colSpan,
                                         int* rowSpan) {
  DrawerStyle& style = style_;
  for (const html::Attribute& attribute : html::ReadAttributes(attributes)) {
    const QString& name = attribute.name;
    const QString& value = attribute.value;
    if (tableOnly && name == u"cellpadding") {
      style.cellPadding = ParseLength(value, style.cellPadding, false);
    } else if (tableOnly && name == u"cellspacing") {
      style.cellSpacing = ParseLength(value, style.cellSpacing, false);
    } else if (tableOnly && name == u"background") {
      style.backgroundImage = value;
    } else if (name == u"rowspan" || name == u"colspan") {
      const int span = std::clamp(ParseLength(value, 1, false), 1, kMaxSpan);
      int* target = name == u"rowspan" ? rowSpan : colSpan;
      if (target != nullptr) *target = span;
    } else if (name == u"border") {
      style.borderWidth = ParseLength(value, style.borderWidth, false);
      if (style.borderWidth == 0) {
        style.borderStyle = kFrameNone;
      } else if (style.borderStyle == kFrameNone) {
        style.borderStyle = kFrameSolid;
      }
    } else if (name == u"borderstyle") {
      style.borderStyle = html::BorderStyleKeyword(value, style.borderStyle);
      if (style.borderStyle != kFrameNone && style.borderWidth == 0) style.borderWidth = 1;
    } else if (name == u"bordercolor") {
      style.borderLightColour = style.borderDarkColour = ParseColour(value, style.borderLightColour);
    } else if (name == u"bordercolorlight") {
      style.borderLightColour = ParseColour(value, style.borderLightColour);
    } else if (name == u"bordercolordark") {
      style.borderDarkColour = ParseColour(value, style.borderDarkColour);
    } else if (name == u"bgcolor") {
      style.backgroundColour = ParseColour(value, style.backgroundColour);
      // A background colour alone is enough for a solid fill, as a negative effect means none is
      // drawn. An effect chosen before, such as a gradient, is kept.
      if (style.backgroundEffect < 0) style.backgroundEffect = kEffectSolid;
    } else if (name == u"bgmidcolor") {
      style.backgroundMiddleColour = ParseColour(value, style.backgroundMiddleColour);
    } else if (name == u"bgendcolor") {
      style.backgroundEndColour = ParseColour(value, style.backgroundEndColour);
    } else if (name == u"bgeffect") {
      style.backgroundEffect = BackgroundEffectKeyword(value, style.backgroundEffect);
    } else if (name == u"align") {
      style.horizontalAlign = html::HorizontalAlignKeyword(value, style.horizontalAlign);
    } else if (name == u"valign") {
      style.verticalAlign = html::VerticalAlignKeyword(value, style.verticalAlign);
    } else if (name == u"width") {
      style.boxWidth = ParseLength(value, style.boxWidth, false);
    } else if (name == u"height") {
      style.boxHeight = ParseLength(value, style.boxHeight, false);
    }
  }
  // Leaves style and width in agreement: either both describe a frame or both are cleared.
  // DrawTable and DrawTableCell calculate their insets from this.
  if (style.borderStyle == kFrameNone || style.borderWidth == 0) {
    style.borderStyle = kFrameNone;
    style.borderWidth = 0;
  } else if (style.borderStyle != kFrameSolid || !tableOnly) {
    // A border wider than 1 is kept just for a solid frame on the table itself: "border=5" gives 5
    // on a table but 1 on a cell.
    style.borderWidth = 1;
  }
}

// The position of a name in the list is the effect's number, so the order must not change. Other
// values are read as a number.
int CPPHtmlDrawer::BackgroundEffectKeyword(QStringView value, int current) const {
  static constexpr const char* kNames[] = {
      "solid",     "hgradient", "vgradient", "hcgradient", "vcgradient", "3hgradient", "3vgradient", "noise",
      "diagshade", "hshade",    "vshade",    "hbump",      "vbump",      "softbump",   "hardbump",   "metal"};
  if (value.isEmpty()) return current;
  if (html::Is(value, "transparent")) return kEffectTransparent;
  for (int i = 0; i < 16; ++i)
    if (html::Is(value, kNames[i])) return i;
  return ParseLength(value, current, false);
}

// Returns the depth before the push, to be given to PopNamedStyle. It bypasses the depth limit of
// ApplyTag, so there is a saved style at that depth in any case. The caller selects the font after
// applying its attributes.
size_t CPPHtmlDrawer::PushNamedStyle(const QString& name) {
  const size_t depth = styleStack_.size();
  style_.styleName = name;
  PushOrPopStyle(false);
  ApplyStyleName(name, style_);
  return depth;
}

void CPPHtmlDrawer::PopNamedStyle(size_t depth) {
  // What an unclosed tag inside pushed on top goes with it.
  if (depth < styleStack_.size()) {
    // The entry at depth is the style saved by the matching PushNamedStyle, so it is restored
    // directly, without popping one by one.
    style_ = std::move(styleStack_[depth]);
    styleStack_.resize(depth);
  }
  SelectStyleFont();
}

// Runs once per pass for a table. The measuring pass builds a TableLayout and returns the natural
// size; the painting pass reads that layout, fits it to rect and draws. Layouts are found by the
// order in which tables are met, so both passes must see the same text.
QSize CPPHtmlDrawer::DrawTable(QStringView table, const Box& rect) {
  // Counted before anything can return, so a skipped table uses up its number in both passes.
  ++tableIndex_;
  const size_t index = static_cast<size_t>(tableIndex_);
  if (MeasureOnly) {
    bool tooLarge = false;
    const QSize grid = CountTableGrid(table, &tooLarge);
    const int64_t cells = int64_t{grid.width()} * grid.height();
    TableLayout fresh;
    // A table beyond either limit is marked as skipped and takes no space. Its contents are not
    // visited in either pass, so the numbering of later tables stays the same.
    if (tooLarge || cellsThisPass_ + cells > kMaxCellsPerPass) {
      fresh.skipped = true;
    } else {
      cellsThisPass_ += cells;
      fresh.grid.assign(static_cast<size_t>(grid.height()),
                        std::vector<TableCell>(static_cast<size_t>(grid.width())));
      fresh.columnWidths.assign(static_cast<size_t>(grid.width()), 0);
      fresh.fixedColumns.assign(static_cast<size_t>(grid.width()), 0);
      fresh.rowHeights.assign(static_cast<size_t>(grid.height()), 0);
    }
    if (tableLayouts_.size() <= index) tableLayouts_.resize(index + 1);
    tableLayouts_[index] = std::move(fresh);
  } else if (index >= tableLayouts_.size()) {
    passStopped_ = true;  // a table the layout pass never saw
    return QSize(0, 0);
  }
  // Nested tables append to the list while this one is drawn: work on it
  // outside the list and put it back at the end.
  TableLayout layout = std::move(tableLayouts_[index]);
  if (layout.skipped) {
    // Put back even when skipped, because the move has emptied the list's entry.
    tableLayouts_[index] = std::move(layout);
    return QSize(0, 0);
  }
  const size_t columns = layout.columnWidths.size();
  const size_t rows = layout.rowHeights.size();

  const size_t savedDepth = PushNamedStyle(QStringLiteral("table"));
  html::ForwardSearch closeSearch(table, u">");
  ApplyTableAttributes(TagAttributes(OpeningTag(table, 0, table.size(), closeSearch)), true, nullptr,
                       nullptr);
  SelectStyleFont();
  const int64_t spacing = std::clamp(style_.cellSpacing, 0, kMaxCellSpacing);
  // Both sides together: a double frame takes 3 pixels on each, the others their border width.
  const int64_t frame = style_.borderStyle == kFrameDouble ? 6 : 2 * int64_t{style_.borderWidth};
  // Spacing on both sides of every column, one pixel between neighbours, the sizes and the frame.
  // Three columns of 50 with spacing 2 and border 1 make 8 + 2 + 150 + 2 = 162.
  auto extent = [&](const std::vector<int>& sizes) {
    const int64_t count = static_cast<int64_t>(sizes.size());
    return std::max<int64_t>(0, spacing * (count + 1) + (count - 1) + Sum(sizes, 0, sizes.size()) + frame);
  };

  QSize size(0, 0);
  Box inner{};
  std::vector<int64_t> columnStarts, rowStarts;
  if (!MeasureOnly) {
    int64_t boxWidth = extent(layout.columnWidths);
    const int64_t boxHeight = extent(layout.rowHeights);
    // A table narrower than the room given is widened through the columns that have no fixed
    // width.
    if (boxWidth < rect.Width()) {
      int64_t difference = rect.Width() - boxWidth;
      int64_t freeColumns = std::count(layout.fixedColumns.begin(), layout.fixedColumns.end(), 0);
      for (size_t c = 0; c < columns && freeColumns > 0; ++c) {
        if (layout.fixedColumns[c]) continue;
        // Dividing what is left by the columns still to come uses up the difference exactly: 10
        // pixels over three columns go out as 3, 3 and 4.
        const int64_t share = difference / freeColumns;
        layout.columnWidths[c] = ClampExtent(layout.columnWidths[c] + share, kMaxExtent);
        difference -= share;
        boxWidth += share;
        --freeColumns;
      }
    }
    int64_t left = rect.left;
    // Still narrower when there was no free column to widen. Then the alignment places it; a table
    // that is too wide starts at the left edge.
    if (boxWidth < rect.Width()) {
      if (style_.horizontalAlign == 1) left += (rect.Width() - boxWidth) / 2;
      if (style_.horizontalAlign == 2) left = rect.right - boxWidth;
    }
    const Box box{ClampExtent(left, kMaxExtent), rect.top, ClampExtent(left + boxWidth, kMaxExtent),
                  ClampExtent(int64_t{rect.top} + boxHeight, kMaxExtent)};
    size = QSize(box.Width(), box.Height());
    const bool canPaint = TargetDC != nullptr && TargetDC->isActive();
    // A fill effect takes precedence over a background image.
    if (canPaint && style_.backgroundEffect >= 0) {
      drawManager_.FillBackground(
          *TargetDC, style_.backgroundEffect, QRect(box.left, box.top, box.Width(), box.Height()),
          style_.backgroundColour, style_.backgroundMiddleColour, style_.backgroundEndColour, 5);
    } else if (canPaint && !style_.backgroundImage.isEmpty()) {
      DrawBackgroundImage(box, style_.backgroundImage);
    }
    if (canPaint && style_.borderWidth > 0)
      drawManager_.PaintFrame(*TargetDC, box.left, box.top, box.right - 1, box.bottom - 1,
                              style_.borderLightColour, style_.borderDarkColour, style_.borderStyle,
                              style_.borderWidth);
    // Half of the frame counted in extent above; the two must agree, or the cells would not fit
    // the box.
    const int inset = style_.borderStyle == kFrameDouble ? 3 : style_.borderWidth;
    inner = Box{box.left + inset, box.top + inset, box.right - inset, box.bottom - inset};
    // Where each column and row starts: spacing, then width and the one-pixel
    // gap of each column before.
    columnStarts.resize(columns);
    int64_t x = int64_t{inner.left} + spacing;
    for (size_t c = 0; c < columns; ++c) {
      columnStarts[c] = x;
      // With the inner edge at 10, spacing 2 and widths of 50 and 30, the columns start at 12 and
      // 65.
      x += layout.columnWidths[c] + spacing + 1;
    }
    rowStarts.resize(rows);
    int64_t y = int64_t{inner.top} + spacing;
    for (size_t r = 0; r < rows; ++r) {
      rowStarts[r] = y;
      y += layout.rowHeights[r] + spacing + 1;
    }
  }

  if (columns > 0 && rows > 0) {
    html::TagSearch rowsSearch(table, u"tr");
    qsizetype at = 0;
    for (size_t r = 0; r < rows && !passStopped_; ++r) {
      const qsizetype rowStart = rowsSearch.From(at);
      if (rowStart >= table.size()) break;
      const qsizetype rowEnd = FindRowEnd(table, rowStart);
      // While measuring, the start positions are still empty; DrawTableRow reads them just when
      // painting.
      DrawTableRow(table.mid(rowStart, rowEnd - rowStart), layout, r, columnStarts, rowStarts);
      at = std::min(table.size(), rowEnd + 5);
    }
  }

  if (MeasureOnly) {
    std::vector<std::tuple<int, size_t, size_t>> spanning;  // span, row, column
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < columns; ++c)
        if (layout.grid[r][c].colSpan > 0) spanning.emplace_back(layout.grid[r][c].colSpan, r, c);
    // By span, and row by row, column by column within one span.
    std::stable_sort(spanning.begin(), spanning.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    // Narrow spans go first, so that wide cells add just what the columns still lack. If two
    // columns already have 40 and 20, a cell across both that needs 100 adds 40.
    for (const auto& [span, r, c] : spanning) {
      const TableCell& cell = layout.grid[r][c];
      // A cell with a set width fixes all the columns it spans, which keeps the painting pass from
      // widening them.
      if (cell.fixed)
        for (size_t k = c; k < c + static_cast<size_t>(span) && k < columns; ++k) layout.fixedColumns[k] = 1;
      Distribute(layout.columnWidths, c, static_cast<size_t>(span), cell.fullWidth, true);
    }
    spanning.clear();
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < columns; ++c)
        if (layout.grid[r][c].rowSpan > 0) spanning.emplace_back(layout.grid[r][c].rowSpan, r, c);
    std::stable_sort(spanning.begin(), spanning.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (const auto& [span, r, c] : spanning)
      Distribute(layout.rowHeights, r, static_cast<size_t>(std::max(1, span)), layout.grid[r][c].fullHeight,
                 false);
    size = QSize(ClampExtent(extent(layout.columnWidths), kMaxExtent),
                 ClampExtent(extent(layout.rowHeights), kMaxExtent));
  }

  // The painting pass stores its widened columns here too, so a further painting starts from those
  // widths.
  tableLayouts_[index] = std::move(layout);
  PopNamedStyle(savedDepth);
  return size;
}

// Fills or reads one grid row. The column counter follows grid positions, not cells, because
// positions held by a rowspan from above have to be passed over.
void CPPHtmlDrawer::DrawTableRow(QStringView row, TableLayout& layout, size_t rowIndex,
                                 const std::vector<int64_t>& columnStarts,
                                 const std::vector<int64_t>& rowStarts) {
  const size_t savedDepth = PushNamedStyle(QStringLiteral("tr"));
  html::ForwardSearch closeSearch(row, u">");
  ApplyTableAttributes(TagAttributes(OpeningTag(row, 0, row.size(), closeSearch)), false, nullptr, nullptr);
  SelectStyleFont();
  const size_t columns = layout.columnWidths.size();
  const size_t rows = layout.rowHeights.size();
  std::vector<TableCell>& cells = layout.grid[rowIndex];
  html::TagSearch cellSearch(row, u"td");
  size_t column = 0;
  qsizetype at = 0;
  while (at < row.size() && !passStopped_) {
    const qsizetype cellStart = cellSearch.From(at);
    if (cellStart >= row.size()) break;
    const qsizetype cellEnd = FindCellEnd(row, cellStart);
    // Set before the checks below, so that the continue for a cell without a column still moves
    // forward.
    at = std::max(cellEnd, cellStart + 1);
    while (column < columns && cells[column].colSpan == -1) ++column;
    if (column >= columns) continue;  // pushed past the last column by spans from above
    // The reference stays valid while the cell draws inner tables, because DrawTable works on a
    // layout outside tableLayouts_.
    TableCell& cell = cells[column];
    Box cellRect{};
    if (!MeasureOnly) {
      const size_t lastColumn =
          std::min(columns, column + static_cast<size_t>(std::max(1, cell.colSpan))) - 1;
      const size_t lastRow = std::min(rows, rowIndex + static_cast<size_t>(std::max(1, cell.rowSpan))) - 1;
      // Runs from the start of the first column to the end of the last, including the spacing
      // between. Columns of 50 and 30 starting at 12 and 65 give a spanning cell from 12 to 95.
      cellRect =
          Box{ClampExtent(columnStarts[column], kMaxExtent), ClampExtent(rowStarts[rowIndex], kMaxExtent),
              ClampExtent(columnStarts[lastColumn] + layout.columnWidths[lastColumn], kMaxExtent),
              ClampExtent(rowStarts[lastRow] + layout.rowHeights[lastRow], kMaxExtent)};
    }
    // When measuring, this stores the spans as written in the tag; they are cut to the free area
    // just below.
    DrawTableCell(row.mid(cellStart, cellEnd - cellStart), cellRect, cell);
    if (MeasureOnly) {
      // The cell's rectangle, cut at the grid's edges and at positions that
      // spans from above or the left already hold; every other position in
      // it is covered.
      size_t spanColumns = 1;
      // The width is settled first, and a further row is then added just when it is free across
      // that whole width, so the area stays a rectangle.
      while (spanColumns < static_cast<size_t>(cell.colSpan) && column + spanColumns < columns &&
             cells[column + spanColumns].colSpan == 0)
        ++spanColumns;
      size_t spanRows = 1;
      auto rowFree = [&](size_t r) {
        for (size_t c = column; c < column + spanColumns; ++c)
          if (layout.grid[r][c].colSpan != 0) return false;
        return true;
      };
      while (spanRows < static_cast<size_t>(cell.rowSpan) && rowIndex + spanRows < rows &&
             rowFree(rowIndex + spanRows))
        ++spanRows;
      cell.colSpan = static_cast<int>(spanColumns);
      cell.rowSpan = static_cast<int>(spanRows);
      // Marks the covered positions with -1, the cell's own excepted. A 2 by 2 cell at row 0,
      // column 0 marks three, and the next row then starts at column 2. The marks stay in the
      // layout and guide the painting pass in the same way.
      for (size_t r = rowIndex; r < rowIndex + spanRows; ++r)
        for (size_t c = column; c < column + spanColumns; ++c)
          if (r != rowIndex || c != column) layout.grid[r][c].colSpan = layout.grid[r][c].rowSpan = -1;
    }
    column += static_cast<size_t>(std::max(1, cell.colSpan));
  }
  PopNamedStyle(savedDepth);
}

// Measuring stores the cell's spans and sizes; painting uses them to draw the background, the
// frame and the contents. Both passes apply the same style and attributes first, so that the text
// flows alike.
void CPPHtmlDrawer::DrawTableCell(QStringView cellText, const Box& rect, TableCell& cell) {
  if (MeasureOnly) cell.contentWidth = cell.contentHeight = 0;
  const size_t savedDepth = PushNamedStyle(QStringLiteral("td"));
  // Width and height are not inherited: a width set on the table or row would otherwise count as
  // the width of every cell in it.
  style_.boxWidth = style_.boxHeight = 0;
  html::ForwardSearch closeSearch(cellText, u">");
  const QStringView tag = OpeningTag(cellText, 0, cellText.size(), closeSearch);
  int colSpan = 1, rowSpan = 1;
  ApplyTableAttributes(TagAttributes(tag), false, &colSpan, &rowSpan);
  SelectStyleFont();
  if (MeasureOnly) {
    cell.colSpan = colSpan;
    cell.rowSpan = rowSpan;
    // A given width is a minimum, and wider contents raise it below.
    cell.contentWidth = std::max(0, style_.boxWidth);
    cell.contentHeight = 0;
    cell.fixed = style_.boxWidth >= 1 ? 1 : 0;
  }
  Box content{rect.left, rect.top, rect.left, rect.top};
  if (!MeasureOnly) {
    const bool canPaint = TargetDC != nullptr && TargetDC->isActive();
    if (canPaint && style_.backgroundEffect >= 0)
      drawManager_.FillBackground(
          *TargetDC, style_.backgroundEffect, QRect(rect.left, rect.top, rect.Width(), rect.Height()),
          style_.backgroundColour, style_.backgroundMiddleColour, style_.backgroundEndColour, 5);
    // A sunken frame: the dark colour on the top and left.
    if (canPaint)
      drawManager_.PaintFrame(*TargetDC, rect.left, rect.top, rect.right - 1, rect.bottom - 1,
                              style_.borderDarkColour, style_.borderLightColour, style_.borderStyle, 1);
    // One side's share of the frame that is added to fullWidth and fullHeight when measuring.
    const int inset = ClampExtent(int64_t{style_.cellPadding} + style_.borderWidth, kMaxExtent);
    content = Box{rect.left + inset, rect.top + inset, rect.right - inset, rect.bottom - inset};
    // Uses the content height from the measuring pass to find the free space: 1 centres the
    // contents and 2 puts them at the bottom.
    if (style_.verticalAlign == 1) content.top += (content.Height() - cell.contentHeight) / 2;
    if (style_.verticalAlign == 2) content.top = content.bottom - cell.contentHeight;
  }
  // Skips the tag and its two brackets: for "<td>x" the tag text has 2 characters and the body
  // starts at 4. The minimum covers a tag without its ">".
  const qsizetype bodyStart = std::min(cellText.size(), tag.size() + 2);
  const QSize flow = DrawFlow(cellText.mid(bodyStart), content);
  if (MeasureOnly) {
    cell.contentWidth = std::max(cell.contentWidth, flow.width());
    cell.contentHeight = ClampExtent(int64_t{cell.contentHeight} + flow.height(), kMaxExtent);
    const int64_t frame = 2 * int64_t{style_.borderWidth} + 2 * int64_t{style_.cellPadding};
    // The given width applies to the contents, with padding and border added: a width of 100 with
    // padding 3 and border 1 makes 108.
    cell.fullWidth = ClampExtent(std::max(cell.contentWidth, style_.boxWidth) + frame, kMaxExtent);
    cell.fullHeight = ClampExtent(std::max(cell.contentHeight, style_.boxHeight) + frame, kMaxExtent);
  }
  PopNamedStyle(savedDepth);
}

// The background is written as a kind, a colon and a value, with the value either in quotes or
// ending at a semicolon. "idres:12" takes picture 12 from the shared skin registry, and "file:"
// loads one by name. Other kinds draw nothing.
void CPPHtmlDrawer::DrawBackgroundImage(const Box& box, const QString& background) {
  if (background.size() <= 5 || TargetDC == nullptr || !TargetDC->isActive()) return;
  qsizetype pos = 0;
  while (pos < background.size() && background[pos] != u' ' && background[pos] != u':') ++pos;
  const QString kind = background.left(pos);
  while (pos < background.size() && background[pos] != u':') ++pos;
  ++pos;
  QString value;
  if (pos < background.size() && background[pos] == u'"') {
    const qsizetype end = background.indexOf(u'"', pos + 1);
    // Without a closing quote the value runs to the end of the text.
    value = background.mid(pos + 1, (end < 0 ? background.size() : end) - pos - 1);
  } else if (pos < background.size()) {
    const qsizetype end = background.indexOf(u';', pos);
    value = background.mid(pos, (end < 0 ? background.size() : end) - pos);
  }
  QImage picture;
  if (kind == u"idres") {
    picture = SkinRegistry::Shared().Source(ParseLength(value, 0, false));
  } else if (kind == u"file") {
    picture = LoadHtmlPictureFile(value);
  }
  if (picture.isNull() || box.Width() <= 0 || box.Height() <= 0) return;
  // Tiled from the box's top-left corner, each copy cut at the box's edges.
  TargetDC->save();
  // The tiles would otherwise be aligned to the painter's origin and not to the box. The
  // surrounding save and restore keep this from affecting later drawing.
  TargetDC->setBrushOrigin(box.left, box.top);
  TargetDC->fillRect(QRect(box.left, box.top, box.Width(), box.Height()), QBrush(picture));
  TargetDC->restore();
}

}  // namespace qx
