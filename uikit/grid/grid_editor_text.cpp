#include "uikit/grid/grid_editor_text.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QWheelEvent>

#include "uikit/grid/grid_list_ctrl.h"
#include "uikit/grid/grid_types.h"

namespace qx {

CGridEditorText::CGridEditorText(CGridListCtrlEx& grid, int row, int column, uint32_t style,
                                 QWidget* viewport)
    : QLineEdit(viewport), grid_(&grid), row_(row), column_(column), style_(style) {
  hide();
  setFrame((style & WS_BORDER) != 0);
  setAlignment(((style & ES_CENTER)  ? Qt::AlignHCenter
                : (style & ES_RIGHT) ? Qt::AlignRight
                                     : Qt::AlignLeft) |
               Qt::AlignVCenter);
  // Only what the user types counts as a change: setting the initial text
  // (empty or not) never does, so a first typed character is never taken
  // for the initial text's change and dropped.
  connect(this, &QLineEdit::textEdited, this, [this] { modified_ = true; });
}

void CGridEditorText::EndEdit(bool success) {
  if (ended_) return;
  ended_ = true;
  const bool hadFocus = hasFocus();
  GridDisplayInfo info;
  info.row = row_;
  info.column = column_;
  if (success && modified_) {
    info.mask = LVIF_TEXT;
    info.text = text();
  }
  hide();
  if (grid_ != nullptr) grid_->SendEndLabelEdit(info, hadFocus);
  deleteLater();
}

void CGridEditorText::Discard() {
  if (ended_) return;
  ended_ = true;
  hide();
  deleteLater();
}

bool CGridEditorText::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool press = event->type() == QEvent::KeyPress;
    switch (key->key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        // Caught before the focus chain sees it. The edit ends and the key
        // goes no further: the focus returns to the grid instead of jumping
        // to the next control of the window.
        if (press) EndEdit(true);
        event->accept();
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (style_ & ES_WANTRETURN) break;
        if (press) EndEdit(true);
        event->accept();
        return true;
      case Qt::Key_Escape:
        if (press) EndEdit(false);
        event->accept();
        return true;
      default:
        break;
    }
  }
  return QLineEdit::event(event);
}

void CGridEditorText::wheelEvent(QWheelEvent* event) {
  EndEdit(true);
  QLineEdit::wheelEvent(event);  // goes on to the grid, which scrolls
}

void CGridEditorText::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The edit's own context menu takes the focus for a moment; that is no
  // reason to end the edit.
  if (event->reason() == Qt::PopupFocusReason) return;
  EndEdit(true);
}

}  // namespace qx
