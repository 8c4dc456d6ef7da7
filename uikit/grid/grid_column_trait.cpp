/*
 * Decides how a column's cells are coloured, compared and edited, each trait class refining the
 * one before. On a click, OnClickEditStart says whether and when to edit, IsCellReadOnly can
 * forbid it, and CreateEditorAt either makes an editor or changes the cell's image or check marks
 * and returns null. Sorting enters through CompareItems, which falls back on CompareText. Changes
 * to images reach the data as end-edit notifications through the grid, not by direct writes. The
 * traits keep settings only and read cell contents from the grid on each call.
 */
#include "uikit/grid/grid_column_trait.h"

#include <QHeaderView>
#include <QPainter>
#include <limits>

#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/grid/grid_editor_text.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

// The system's border and edge widths, fixed as in the classic metrics.
constexpr int kBorder = 1;
constexpr int kEdge = 2;

bool IsValidCell(CGridListCtrlEx& grid, int row, int column) {
  return row >= 0 && row < grid.GetItemCount() && column >= 0 && column < grid.GetColumnCount();
}

}  // namespace

// --- CGridColumnTrait

void CGridColumnTrait::OnColumnInserted(CGridListCtrlEx&, int) {}

void CGridColumnTrait::OnCustomDraw(CGridListCtrlEx&, GridDrawInfo&) {}

int CGridColumnTrait::OnClickEditStart(CGridListCtrlEx&, int, int, QPoint, bool) { return 0; }

// The base trait ignores the point; the image trait uses it to tell the label, the icon and the
// check box apart.
QWidget* CGridColumnTrait::CreateEditorAt(CGridListCtrlEx& grid, int row, int column, QPoint) {
  return CreateEditor(grid, row, column);
}

QWidget* CGridColumnTrait::CreateEditor(CGridListCtrlEx&, int, int) { return nullptr; }

void CGridColumnTrait::OnEditEnd() {}

int CGridColumnTrait::CompareText(const QString&, const QString&, bool) const { return 0; }

// The direction is passed on, not applied here, so a CompareText override must do the reversing
// itself.
int CGridColumnTrait::CompareItems(const GridSortItem& left, const GridSortItem& right,
                                   bool ascending) const {
  return CompareText(left.text, right.text, ascending);
}

bool CGridColumnTrait::IsCellReadOnly(CGridListCtrlEx&, int, int, QPoint) { return !state_.editable; }

// --- CGridColumnTraitText

void CGridColumnTraitText::OnCustomDraw(CGridListCtrlEx& grid, GridDrawInfo& info) {
  if (info.stage != kSubItemPrePaint) return;
  Colorref colour = 0;
  // Order sets priority. The trait's colours go in first, so the grid's query that follows sees
  // them and can replace them. For fonts it is the reverse: the trait is asked last and wins over
  // the grid.
  if (QueryTextColor(grid, info, colour)) info.textColour = colour;
  if (QueryBackColor(grid, info, colour)) info.backColour = colour;
  grid.QueryCellColorsForDraw(info);
  QFont font;
  if (grid.QueryCellFontForDraw(info, font)) info.font = font;
  if (QueryTraitFont(grid, info, font)) info.font = font;
  // The next cell starts from the row's colours again: the grid builds each
  // cell's state afresh, so nothing needs putting back.
}

bool CGridColumnTraitText::QueryTraitFont(CGridListCtrlEx&, const GridDrawInfo&, QFont&) { return false; }

bool CGridColumnTraitText::QueryTextColor(CGridListCtrlEx&, const GridDrawInfo&, Colorref& colour) {
  // Any negative value means that no colour was set, which leaves 0 usable as a colour; returning
  // false keeps the row's colour.
  if (textColour_ < 0) return false;
  colour = static_cast<Colorref>(textColour_);
  return true;
}

bool CGridColumnTraitText::QueryBackColor(CGridListCtrlEx&, const GridDrawInfo&, Colorref& colour) {
  if (backColour_ < 0) return false;
  colour = static_cast<Colorref>(backColour_);
  return true;
}

