// CSkinEdit: a frameless line edit in its owner's colours (default white-on-
// blue text field: text black on RGB(71,143,204)). Changes are reported by
// QLineEdit::textChanged.
//
// GUI thread only.
#pragma once

#include <QLineEdit>

#include "uikit/base/colorref.h"

namespace qx {

class CSkinEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit CSkinEdit(QWidget* parent = nullptr);

  void SetTextColor(Colorref colour);
  void SetBackgroundColor(Colorref colour);
  Colorref TextColor() const { return textColor_; }
  Colorref BackgroundColor() const { return backgroundColor_; }

  // Repaints the part of the parent under the edit, inset by 2 pixels.
  void InvalidateParentArea();

 private:
  void ApplyColours();

  Colorref textColor_ = Rgb(0, 0, 0);
  Colorref backgroundColor_ = Rgb(71, 143, 204);
};

}  // namespace qx
