/*
 * Stores two colours and writes them into the widget's palette, once at construction and again
 * after each setter.
 */
#include "uikit/controls/skin_edit.h"

#include <QPalette>

namespace qx {

CSkinEdit::CSkinEdit(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAutoFillBackground(true);
  ApplyColours();
}

void CSkinEdit::SetTextColor(Colorref colour) {
  textColor_ = colour;
  ApplyColours();
}

void CSkinEdit::SetBackgroundColor(Colorref colour) {
  backgroundColor_ = colour;
  ApplyColours();
}

void CSkinEdit::ApplyColours() {
  QPalette colours = palette();
  // All three groups get the same colours, so the field keeps its look when disabled or in an
  // inactive window.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, ToQColor(backgroundColor_));
    colours.setColor(group, QPalette::Window, ToQColor(backgroundColor_));
    colours.setColor(group, QPalette::Text, ToQColor(textColor_));
  }
  setPalette(colours);
  update();
}

void CSkinEdit::InvalidateParentArea() {
  // geometry() is already in the parent's coordinates, as its update() expects.
  if (QWidget* owner = parentWidget()) owner->update(geometry().adjusted(2, 2, -2, -2));
}

}  // namespace qx
