// The grid list's input: the editing protocol, mouse, keys, context menus
// and copying.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <algorithm>
#include <cstdlib>

#include "uikit/controls/skin_header.h"
#include "uikit/grid/grid_editor_text.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

// --- Editing

int CGridListCtrlEx::OnClickEditStart(int row, int column, QPoint point, bool doubleClick) {
  // Ctrl and Shift clicks change the selection, so they start no edit. The press and double-click
  // handlers set clickModifiers_ just before this call and reset it right after.
  if (clickModifiers_ & (Qt::ControlModifier | Qt::ShiftModifier)) return 0;
  CGridColumnTrait* trait = CellTraitAt(row, column);
  if (trait == nullptr || trait->IsCellReadOnly(*this, row, column, point)) return 0;
  // The callers read 0 as no edit, 1 as an edit after the press's normal handling, and 2 as an
  // edit in place of that handling.
  return trait->OnClickEditStart(*this, row, column, point, doubleClick);
}

// Returns the shown, focused editor, or null when the cell is out of range, gives no editor or the
// edit is refused.
QWidget* CGridListCtrlEx::BeginCellEdit(int row, int column, QPoint point) {
  if (row < 0 || column < 0 || row >= GetItemCount() || column >= GetColumnCount()) return nullptr;
  // At most one editor: one still open ends (accepting its text) first.
  if (auto* open = qobject_cast<CGridEditorText*>(cellEditor_.data())) open->EndEdit(true);
  QWidget* editor = CreateCellEditor(row, column, point);
  // Stored before OnBeginLabelEdit is asked, because that method refuses every edit while
  // cellEditor_ is null.
  cellEditor_ = editor;
  if (editor == nullptr) return nullptr;
  GridDisplayInfo info;
  info.row = row;
  info.column = column;
  info.mask = LVIF_PARAM;
  info.itemData = GetItemData(row);
  // True means refused. EndCellEdit with a null info still tells the trait that its edit is over,
  // but reports nothing to store.
  if (OnBeginLabelEdit(info)) {
    EndCellEdit(row, column, nullptr, nullptr);
    if (auto* text = qobject_cast<CGridEditorText*>(editor)) {
      text->Discard();
    } else {
      // Hidden at once, since deleteLater destroys the widget only when control is back in the
      // event loop.
      editor->hide();
      editor->deleteLater();
    }
    cellEditor_ = nullptr;
    return nullptr;
  }
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  return editor;
}

// The point (-1, -1) stands for an edit without a click. With no focused row or column the -1
// fails BeginCellEdit's range check and the result is null.
QWidget* CGridListCtrlEx::EditCell(int row, int column) { return BeginCellEdit(row, column, QPoint(-1, -1)); }

QWidget* CGridListCtrlEx::CreateCellEditor(int row, int column, QPoint point) {
  CGridColumnTrait* trait = CellTraitAt(row, column);
  if (trait == nullptr || trait->IsCellReadOnly(*this, row, column, point)) return nullptr;
  return trait->CreateEditorAt(*this, row, column, point);
}

QWidget* CGridListCtrlEx::CreateCellEditorNoPoint(int row, int column) {
  return CreateCellEditor(row, column, QPoint(-1, -1));
}

// Tells the trait the edit is over, then answers whether `info` holds a value to store: a text,
// even an empty one, or an image other than -1. A mask of LVIF_IMAGE with image -1 gives false.
bool CGridListCtrlEx::EndCellEdit(int row, int column, QWidget*, GridDisplayInfo* info) {
  if (CGridColumnTrait* trait = CellTraitAt(row, column)) trait->OnEditEnd();
  if (info == nullptr) return false;
  return (info->mask & LVIF_TEXT) != 0 || ((info->mask & LVIF_IMAGE) != 0 && info->image != -1);
}

bool CGridListCtrlEx::OnBeginLabelEdit(GridDisplayInfo& info) {
  // The list's own label editing (no grid editor) is always refused.
  if (cellEditor_ == nullptr) return true;
  // The owner alone decides; the signal goes out afterwards and carries the decision already made.
  const bool cancel = owner_ != nullptr && owner_->OnBeginLabelEdit(*this, info);
  emit beginLabelEdit(info, cancel);
  return cancel;
}

