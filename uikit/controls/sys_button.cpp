/*
 * Makes a caption button whose kind selects its images, its background and what a click does. The
 * constructor loads the images and connects clicked to Act, which works on the main window or, for
 * the two secondary close kinds, on the button's own window. Hover changes are picked up in event
 * and read back when painting. The maximised state is a flag flipped by clicks, so changes made
 * elsewhere have to be passed to SetMaximized.
 */
#include "uikit/controls/sys_button.h"

#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QSignalBlocker>
#include <memory>
#include <vector>

#include "uikit/base/main_window.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_helpers.h"

namespace qx {
namespace {

struct KindImages {
  int normal, pressed, hover;
};

KindImages ImagesOf(int kind) {
  switch (kind) {
    case CSysButton::kMaximize:
      return {329, 331, 330};
    case CSysButton::kMinimize:
      return {332, 334, 333};
    case CSysButton::kMainMenu:
      return {335, 326, 336};
    case CSysButton::kCloseParent:
    case CSysButton::kCloseParentOnWhite:
      return {320, 322, 321};
    default:
      // kClose and kNotifier share these images, though a click on kNotifier does nothing in Act.
      return {317, 319, 318};
  }
}

}  // namespace

CSysButton::CSysButton(int kind, QWidget* parent, const QRect& rect) : QAbstractButton(parent), kind_(kind) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setGeometry(rect);
  const KindImages images = ImagesOf(kind);
  LoadStateImages(images.normal, images.pressed, images.hover);
  connect(this, &QAbstractButton::clicked, this, &CSysButton::Act);
  // A child added to a parent that is already visible stays hidden until it is shown.
  show();
}

void CSysButton::LoadStateImages(int normalId, int pressedId, int hoverId) {
  normal_ = SkinRegistry::Shared().Png(normalId);
  pressed_ = SkinRegistry::Shared().Png(pressedId);
  hoverImage_ = SkinRegistry::Shared().Png(hoverId);
  drawingSize_ = normal_.size();
  update();
}

Colorref CSysButton::Background() const {
  if (kind_ == kCloseParent) return Rgb(227, 226, 224);
  if (kind_ == kCloseParentOnWhite) return Rgb(255, 255, 255);
  return kSkinBackground;
}

bool CSysButton::event(QEvent* event) {
  hover_.Update(*this, *event);
  return QAbstractButton::event(event);
}

void CSysButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawItem(painter);
}

void CSysButton::DrawItem(QPainter& painter) {
  painter.fillRect(rect(), ToQColor(Background()));
  // Pressed wins over hover, as the pointer is normally over the button in both states.
  const QImage& image = isDown() ? pressed_ : hover_.Hovered() ? hoverImage_ : normal_;
  if (!image.isNull()) painter.drawImage(QRect(QPoint(0, 0), drawingSize_), image);
}

void CSysButton::Act() {
  QWidget* main = TheMainWindow();
  switch (kind_) {
    case kClose:
      if (main) main->close();
      break;
    case kMaximize:
      if (!main) break;
      if (!maximized_) {
        main->showMaximized();
        maximized_ = true;
      } else {
        main->showNormal();
        maximized_ = false;
      }
      break;
    case kMinimize:
      if (main) main->showMinimized();
      break;
    case kMainMenu:
      OpenMainMenu();
      break;
    case kCloseParent:
    case kCloseParentOnWhite: {
      QWidget* own = window();
      // A button without a parent is its own window and is not closed.
      if (own != this) own->close();
      if (main && own != main && !main->isActiveWindow()) {
        main->raise();
        main->activateWindow();
      }
      break;
    }
    default:
      break;
  }
}

void CSysButton::OpenMainMenu() {
  QMenu* menu = PrepareMainMenu();
  if (menu == nullptr) return;
  const QPoint centre = mapToGlobal(rect().center());
  // The button stays disabled until after the pump below, so a click handled there cannot open the
  // menu again.
  setEnabled(false);
  // The chosen command runs once this click has finished, as a posted
  // command would: the menu's own triggering is held back meanwhile.
  const QList<QAction*> direct = menu->actions();
  // An action can be both listed and a child of the menu. The set keeps it from getting two
  // blockers, which could restore in the wrong order and leave it blocked.
  QSet<QAction*> actions(direct.begin(), direct.end());
  for (QAction* action : menu->findChildren<QAction*>()) actions.insert(action);
  std::vector<std::unique_ptr<QSignalBlocker>> held;
  for (QAction* action : actions) held.push_back(std::make_unique<QSignalBlocker>(action));
  // Null when the menu is dismissed; the QPointer also turns null if the action is deleted before
  // its command runs.
  QPointer<QAction> chosen = menu->exec(QPoint(centre.x(), centre.y() + 11));
  held.clear();
  PumpPendingMessage();
  setEnabled(true);
  if (chosen) {
    // The blocked triggered signal was lost, so it is emitted by hand from the event loop, with
    // the checked state the action has by then.
    QMetaObject::invokeMethod(
        chosen, [chosen] { emit chosen->triggered(chosen->isChecked()); }, Qt::QueuedConnection);
  }
}

}  // namespace qx
