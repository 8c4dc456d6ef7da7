// CSysButton: the caption buttons of the frameless windows (close, maximise
// and restore, minimise, main menu, the notifier's placeholder, and the
// secondary windows' close). It never takes the focus, so the window that
// had it keeps it. Three images: normal, pressed, hover.
//
// GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>

#include "uikit/base/colorref.h"
#include "uikit/controls/hover_tracking.h"

namespace qx {

class CSysButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum Kind {
    kClose = 0,
    kMaximize = 1,
    kMinimize = 2,
    kMainMenu = 3,
    kNotifier = 4,
    kCloseParent = 5,
    kCloseParentOnWhite = 6,
  };

  CSysButton(int kind, QWidget* parent, const QRect& rect);

  // Takes the three images (premultiplied); the drawing size is the normal image's.
  void LoadStateImages(int normalId, int pressedId, int hoverId);

  int Kind() const { return kind_; }
  bool Maximized() const { return maximized_; }
  // Keeps a maximise button in step with its window when something else
  // (a double click on the caption, the window manager) maximised or
  // restored it, so that its next click does the opposite.
  void SetMaximized(bool maximized) { maximized_ = maximized; }
  bool Hovered() const { return hover_.Hovered(); }
  Colorref Background() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void DrawItem(QPainter& painter);
  void Act();
  void OpenMainMenu();

  int kind_;
  QImage normal_, pressed_, hoverImage_;
  QSize drawingSize_;
  bool maximized_ = false;
  HoverTracking hover_;
};

}  // namespace qx
