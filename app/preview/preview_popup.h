// The preview popup: a small frameless tool window at the right of the
// screen, owned by the main window and shown without taking the focus, that
// paints the job the preview loop published last: the picture, or the
// placeholder with "Preview not available" or "It's a folder". It paints from
// that job only and never waits for a decode; the loop asks it to repaint.
//
// The geometry rules (placement, hit zones, the picture's fit) are free
// functions so that they can be checked on their own.
//
// GUI thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace qx::preview {

struct PreviewJob;

// The title bar: 29 dark pixels and a 2-pixel accent line.
inline constexpr int kPopupTitleHeight = 31;
inline constexpr int kPopupBorder = 8;
inline constexpr QSize kPopupMinimumSize{200, 250};
inline constexpr QRgb kPopupBackground = 0xFF3F4346;  // RGB(63,67,70)
inline constexpr QRgb kPopupAccent = 0xFF46B8F6;      // RGB(70,184,246)
inline constexpr QRgb kPopupTitleText = 0xFFDEE0E0;   // RGB(222,224,224)
inline constexpr int kCloseNormalImage = 390, kClosePressedImage = 391, kCloseHoverImage = 392;
inline constexpr int kPlaceholderImage = 394;

// Where a mouse position falls in a popup of `size`.
enum class PopupZone {
  kClient,
  kCaption,
  kClose,
  kLeft,
  kRight,
  kTop,
  kBottom,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};
PopupZone PopupHitZone(QPoint position, QSize size);

// The popup's place in a screen's available geometry: three quarters across
// and a tenth down, the rest of the width and half the height, at least
// kPopupMinimumSize; moved left or up as far as that larger size needs to
// stay on the screen (a narrow or short screen), and cut to it where the
// screen is smaller still.
QRect PopupPlacement(QRect available);

// Where a picture of `picture` goes in `area`: four times larger when that
// still leaves it under a quarter of each side, else fitted with its
// proportions; centred. Empty for a picture without pixels.
QRect PreviewPictureRect(QSize picture, QRect area);

// The name in the title: elided in the middle of its `\`-separated path so
// that the last component stays whole as long as it fits.
QString ElidePreviewPath(const QString& path, const QFontMetrics& metrics, int width);

class pv_popup_t : public QWidget {
  Q_OBJECT

 public:
  // `current` answers the job to paint (null for none), held while painted.
  pv_popup_t(QWidget* owner, std::function<std::shared_ptr<const PreviewJob>()> current);
  ~pv_popup_t() override;

  // createWindow__pv_popup's placement on the screen under `owner`.
  void PlaceOnScreen();
  // Shows the popup without taking the focus from the main window.
  void ShowWithoutActivating();

  bool ClosePressed() const { return closePressed_; }
  bool CloseHovered() const { return closeHovered_; }
  // The close button's image id for the current flags.
  int CloseImageId() const;
  const QFont& PopupFont() const { return font_; }
  QSize PictureArea() const { return QSize(width(), std::max(0, height() - kPopupTitleHeight)); }

 signals:
  // The close button hid the popup.
  void closedByUser();
  // The area under the title bar has a new size.
  void pictureAreaChanged(QSize area);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void loadImages__pv_popup();
  void PaintTitleBar(QPainter& painter, const PreviewJob* job);
  void PaintPlaceholder(QPainter& painter, QRect area, const PreviewJob& job);
  void PaintPicture(QPainter& painter, QRect area, const PreviewJob* job);
  void SetCloseHovered(bool hovered);

  std::function<std::shared_ptr<const PreviewJob>()> current_;
  QFont font_;
  QImage closeImages_[3];  // normal, pressed, hover
  QImage placeholder_;
  bool closePressed_ = false;
  bool closeHovered_ = false;
  // A move by hand where the window system does not move the window itself.
  bool dragging_ = false;
  QPoint dragOffset_;
  // The scaled picture last painted, by its image's key (never reused) and
  // the size it was made for: no full picture is scaled in every paint.
  qint64 scaledKey_ = 0;
  QSize scaledSize_;
  QPixmap scaled_;
};

}  // namespace qx::preview
