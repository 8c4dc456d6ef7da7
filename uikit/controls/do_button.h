// CDoButton: the push button of every window: a background colour or image,
// an optional three-slice skin across its width (styles 1 and 2), icons for
// normal, pressed and hover, and a caption drawn with a text format. A click
// is reported by `activated(this)` once the event loop turns after it (the
// receivers compare the button with the ones they made). The colour, format,
// skin-style and caption-offset fields are public: owners set them after
// construction.
//
// GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <cstdint>

#include "uikit/base/colorref.h"
#include "uikit/base/draw_text.h"
#include "uikit/controls/hover_tracking.h"

namespace qx {

class CDoButton : public QAbstractButton {
  Q_OBJECT

 public:
  // The font is the owner's; without one the main window's 16-point face.
  CDoButton(const QRect& rect, QWidget* parent, const QFont* font = nullptr);

  void SetBackgroundImage(int id);
  void SetIconImage(int id);
  void SetPressedIconImage(int id);
  void SetHoverIconImage(int id);

  bool Hovered() const { return hover_.Hovered(); }

  Colorref normalTextColor = Rgb(114, 114, 114);
  Colorref disabledTextColor = Rgb(210, 210, 210);
  Colorref hoverTextColor = Rgb(190, 0, 0);
  Colorref pressedTextColor = Rgb(102, 27, 27);
  Colorref backgroundColor = kSkinBackground;
  // 0 none, 1 or 2: the shared three-slice skins.
  uint16_t skinStyle = 0;
  uint32_t textFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  // When not 0 the caption's rectangle starts this many pixels lower.
  int32_t captionOffset = 0;

 signals:
  void activated(CDoButton* button);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct SkinImage {
    int id = 0;
    QImage image;
  };
  void SetImage(SkinImage& slot, int id);
  void DrawItem(QPainter& painter);

  SkinImage background_, icon_, pressedIcon_, hoverIcon_;
  HoverTracking hover_;
};

}  // namespace qx
