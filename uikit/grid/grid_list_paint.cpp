// The grid list's painting: the display callbacks, each cell through the row
// and column traits' drawing stages, the focus cell and the empty text.
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "uikit/base/draw_text.h"
#include "uikit/draw/focus_rect.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

namespace {

// The selection as the results view shows it: with the focus, and without.
constexpr Colorref kFocusSelection = Rgb(51, 153, 255);
constexpr Colorref kIdleSelection = Rgb(228, 232, 236);

}  // namespace

// --- Display callbacks

bool CGridListCtrlEx::QueryCellText(int, int, QString&) { return false; }
// False from these queries means no answer: the caller keeps the value it had, except an asked-for
// image, which becomes -1.
bool CGridListCtrlEx::QueryCellImage(int, int, int&) { return false; }
bool CGridListCtrlEx::QueryCellColors(int, int, Colorref&, Colorref&) { return false; }
bool CGridListCtrlEx::QueryCellFont(int, int, QFont&) { return false; }
bool CGridListCtrlEx::QueryRowFont(int, QFont&) { return false; }

// The query works on copies, so colours it changed before returning false do not reach the
// drawing.
bool CGridListCtrlEx::QueryCellColorsForDraw(GridDrawInfo& info) {
  Colorref text = info.textColour, back = info.backColour;
  if (!QueryCellColors(info.row, info.column, text, back)) return false;
  info.textColour = text;
  info.backColour = back;
  return true;
}

bool CGridListCtrlEx::QueryCellFontForDraw(const GridDrawInfo& info, QFont& font) {
  return QueryCellFont(info.row, info.column, font);
}

bool CGridListCtrlEx::QueryRowColors(int, Colorref& text, Colorref& back) {
  text = Rgb(0, 0, 0);
  back = kSkinBackground;
  return true;
}

// These defaults hold no check state: each row reads as unchecked, and setting one just repaints.
// A grid with owner data and check boxes has to keep the states itself.
bool CGridListCtrlEx::GetOwnerDataCheck(int) { return false; }

void CGridListCtrlEx::SetOwnerDataCheck(int, bool) { viewport()->update(); }

// Fills in just what the mask asks for. Without an answer the text stays as the caller passed it,
// while the image is reset to -1.
void CGridListCtrlEx::OnGetCellDisplayInfo(GridDisplayInfo& info) {
  if (info.mask & LVIF_TEXT) {
    QString text;
    if (QueryCellText(info.row, info.column, text)) info.text = std::move(text);
  }
  if (info.mask & LVIF_IMAGE) {
    int image = -1;
    info.image = QueryCellImage(info.row, info.column, image) ? image : -1;
  }
}

void CGridListCtrlEx::OnGetDispInfo(GridDisplayInfo& info) {
  if (info.row < 0 || info.row >= GetItemCount() || info.column < 0 || info.column >= GetColumnCount())
    return;
  // Owner data has no stored check state, so a request for column 0's image is also answered with
  // the state image: 1 unchecked, 2 checked. The added mask bit tells the caller it is there.
  if (IsOwnerData() && checkBoxes_ && info.column == 0 && (info.mask & LVIF_IMAGE)) {
    info.mask |= LVIF_STATE;
    info.stateImage = GetOwnerDataCheck(info.row) ? 2 : 1;
  }
  OnGetCellDisplayInfo(info);
}

void CGridListCtrlEx::CellDisplayInfo(GridDisplayInfo& info) const {
  // The callback is not const, as overrides may change their own data; the cast lets const readers
  // use it.
  const_cast<CGridListCtrlEx*>(this)->OnGetDispInfo(info);
}

// The reverse of OnGetDispInfo's mapping: 1 clears and 2 sets the check, and other values are
// ignored. The state is passed on before the owner and the listeners hear of the change.
void CGridListCtrlEx::OnItemChanged(const GridDisplayInfo& info) {
  if (IsOwnerData() && checkBoxes_ && info.column == 0 && (info.mask & LVIF_STATE)) {
    if (info.stateImage == 1) SetOwnerDataCheck(info.row, false);
    if (info.stateImage == 2) SetOwnerDataCheck(info.row, true);
  }
  if (owner_ != nullptr) owner_->OnItemChanged(*this, info);
  emit itemChanged(info);
}

void CGridListCtrlEx::OnRowCustomDraw(GridDrawInfo& info) {
  if (rowTrait_ != nullptr) rowTrait_->OnCustomDraw(*this, info);
}

void CGridListCtrlEx::OnCellCustomDraw(GridDrawInfo& info) {
  if (IsColumnVisible(info.column)) ColumnTraitAt(info.column)->OnCustomDraw(*this, info);
}
// --- Painting