// Writes an accepted edit into the model. The result is true for owner data and callback cells as
// well, though their values are not written here: they come from the callbacks, not from the
// model.
bool CGridListCtrlEx::OnEndLabelEdit(GridDisplayInfo& info, bool editorHadFocus) {
  bool stored = false;
  if (info.row != -1 && info.column != -1 && EndCellEdit(info.row, info.column, cellEditor_, &info)) {
    stored = true;
    if (!IsOwnerData()) {
      if ((info.mask & LVIF_TEXT) && !model_->TextIsCallback(info.row, info.column))
        model_->SetCellText(info.row, info.column, info.text);
      if ((info.mask & LVIF_IMAGE) && info.image != -1 && !model_->ImageIsCallback(info.row, info.column))
        SetSubItemImage(info.row, info.column, info.image);
    }
  }
  // The focus is taken back only if the editor had it; otherwise a click on another widget would
  // lose the focus it has just gained.
  if (editorHadFocus) setFocus(Qt::OtherFocusReason);
  return stored;
}

// The model is updated first, so the owner and the signal's listeners already read the new value
// from the grid.
void CGridListCtrlEx::SendEndLabelEdit(GridDisplayInfo info, bool editorHadFocus) {
  OnEndLabelEdit(info, editorHadFocus);
  // An ended editor is forgotten before the owner is told. If the owner opens another edit from
  // its handler, that new editor's pointer is not wiped out here.
  if (auto* editor = qobject_cast<CGridEditorText*>(cellEditor_.data());
      editor != nullptr && editor->HasEnded())
    cellEditor_ = nullptr;
  if (owner_ != nullptr) owner_->OnEndLabelEdit(*this, info);
  emit endLabelEdit(info);
}
// --- Mouse

bool CGridListCtrlEx::IsSecondPressOfDoubleClick(const QMouseEvent* event) {
  // Qt delivers a double click as a press followed by a double-click event;
  // the list sees only the double click, so that press is left out here.
  const QPoint point = event->position().toPoint();
  const QStyleHints* hints = QGuiApplication::styleHints();
  // The time must be below the interval, while the distance may equal its limit. With 400 ms and 5
  // pixels, a press 399 ms later and 5 pixels away is a second press; one at 400 ms is not.
  const bool second =
      havePress_ && event->button() == Qt::LeftButton &&
      event->timestamp() - lastPressTime_ < static_cast<ulong>(hints->mouseDoubleClickInterval()) &&
      std::abs(point.x() - lastPressPoint_.x()) <= hints->mouseDoubleClickDistance() &&
      std::abs(point.y() - lastPressPoint_.y()) <= hints->mouseDoubleClickDistance();
  // A second press is not remembered as a first one, so a quick third press is handled as a new
  // click. A press of another button also breaks the pair.
  havePress_ = !second && event->button() == Qt::LeftButton;
  lastPressTime_ = event->timestamp();
  lastPressPoint_ = point;
  return second;
}

void CGridListCtrlEx::mousePressEvent(QMouseEvent* event) {
  skipRelease_ = false;
  dragPressRow_ = -1;
  if (IsSecondPressOfDoubleClick(event)) {
    // The base class did not see this press, so it must not see the matching release either.
    skipRelease_ = true;
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    OnLButtonDown(event);
  } else if (event->button() == Qt::RightButton) {
    OnRButtonDown(event);
  } else {
    QTableView::mousePressEvent(event);
  }
}

void CGridListCtrlEx::OnLButtonDown(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  int row = -1, column = -1;
  const uint32_t flags = CellHitTest(point, row, column);
  // Below the rows there is no cell to edit or focus; the base class handles the press alone.
  if (row < 0) {
    QTableView::mousePressEvent(event);
    return;
  }
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  clickModifiers_ = event->modifiers();
  const int start = OnClickEditStart(row, column, point, false);
  clickModifiers_ = Qt::NoModifier;
  // A press that starts an edit or toggles a check box must not turn into a row drag when the
  // mouse moves.
  if (start == 0 && flags != LVHT_ONITEMSTATEICON) {
    // A move from here with the button down drags the rows.
    dragPressRow_ = row;
    dragPressPoint_ = point;
  }
  if (start != 2) {
    SetFocusCell(column, false);
    if (flags == LVHT_ONITEMSTATEICON) {
      // The check box toggles; the selection stays as it is.
      ToggleCheck(row);
      SetFocusedRow(row);
      skipRelease_ = true;
    } else {
      QTableView::mousePressEvent(event);
    }
    // Handling the press can leave the focus on another column. The clicked one is then set again,
    // and the edit that `start` asked for is dropped.
    if (focusColumn_ != column) {
      SetFocusCell(column, true);
      return;
    }
    SetFocusCell(column, true);
  } else {
    // With 2 the base class got no press and the selection is untouched, so its release is held
    // back too.
    skipRelease_ = true;
  }
  // Last, because the editor takes the focus when it opens and the steps above would work against
  // it.
  if (start == 1 || start == 2) BeginCellEdit(row, column, point);
}