// Parsing stops at the first character that is not a digit: " -12px" gives -12 and "abc" gives 0.
int64_t CGridColumnTraitText::LeadingNumber(const QString& text) {
  qsizetype at = 0;
  const qsizetype size = text.size();
  auto isSpace = [](QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
  };
  while (at < size && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < size && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  // Accumulated negatively, so that the lowest value needs no special case.
  int64_t value = 0;
  bool saturated = false;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; at < size && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    const int digit = text[at].unicode() - u'0';
    if (saturated) continue;
    // Tests whether value * 10 - digit would pass the minimum before computing it. Division
    // truncates towards zero, which makes the bound exact: at value -922337203685477580 the digit
    // 8 still fits and gives the minimum itself, while 9 saturates.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // The minimum has no positive counterpart in 64 bits, so "9223372036854775808" becomes the
  // maximum instead of overflowing on negation.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

// Compares by UTF-16 code unit after folding A-Z, without regard to locale. When one text begins
// with the other, the shorter comes first: "ab" before "ABC".
int CGridColumnTraitText::CompareFolded(const QString& left, const QString& right) {
  const qsizetype common = std::min(left.size(), right.size());
  for (qsizetype i = 0; i < common; ++i) {
    char16_t a = left[i].unicode(), b = right[i].unicode();
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return a < b ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

int CGridColumnTraitText::CompareText(const QString& left, const QString& right, bool ascending) const {
  int order = 0;
  if (numericSort_) {
    // A three-way answer: the difference of two 64-bit numbers overflows.
    const int64_t a = LeadingNumber(left), b = LeadingNumber(right);
    order = a < b ? -1 : a > b ? 1 : 0;
  } else {
    order = CompareFolded(left, right);
  }
  // Equal texts stay 0 in both directions.
  return ascending ? order : -order;
}

int CGridColumnTraitText::GetCellTextHeight(CGridListCtrlEx& grid) {
  // The sample mixes letters with descenders and Cyrillic capitals, so the height does not depend
  // on the text of a particular cell.
  return MeasureFormattedText(grid.GetBaseFont(), QStringLiteral("yjp\u041D\u0411"), QRect(),
                              DT_CALCRECT | DT_SINGLELINE)
      .height();
}

QRect CGridColumnTraitText::GetCellEditRect(CGridListCtrlEx& grid, int row, int column) {
  QRect rect;
  // A failed lookup leaves an empty rectangle, which the steps below still raise to the height of
  // a text line.
  if (!grid.GetCellRect(row, column, LVIR_LABEL, rect)) rect = QRect();
  if (grid.HasGridLines()) rect.setBottom(rect.bottom() - kBorder);
  const bool showsImage = grid.GetImageList() != nullptr && grid.GetSubItemImage(row, column) != -1;
  if (showsImage) {
    rect.setLeft(rect.left() + kBorder);
  } else if (column != grid.GetFirstVisibleColumn()) {
    rect.setLeft(rect.left() - kBorder);
  }
  const int textHeight = GetCellTextHeight(grid) + 2 * kEdge;
  // The rectangle grows downwards from its top. With a text height of 13 the minimum is 13 + 2 * 2
  // = 17, so a label 15 high is extended by 2 and may overlap the next row.
  if (rect.height() < textHeight) rect.setHeight(textHeight);
  return rect;
}

// --- CGridColumnTraitImage

const CGridColumnTraitImage::ImageEntry* CGridColumnTraitImage::EntryOf(int image) const {
  // When an image was added twice, the first entry wins.
  for (const ImageEntry& entry : images_)
    if (entry.image == image) return &entry;
  return nullptr;
}

bool CGridColumnTraitImage::AddImageIndex(int image, const QString& text, bool editable) {
  images_.push_back(ImageEntry{image, text, editable});
  return true;
}

int CGridColumnTraitImage::OnClickEditStart(CGridListCtrlEx& grid, int row, int column, QPoint point,
                                            bool doubleClick) {
  int answer = 0;
  // Without singleClickEdit, the click must land on the cell that already has the focus. A double
  // click does not start an edit by this rule.
  if (IsValidCell(grid, row, column) && !doubleClick &&
      (singleClickEdit || (row == grid.GetFocusedRow() && column == grid.GetFocusCell())))
    answer = 1;
  if (!toggleSelection) return answer;
  QRect icon, label;
  const bool hasIcon = grid.GetCellRect(row, column, LVIR_ICON, icon);
  const bool hasLabel = grid.GetCellRect(row, column, LVIR_LABEL, label);
  // A point in the first column outside both icon and label is taken as the check box. The answer
  // must be 1: the grid has to process the click first, as CreateEditorAt then copies the row's
  // new check state to the selection.
  if (column == 0 && grid.HasCheckBoxes() && !(hasIcon && icon.contains(point)) &&
      !(hasLabel && label.contains(point)))
    return 1;  // on the check box
  // An image click edits at once, without the click's own selection change.
  if (images_.size() > 1 && hasIcon && icon.contains(point)) return 2;
  return answer;
}

QWidget* CGridColumnTraitImage::CreateEditorAt(CGridListCtrlEx& grid, int row, int column, QPoint point) {
  // Without a point, as for an edit not started by the mouse, the text editor is the choice.
  if (point == QPoint(-1, -1)) return CreateEditor(grid, row, column);
  QRect label, icon;
  if (grid.GetCellRect(row, column, LVIR_LABEL, label) && label.contains(point))
    return CreateEditor(grid, row, column);
  if (grid.GetCellRect(row, column, LVIR_ICON, icon) && icon.contains(point))
    return FlipImage(grid, row, column);
  // What remains in the first column is the check box area, matching the test in OnClickEditStart.
  if (column == 0 && toggleSelection && grid.HasCheckBoxes()) {
    ApplyCheckToSelection(grid, row, column);
    return nullptr;
  }
  return nullptr;
}

// The text is locked when the cell's current image has an entry that is not editable. With entries
// 3 (editable) and 4 (not), a cell showing 4 is read-only for a click on its label but not for one
// on its icon.
bool CGridColumnTraitImage::IsCellReadOnly(CGridListCtrlEx& grid, int row, int column, QPoint point) {
  if (!GetColumnState().editable) return true;
  if (images_.empty()) return false;
  bool imageRead = false;
  int cellImage = -1;
  for (const ImageEntry& entry : images_) {
    if (entry.editable) continue;
    // The click test and the image lookup run once, at the first non-editable entry; if all
    // entries are editable, the grid is not asked at all.
    if (!imageRead) {
      if (point != QPoint(-1, -1)) {
        QRect label;
        // A click on the image is never blocked.
        if (!grid.GetCellRect(row, column, LVIR_LABEL, label) || !label.contains(point)) return false;
      }
      cellImage = grid.GetSubItemImage(row, column);
      if (cellImage == -1) return false;
      imageRead = true;
    }
    if (entry.image == cellImage) return true;
  }
  return false;
}

int CGridColumnTraitImage::GetNextImage(CGridListCtrlEx& grid, int row, int column) {
  if (images_.size() < 2) return -1;
  const int current = grid.GetSubItemImage(row, column);
  // The table wraps round: with images 5, 6, 7 a cell showing 7 goes to 5. An image not in the
  // table gives -1, and FlipImage then leaves the cell alone.
  for (size_t i = 0; i < images_.size(); ++i)
    if (images_[i].image == current) return images_[(i + 1) % images_.size()].image;
  return -1;
}

// All affected rows receive the clicked cell's next image, not each its own, so a mixed selection
// ends up uniform.
QWidget* CGridColumnTraitImage::FlipImage(CGridListCtrlEx& grid, int row, int column) {
  if (images_.size() < 2) {
    if (editOnImageClick) return CreateEditor(grid, row, column);
    return nullptr;
  }
  const int current = grid.GetSubItemImage(row, column);
  const int next = GetNextImage(grid, row, column);
  if (next == -1) return nullptr;
  const ImageEntry* oldEntry = EntryOf(current);
  const ImageEntry* newEntry = EntryOf(next);
  const QString oldText = oldEntry != nullptr ? oldEntry->text : QString();
  const QString newText = newEntry != nullptr ? newEntry->text : QString();
  auto notify = [&](int target) {
    GridDisplayInfo info;
    info.row = target;
    info.column = column;
    info.mask = LVIF_IMAGE;
    info.image = next;
    // The text is sent only when the two entries' texts differ; otherwise the mask tells the
    // receiver that just the image changes.
    if (newText != oldText) {
      info.mask |= LVIF_TEXT;
      info.text = newText;
    }
    grid.SendEndLabelEdit(info);
  };
  // The selection is read before any row changes (a handler may change it).
  const bool clickedSelected = grid.IsRowSelected(row);
  // The other rows follow only if the clicked row is itself selected; a click outside the
  // selection changes one row.
  const std::vector<int> selected =
      toggleSelection && clickedSelected ? grid.GetSelectedRows() : std::vector<int>();
  notify(row);
  for (const int other : selected) {
    // Rows already showing the target image get no notification. With images 0 and 1 and a clicked
    // 0, selected rows at 1 are skipped.
    if (other == row || grid.GetSubItemImage(other, column) == next) continue;
    notify(other);
  }
  return nullptr;
}

// The clicked row is the source, so its check state must be final before this runs. If it is not
// selected, nothing happens.
int CGridColumnTraitImage::ApplyCheckToSelection(CGridListCtrlEx& grid, int row, int) {
  if (!grid.IsRowSelected(row)) return 0;
  const bool ownerData = grid.IsOwnerData();
  const bool checked = ownerData ? grid.GetOwnerDataCheck(row) : grid.GetCheck(row);
  for (const int other : grid.GetSelectedRows()) {
    if (other == row) continue;
    const bool otherChecked = ownerData ? grid.GetOwnerDataCheck(other) : grid.GetCheck(other);
    // Only rows that differ are set, which avoids needless change handling in the grid.
    if (otherChecked == checked) continue;
    if (ownerData) {
      grid.SetOwnerDataCheck(other, checked);
    } else {
      grid.SetCheck(other, checked);
    }
  }
  return 0;
}

int CGridColumnTraitImage::CompareItems(const GridSortItem& left, const GridSortItem& right,
                                        bool ascending) const {
  // Images decide first, by index; rows with the same image are then ordered by their text.
  if (sortByImage && left.image != right.image) {
    const int order = left.image < right.image ? -1 : 1;
    return ascending ? order : -order;
  }
  return CompareText(left.text, right.text, ascending);
}

int CGridColumnTraitImage::AppendCheckBoxImages(CGridListCtrlEx& grid, GridImageList& imageList) {
  if (imageList == nullptr) imageList = std::make_shared<GridImages>();
  if (grid.GetImageList() == nullptr) grid.SetImageList(imageList);
  const GridImages states = grid.CheckBoxImages();
  // By this point a list may already have been made and given to the grid, even though the answer
  // is -1.
  if (states.size() < 2) return -1;
  const int first = static_cast<int>(imageList->size());
  // The first image sets the size for the new ones; an empty list falls back to 16 x 16.
  const QSize size = imageList->empty() ? QSize(16, 16) : imageList->front().size();
  for (int state = 0; state < 2; ++state) {
    const QPixmap& source = states[static_cast<size_t>(state)];
    // Centres a shorter image vertically: 13 high in 16 gives (16 - 13) / 2 = 1. A taller one
    // starts at the top and is cut off below.
    const int offset = source.height() < size.height() ? (size.height() - source.height()) / 2 : 0;
    QPixmap image(size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(1, offset, source);
    // Painting must be finished before the pixmap is copied into the list.
    painter.end();
    imageList->push_back(image);
  }
  grid.viewport()->update();
  return first;
}

// --- CGridColumnTraitEdit

QWidget* CGridColumnTraitEdit::CreateEditor(CGridListCtrlEx& grid, int row, int column) {
  const QRect rect = GetCellEditRect(grid, row, column);
  // The column's alignment is added to a copy, so the trait's own style stays the same for other
  // columns and later edits.
  uint32_t style = editStyle_;
  const int format = grid.GetColumnFormat(column) & LVCFMT_JUSTIFYMASK;
  if (format == LVCFMT_CENTER) {
    style |= ES_CENTER;
  } else if (format == LVCFMT_RIGHT) {
    style |= ES_RIGHT;
  }
  CGridEditorText* editor = CreateEditWindow(grid, row, column, style, rect);
  if (editor == nullptr) return nullptr;
  editor->setFont(grid.GetBaseFont());
  int left = 0, right = 0;
  // The first matching case wins, so in the first column an image list or check boxes outweigh the
  // alignment. A right-aligned column 2 reaches the ES_RIGHT case and gets a right margin of 7.
  if (column == 0 && grid.GetImageList() != nullptr) {
    left = right = 0;
  } else if (column == 0 && (grid.HasCheckBoxes() || grid.GetFirstVisibleColumn() != 0)) {
    left = 1;
  } else if (style & ES_CENTER) {
    left = right = 0;
  } else if (style & ES_RIGHT) {
    right = 7;
  } else {
    left = 4;
  }
  editor->setTextMargins(left, 0, right, 0);
  // A limit also applies to the initial text: with a limit of 5, QLineEdit cuts a longer cell text
  // to 5 characters when it is set.
  if (maxLength_ != -1) editor->setMaxLength(maxLength_);
  // setText does not emit textEdited, so the editor still counts as unmodified and sends no text
  // if the user types nothing.
  editor->setText(grid.GetItemText(row, column));
  editor->selectAll();
  return editor;
}

// Overrides can supply their own editor here, or null to cancel the edit. The viewport is the
// parent, so the rectangle is in its coordinates; the editor is returned still hidden.
CGridEditorText* CGridColumnTraitEdit::CreateEditWindow(CGridListCtrlEx& grid, int row, int column,
                                                        uint32_t style, const QRect& rect) {
  auto* editor = new CGridEditorText(grid, row, column, style, grid.viewport());
  editor->setGeometry(rect);
  return editor;
}

}  // namespace qx