void CGridListCtrlEx::OnCustomDraw(QPainter& painter, const QRect& rect, int row, int column, bool selected) {
  if (!IsColumnVisible(column)) return;
  GridDrawInfo info;
  info.row = row;
  info.rect = rect;
  info.selected = selected;
  info.focused = row == GetFocusedRow();
  info.textColour = Rgb(0, 0, 0);
  info.backColour = background_;
  info.font = GetBaseFont();
  // The row trait runs first for the row and again for the cell, then the column trait. Each works
  // on the same `info`, so the column trait has the last word on colours and font.
  info.stage = kItemPrePaint;
  OnRowCustomDraw(info);
  info.stage = kSubItemPrePaint;
  info.column = column;
  OnRowCustomDraw(info);
  OnCellCustomDraw(info);

  // A drop target outranks the selection, and the selection outranks the traits' colours.
  Colorref text = info.textColour, back = info.backColour;
  if (row == dropRow_) {
    // The drop target of a drag over the grid.
    text = Rgb(255, 255, 255);
    back = kFocusSelection;
  } else if (info.selected) {
    // An open editor holding the focus counts as the grid's own, so the row keeps its active
    // colour while a cell is edited.
    if (hasFocus() || (cellEditor_ != nullptr && cellEditor_->hasFocus())) {
      text = Rgb(255, 255, 255);
      back = kFocusSelection;
    } else {
      back = kIdleSelection;
    }
  }
  painter.fillRect(rect, ToQColor(back));
  if (column == 0 && checkBoxes_) {
    // State images count from 1, so state 2 draws the entry at index 1; 0 draws no box.
    const int state = IsOwnerData() ? (GetOwnerDataCheck(row) ? 2 : 1) : model_->RowAt(row)->stateImage;
    if (state > 0) {
      // The images are built once and reused, but with stateImages_ set they are fetched again at
      // each draw.
      if (defaultStates_.empty() || stateImages_ != nullptr) defaultStates_ = CheckBoxImages();
      if (static_cast<size_t>(state) <= defaultStates_.size()) {
        const QRect box = GetStateIconRect(row);
        painter.drawPixmap(QPoint(box.left(), rect.top() + (rect.height() - kCheckImageSize) / 2),
                           defaultStates_[static_cast<size_t>(state - 1)]);
      }
    }
  }
  QRect label;
  if (!GetCellRect(row, column, LVIR_LABEL, label)) return;
  // The cell rectangles give the horizontal place; the vertical one follows the rectangle being
  // painted.
  label.moveTop(rect.top());
  QRect icon;
  if (GetCellRect(row, column, LVIR_ICON, icon)) {
    const int image = GetSubItemImage(row, column);
    // An image of -1, or one past the end of the list, draws nothing, but its icon space remains.
    if (smallImages_ != nullptr && image >= 0 && static_cast<size_t>(image) < smallImages_->size())
      painter.drawPixmap(QPoint(icon.left(), rect.top() + (rect.height() - icon.height()) / 2),
                         (*smallImages_)[static_cast<size_t>(image)]);
  }
  const QString cellText = GetItemText(row, column);
  if (cellText.isEmpty()) return;
  const int format = GetColumnFormat(column) & LVCFMT_JUSTIFYMASK;
  const uint32_t align = format == LVCFMT_RIGHT ? DT_RIGHT : format == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
  painter.setFont(info.font);
  painter.setPen(ToQColor(text));
  // The text stays on one line and ends in an ellipsis when it is too long; DT_NOPREFIX keeps an
  // ampersand as a plain character.
  DrawFormattedText(painter, cellText, label.adjusted(kTextInset, 0, -kTextInset, 0),
                    align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// Runs after the cells are painted, because the focus mark may span several of them and would
// otherwise be painted over.
void CGridListCtrlEx::PaintFocus(QPainter& painter) {
  const int row = GetFocusedRow();
  const int shown = model_->ViewRowOf(row);
  // No row has the focus, or the focused one is not in the view, as in a collapsed group.
  if (shown < 0) return;
  GridDrawInfo info;
  info.row = row;
  info.rect = QRect(0, rowViewportPosition(shown), viewport()->width(), rowHeight(shown));
  if (!info.rect.intersects(viewport()->rect())) return;
  info.selected = IsRowSelected(row);
  info.focused = true;
  info.textColour = Rgb(0, 0, 0);
  info.backColour = background_;
  info.font = GetBaseFont();
  info.stage = kItemPrePaint;
  // The pre-paint stage is repeated to collect the row's colours and font, which the post-paint
  // stage and the outline below use. The painter is set just for the latter stage.
  OnRowCustomDraw(info);
  info.stage = kItemPostPaint;
  info.painter = &painter;
  OnRowCustomDraw(info);
  // Without a focus cell the focused row is outlined while the grid has the
  // focus, as the list itself does.
  if (focusColumn_ < 0 && !gridLines_ && hasFocus()) {
    // The outline ends at the rightmost visible column. The maximum is needed because moved
    // columns need not lie in index order: one at 100 with width 50 and a later one at 0 with
    // width 100 give 150.
    int right = 0;
    for (int column = 0; column < GetColumnCount(); ++column)
      if (!isColumnHidden(column))
        right = std::max(right, columnViewportPosition(column) + columnWidth(column));
    DrawFocusRect(painter, QRect(0, info.rect.top(), right, info.rect.height()),
                      info.selected ? kFocusSelection : info.backColour);
  }
}

void CGridListCtrlEx::paintEvent(QPaintEvent* event) {
  // The empty text replaces the whole view, so neither the table nor the focus is painted. The
  // flag records that the text is on screen and must be cleared once rows arrive.
  if (GetItemCount() == 0 && !emptyText_.isEmpty()) {
    emptyTextShown_ = true;
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), ToQColor(background_));
    painter.setFont(GetBaseFont());
    painter.setPen(Qt::black);
    DrawFormattedText(painter, emptyText_, viewport()->rect(),
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX);
    return;
  }
  if (emptyTextShown_ && GetItemCount() > 0) {
    // The text's place may lie outside the rows' update: all of it again.
    emptyTextShown_ = false;
    // The flag is reset before this update, so the extra full repaint is asked for once and does
    // not repeat itself.
    if (!event->rect().contains(viewport()->rect())) viewport()->update();
  }
  QTableView::paintEvent(event);
  // Created after the base class has finished, since a widget can have just one active painter at
  // a time.
  QPainter painter(viewport());
  PaintFocus(painter);
}
}  // namespace qx