void CGridListCtrlEx::mouseReleaseEvent(QMouseEvent* event) {
  dragPressRow_ = -1;
  const bool skip = skipRelease_;
  skipRelease_ = false;
  int row = -1, column = -1;
  // The cell is looked up before the base class acts on the release, as handlers run from there
  // could change the rows under the point.
  CellHitTest(event->position().toPoint(), row, column);
  if (!skip) QTableView::mouseReleaseEvent(event);
  // The click is reported even when the release was held back, and also outside the rows, where
  // the row is negative.
  if (event->button() == Qt::LeftButton) OnClick(row, column);
}

void CGridListCtrlEx::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLButtonDblClk(event);
  } else {
    event->accept();
  }
}

// Mirrors OnLButtonDown without selecting or preparing a drag. The edit begins before OnDblClick,
// so listeners to itemDoubleClick find the editor already open.
void CGridListCtrlEx::OnLButtonDblClk(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  int row = -1, column = -1;
  CellHitTest(point, row, column);
  if (row < 0) return;
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  clickModifiers_ = event->modifiers();
  const int start = OnClickEditStart(row, column, point, true);
  clickModifiers_ = Qt::NoModifier;
  // The press before this event already selected the row; the default
  // processing left is the double-click notification.
  if (start != 2) emit doubleClicked(ViewIndex(row, column));
  if (start == 1 || start == 2) BeginCellEdit(row, column, point);
  OnDblClick(row, column);
}

void CGridListCtrlEx::OnRButtonDown(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  int row = -1, column = -1;
  CellHitTest(event->position().toPoint(), row, column);
  // The focus column is set before the base class handles the press, so the context menu that
  // follows works on the clicked cell.
  if (row >= 0) SetFocusCell(column, false);
  QTableView::mousePressEvent(event);
}

void CGridListCtrlEx::OnClick(int row, int column) { emit itemClick(row, column); }

void CGridListCtrlEx::OnDblClick(int row, int column) { emit itemDoubleClick(row, column); }
// --- Keyboard

void CGridListCtrlEx::keyPressEvent(QKeyEvent* event) { OnKeyDown(event); }

