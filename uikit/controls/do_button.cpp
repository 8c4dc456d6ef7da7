/*
 * Paints a push button from its current state and turns clicks into a deferred signal. The image
 * setters fill slots and ask for a repaint; events first refresh the hover state, which painting
 * then reads together with the pressed and enabled state. Painting goes from back to front:
 * colour, background image, skin, icon, caption.
 */
#include "uikit/controls/do_button.h"

#include <QPainter>

#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/base/ui_helpers.h"

namespace qx {
namespace {

struct ThreeSliceIds {
  int left, middle, right;
};

// The shared skins by style and state.
ThreeSliceIds SkinIds(int style, bool pressed) {
  if (style == 1) return pressed ? ThreeSliceIds{403, 401, 399} : ThreeSliceIds{402, 400, 404};
  return pressed ? ThreeSliceIds{426, 424, 428} : ThreeSliceIds{425, 423, 427};
}

}  // namespace

CDoButton::CDoButton(const QRect& rect, QWidget* parent, const QFont* font) : QAbstractButton(parent) {
  setFont(font ? *font : CreateUiFont(QStringLiteral("Segoe WP N"), 16));
  setGeometry(rect);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The queued call lets click handling finish before receivers run; with the button as context,
    // Qt drops the call if the button is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { emit activated(this); }, Qt::QueuedConnection);
  });
  show();
}

void CDoButton::SetImage(SkinImage& slot, int id) {
  // Slots start at id 0, so clearing an empty slot does nothing.
  if (slot.id == id) return;
  slot.id = id;
  slot.image = id != 0 ? SkinRegistry::Shared().Png(id) : QImage();
  update();
}

void CDoButton::SetBackgroundImage(int id) { SetImage(background_, id); }
void CDoButton::SetIconImage(int id) { SetImage(icon_, id); }
void CDoButton::SetPressedIconImage(int id) { SetImage(pressedIcon_, id); }
void CDoButton::SetHoverIconImage(int id) { SetImage(hoverIcon_, id); }

bool CDoButton::event(QEvent* event) {
  // Updated before the base class handles the event, so a paint event already sees the new hover
  // state.
  hover_.Update(*this, *event);
  return QAbstractButton::event(event);
}

void CDoButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawItem(painter);
}

void CDoButton::DrawItem(QPainter& painter) {
  const QRect item = rect();
  const bool pressed = isDown();
  painter.fillRect(item, ToQColor(backgroundColor));
  if (!background_.image.isNull()) painter.drawImage(QPoint(0, 0), background_.image);
  painter.setFont(font());

  const bool skinned = skinStyle == 1 || skinStyle == 2;
  if (skinned) {
    const ThreeSliceIds ids = SkinIds(skinStyle, pressed);
    SkinRegistry& skins = SkinRegistry::Shared();
    DrawThreeSliceImage(skins.Png(ids.left), skins.Png(ids.right), 0, 0, item.width(), skins.Png(ids.middle),
                        painter);
  }

  Colorref colour = normalTextColor;
  // Pressed wins over disabled, and disabled over hover.
  if (pressed) {
    colour = pressedTextColor;
  } else if (!isEnabled()) {
    colour = disabledTextColor;
  } else if (hover_.Hovered()) {
    colour = hoverTextColor;
  }

  QRect textRect = item;
  // Without a normal icon, the pressed and hover icons are not drawn either.
  if (!icon_.image.isNull()) {
    const int iconLeft = skinned ? 16 : 0;
    const QImage* shown = &icon_.image;
    if (pressed && !pressedIcon_.image.isNull()) {
      shown = &pressedIcon_.image;
    } else if (hover_.Hovered() && !hoverIcon_.image.isNull()) {
      shown = &hoverIcon_.image;
    }
    painter.drawImage(QPoint(iconLeft, item.height() / 2 - shown->height() / 2), *shown);
    // Uses the normal icon's width whichever icon is shown, so the caption stays put between
    // states: skinned with a 24-pixel icon, it starts at 16 + 24 + 4 = 44.
    textRect.setLeft(iconLeft + icon_.image.width() + 4);
  }
  textRect.setBottom(textRect.bottom() - 2);
  if (!text().isEmpty()) {
    if (captionOffset != 0) textRect.setTop(textRect.top() + captionOffset);
    painter.setPen(ToQColor(colour));
    DrawFormattedText(painter, text(), textRect, textFormat);
  }
}

}  // namespace qx
