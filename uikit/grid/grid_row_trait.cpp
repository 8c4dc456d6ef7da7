/*
 * Colours the rows of a grid list and frames its focus cell, driven by the drawing stage in the
 * info record. The row's pre-paint sets colours and font, each cell's pre-paint sets the colours
 * again and may drop the selection, and the row's post-paint draws the focus rectangle. Results
 * travel back in that record, except the rectangle, which goes straight to its painter.
 */
#include "uikit/grid/grid_row_trait.h"

#include <QPainter>

#include "uikit/draw/focus_rect.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

namespace {
constexpr int kBorder = 1;  // the system's border width
}

void CGridRowTrait::OnCustomDraw(CGridListCtrlEx&, GridDrawInfo&) {}

// Rows 1, 3, 5 try the alternate colour first and fall back to the plain one when it is unset
// (negative); on false, `colour` is left untouched.
bool CGridRowTraitText::QueryRowTextColor(CGridListCtrlEx&, int row, Colorref& colour) {
  if (altTextColour_ >= 0 && (row % 2) == 1) {
    colour = static_cast<Colorref>(altTextColour_);
    return true;
  }
  if (textColour_ >= 0) {
    colour = static_cast<Colorref>(textColour_);
    return true;
  }
  return false;
}

bool CGridRowTraitText::QueryRowBackColor(CGridListCtrlEx&, int row, Colorref& colour) {
  if (altBackColour_ >= 0 && (row % 2) == 1) {
    colour = static_cast<Colorref>(altBackColour_);
    return true;
  }
  if (backColour_ >= 0) {
    colour = static_cast<Colorref>(backColour_);
    return true;
  }
  return false;
}

void CGridRowTraitText::ApplyRowColours(CGridListCtrlEx& grid, GridDrawInfo& info) {
  Colorref colour = 0;
  if (QueryRowTextColor(grid, info.row, colour)) info.textColour = colour;
  if (QueryRowBackColor(grid, info.row, colour)) info.backColour = colour;
  // The grid gets copies, so whatever it writes counts only when it answers true.
  Colorref text = info.textColour, back = info.backColour;
  if (grid.QueryRowColors(info.row, text, back)) {
    info.textColour = text;
    info.backColour = back;
  }
}

void CGridRowTraitText::OnCustomDraw(CGridListCtrlEx& grid, GridDrawInfo& info) {
  switch (info.stage) {
    case kItemPrePaint: {
      ApplyRowColours(grid, info);
      QFont font;
      info.font = grid.QueryRowFont(info.row, font) ? font : grid.GetBaseFont();
      break;
    }
    case kSubItemPrePaint:
      // The focus cell of a selected row shows the cell, not the selection.
      if (focusCellUnselected_ && info.selected && info.focused && info.column == grid.GetFocusCell())
        info.selected = false;
      ApplyRowColours(grid, info);
      break;
    case kItemPostPaint: {
      if (!info.focused || info.rect.isEmpty() || info.painter == nullptr) break;
      QRect focus;
      // With a left edge of 10, column 0 as first visible column gives 12, a first visible column
      // other than 0 stays at 10, and the rest give 9.
      if (grid.GetFocusCell() >= 0) {
        if (!grid.GetCellRect(info.row, grid.GetFocusCell(), LVIR_BOUNDS, focus)) break;
        if (grid.GetFocusCell() == 0 && grid.GetFirstVisibleColumn() == 0) {
          focus.setLeft(focus.left() + 2 * kBorder);
        } else if (grid.GetFocusCell() != grid.GetFirstVisibleColumn()) {
          focus.setLeft(focus.left() - kBorder);
        }
        if (grid.HasGridLines()) focus.setBottom(focus.bottom() - kBorder);
      } else if (grid.HasGridLines()) {
        focus = info.rect;
        focus.setBottom(focus.bottom() - kBorder);
      } else {
        break;
      }
      DrawFocusRect(*info.painter, focus, info.backColour);
      break;
    }
  }
}

}  // namespace qx