// Keys pass through four stages: the list's own keys, the copy shortcut, type-ahead, then the base
// class. A `break` in the switch hands the key to the later stages; a `return` ends its handling.
void CGridListCtrlEx::OnKeyDown(QKeyEvent* event) {
  const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
  switch (event->key()) {
    case Qt::Key_Space:
      if (ctrl) break;
      // With check boxes Space is used up even when no row has the focus, so it never reaches the
      // type-ahead search.
      if (checkBoxes_) {
        const int row = GetFocusedRow();
        if (row >= 0) ToggleCheck(row);
        event->accept();
        return;
      }
      if (GetFocusedRow() >= 0 && focusColumn_ >= 0) {
        QRect icon;
        // The edit starts at the icon's corner, so the trait gets the same kind of point as from a
        // click on the icon. A cell without an icon opens no editor.
        if (GetCellRect(GetFocusedRow(), focusColumn_, LVIR_ICON, icon))
          BeginCellEdit(GetFocusedRow(), focusColumn_, icon.topLeft());
      }
      break;
    case Qt::Key_Left:
      // Left and Right move the focus cell within the row; accepting them keeps the base class
      // from moving its current index as well.
      MoveFocusCell(false);
      event->accept();
      return;
    case Qt::Key_Right:
      MoveFocusCell(true);
      event->accept();
      return;
    case Qt::Key_A:
      if (!ctrl) break;
      // In single selection Ctrl+A does nothing, yet it is still used up.
      if (!IsSingleSelection()) selectAll();
      event->accept();
      return;
    case Qt::Key_C:
      if (!ctrl) break;
      CopyToClipboard();
      event->accept();
      return;
    case Qt::Key_Plus:
      // Just the keypad's plus with Ctrl sizes columns; a plain plus goes on to type-ahead as a
      // character.
      if (!ctrl || !(event->modifiers() & Qt::KeypadModifier)) break;
      AutoSizeColumn(-1, false);
      event->accept();
      return;
    case Qt::Key_F2:
      EditCell(GetFocusedRow(), focusColumn_);
      event->accept();
      return;
    default:
      break;
  }
  // Ctrl+C has returned above, so this serves the platform's other copy shortcuts, such as
  // Ctrl+Insert.
  if (event->matches(QKeySequence::Copy)) {
    OnCopy();
    event->accept();
    return;
  }
  // Characters go to the type-ahead search; Ctrl with a letter or digit
  // clears it.
  const QString typed = event->text();
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if (!(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
    if (!typed.isEmpty() && typed[0].isPrint() && !(modifiers & Qt::ControlModifier)) {
      OnChar(typed[0], modifiers);
      event->accept();
      return;
    }
    if ((modifiers & Qt::ControlModifier) && ((event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) ||
                                              (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9))) {
      // With Ctrl held the event's text is no printable letter, so the character is made from the
      // key code: Key_G is the code of 'G' and gives 'g'.
      OnChar(QChar(event->key()).toLower(), modifiers);
      event->accept();
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

QModelIndex CGridListCtrlEx::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Home and End go to the first and last row, as in a list, not to the
  // first and last column of the row.
  const int rows = model_->ViewRowCount();
  if ((action == MoveHome || action == MoveEnd) && rows > 0 && GetColumnCount() > 0) {
    const int column = std::max(0, currentIndex().column());
    // Rows are counted as shown, group headers included, not by list index. Without a current
    // index the column is -1 and becomes 0.
    return model_->index(action == MoveHome ? 0 : rows - 1, column);
  }
  return QTableView::moveCursor(action, modifiers);
}

// --- Menus

void CGridListCtrlEx::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  // A menu asked for by key has no useful mouse position; (-1, -1) tells OnContextMenu to place it
  // by the focused cell.
  OnContextMenu(event->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : event->globalPos());
}

void CGridListCtrlEx::OnContextMenu(QPoint screenPoint) {
  setFocus(Qt::OtherFocusReason);
  if (screenPoint == QPoint(-1, -1)) {
    OnKeyboardContextMenu();
    return;
  }
  SetFocusCell(focusColumn_, true);
  const QPoint inHeader = header_->mapFromGlobal(screenPoint);
  if (header_->isVisible() && header_->rect().contains(inHeader)) {
    // The logical index stays right when columns have been moved, and is -1 past the last column.
    OnHeaderContextMenu(screenPoint, header_->logicalIndexAt(inHeader));
    return;
  }
  int row = -1, column = -1;
  const uint32_t flags = CellHitTest(viewport()->mapFromGlobal(screenPoint), row, column);
  // A right click on a check box opens no menu.
  if (flags == LVHT_ONITEMSTATEICON) return;
  if (row < 0) {
    OnListContextMenu(screenPoint);
  } else {
    OnCellContextMenu(screenPoint, row, column);
  }
}

void CGridListCtrlEx::OnKeyboardContextMenu() {
  const int row = GetFocusedRow();
  if (row < 0) {
    OnListContextMenu(mapToGlobal(QPoint(0, 0)));
    return;
  }
  QRect rect;
  // Without a focus cell, or when it has no rectangle, the whole row's strip is used instead.
  if (focusColumn_ < 0 || !GetCellRect(row, focusColumn_, LVIR_BOUNDS, rect))
    rect = QRect(0, rowViewportPosition(model_->ViewRowOf(row)), viewport()->width(), GetRowHeight());
  rect.moveTopLeft(viewport()->mapToGlobal(rect.topLeft()));
  // The menu opens near the cell's left edge at mid-height. A cell 100 by 20 gives 10 right and 10
  // down; one 12 by 20 gives 6 right, so the point stays inside a narrow cell.
  const int halfHeight = rect.height() / 2, halfWidth = rect.width() / 2;
  OnCellContextMenu(QPoint(rect.left() + std::min(halfHeight, halfWidth), rect.top() + halfHeight), row,
                    focusColumn_);
}

void CGridListCtrlEx::OnListContextMenu(QPoint screenPoint) { emit listContextMenu(screenPoint); }

void CGridListCtrlEx::OnCellContextMenu(QPoint screenPoint, int row, int column) {
  emit cellContextMenu(screenPoint, row, column);
}

}  // namespace qx
