// The gallery's frameless window: caption buttons of every kind, push
// buttons in each skin style and state, the edit, a header, a text area and
// a tree with skinned bars, the skin's small images and the effects panel.
#pragma once

#include "uikit/controls/back_frame.h"

namespace qx {

class GalleryWindow : public CBackFrame {
  Q_OBJECT

 public:
  GalleryWindow();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qx
