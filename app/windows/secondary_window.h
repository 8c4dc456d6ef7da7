// SecondaryWindow: the frameless base of the program's secondary windows
// (hex viewer, log view, about, preferences, tutorial). On CBackFrame, whose
// shadow is painted inside the window's own margin, it adds what these
// windows share:
// - the program's icon (skin 127) as the window icon;
// - moving by any free point of the content (CBackFrame's press), and no
//   maximising on a double click;
// - a rounded content shape with 10 x 10 corners;
// - Escape, wherever the focus is inside the window, as a button click sent
//   to the window itself, which closes it;
// - its rectangle kept in a group of the application profile as the five
//   integers "Status" (1 normal, 2 minimised, 3 maximised), "Top", "Left",
//   "Bottom" and "Right" of the content in work-area coordinates; -1 counts
//   as missing, and reading stops at the first missing one. Closing stores
//   it and then deletes the window (owners hold a QPointer); deleting the
//   window directly stores nothing. A window made with an empty group keeps
//   no rectangle (it opens at its default place every time).
//
// Each window describes its shadow with a ShadowDescription (pieces, whether the
// band resizes, the least and the largest content). A separate shadow window
// needed its owner kept right above it in the z-order, focus and position
// handlers to follow it, and hiding with it; the shadow here is part of the
// window, so none of that exists. The window's parent is its owner (the main
// window), which keeps it above the owner on every window system.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "uikit/controls/back_frame.h"

namespace qx {

struct ShadowDescription {
  CBackFrame::ShadowPieces pieces = CBackFrame::kSecondaryWindowPieces;
  bool resizable = false;
  QSize minimumContent;
  // The content is at most the work area less this (an empty size: no limit).
  QSize maximumLessWorkArea;
};

// The five stored integers.
struct StoredPlacement {
  int status = -1;
  int top = -1;
  int left = -1;
  int bottom = -1;
  int right = -1;
  bool operator==(const StoredPlacement&) const = default;
};

// The placement kept in `group` of `profile`; none when a key is missing or
// -1 (read in the order Status, Top, Left, Bottom, Right).
std::optional<StoredPlacement> ReadPlacement(QSettings& profile, const QString& group);
void WritePlacement(QSettings& profile, const QString& group, const StoredPlacement& placement);

// The content rectangle a stored placement gives in `workArea` (global
// coordinates): a width or height below `minimum` (negative included) becomes
// the minimum, a size beyond the work area is cut to it, and the rectangle
// is moved on every side into the work area.
QRect RestoredContentRect(const StoredPlacement& stored, const QRect& workArea, const QSize& minimum);

// Opens the window-modal secondary window kept in `slot` over `owner`, or
// brings the open one forward. `make` creates it (its children made); the
// window is window-modal over its owner while it exists, so every way it ends
// (closing, deleting it, the owner going) gives the owner back.
template <class Window, class Make>
Window* OpenModalSecondaryWindow([[maybe_unused]] QWidget* owner, QPointer<Window>& slot, Make make) {
  if (slot.isNull()) {
    slot = make();
    slot->setWindowModality(Qt::WindowModal);
  }
  slot->show();
  slot->raise();
  slot->activateWindow();
  return slot.data();
}

// The content of a secondary window: its rounded shape (the frame's corner
// radius; outside it the shadow shows) filled with the window's background,
// then whatever the window draws over it, clipped to the same shape.
class SecondaryClient : public QWidget {
 public:
  using Painter = std::function<void(QPainter& painter)>;
  SecondaryClient(QWidget* window, const QColor& background, Painter paint = {});

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
  Painter paint_;
};

// The caption band of the log view and the preferences window, painted over
// their background: 50 pixels of RGB(227, 226, 224) across the top and the
// caption in black in `font`, from x = 20 to `captionRight`, on one line,
// vertically centred, cut with an ellipsis.
inline constexpr int kCaptionBandHeight = 50;
void PaintCaptionBand(QPainter& painter, int width, const QString& caption, const QFont& font, int captionRight);

class SecondaryWindow : public CBackFrame {
  Q_OBJECT

 public:
  // `profile` must outlive the window (the creator's application profile);
  // `owner` is the main window or null.
  SecondaryWindow(const ShadowDescription& shadow, QSettings& profile, const QString& profileGroup,
                  QWidget* owner = nullptr);
  ~SecondaryWindow() override;

  // Places the window at its stored rectangle (restored as above) or, when
  // none is stored, with its content at `defaultContent`.
  void PlaceWindow(const QRect& defaultContent);
  // The content's rectangle in global coordinates.
  QRect ContentGeometry() const { return geometry().marginsRemoved(Margins()); }
  // Writes the rectangle of the normal (not maximised) window to the profile.
  void StorePlacement();
  // The work area of the window's screen (of the primary screen before the
  // window has one).
  QRect WorkArea() const;

  const QString& ProfileGroup() const { return profileGroup_; }
  QSettings& Profile() const { return profile_; }

 public slots:
  // A button of the window (or Escape) asks it to close.
  void ButtonClicked(QWidget* sender);

 protected:
  // Runs first when the window closes, before the rectangle is stored
  // (windows stop their work here).
  virtual void OnClosing() {}
  // Places the children after every resize; the windows with a caption band
  // call LayoutBandWindow from it.
  virtual void LayoutContent() {}
  // The layout the caption-band windows share: `client` over the content
  // rectangle, `close` 36 pixels in from its right edge and 18 down, and
  // `body` from (5, 55) to the right edge, `bodyBottomMargin` pixels above
  // the bottom. Any of them may still be null while the window is built.
  void LayoutBandWindow(QWidget* client, QWidget* close, QWidget* body, int bodyBottomMargin);

  void resizeEvent(QResizeEvent* event) override;

  void closeEvent(QCloseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyWorkAreaLimit();

  ShadowDescription shadow_;
  QSettings& profile_;
  QString profileGroup_;
};

}  // namespace qx
