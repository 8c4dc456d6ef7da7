// CGridEditorText: the grid's in-place text editor, a line edit placed in
// the grid's viewport over one cell. It ends exactly once: Tab, Enter
// (unless it wants returns), the mouse wheel or the loss of the focus
// accept the text; Escape discards it. Ending hides it, tells the grid (the
// end-edit notification, with the text only when the user changed it) and
// deletes it later.
//
// GUI thread only.
#pragma once

#include <QLineEdit>
#include <QPointer>

namespace qx {

class CGridListCtrlEx;

class CGridEditorText : public QLineEdit {
  Q_OBJECT

 public:
  CGridEditorText(CGridListCtrlEx& grid, int row, int column, uint32_t style, QWidget* viewport);

  int Row() const { return row_; }
  // The grid moved the editor's row (rows were inserted or removed above it).
  void SetRow(int row) { row_ = row; }
  int Column() const { return column_; }
  bool IsModified() const { return modified_; }
  bool HasEnded() const { return ended_; }
  uint32_t Style() const { return style_; }

  // Ends the edit (once): with success and a text the user changed, the
  // notification carries the text; otherwise no value.
  void EndEdit(bool success);
  // Ends without notifying (the owner refused to let the edit begin).
  void Discard();

 protected:
  bool event(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QPointer<CGridListCtrlEx> grid_;
  int row_;
  int column_;
  uint32_t style_;
  bool ended_ = false;
  bool modified_ = false;
};

}  // namespace qx
