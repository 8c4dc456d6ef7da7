// CAboutWnd: the about box, a white 350 x 490 frameless window centred on the
// screen with the program's picture, its name, its version and the maker's
// notice, and a close button. Window-modal over its owner while open; its
// place is not kept. Enter and Return do nothing in it; Escape closes it.
//
// GUI thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>

#include "app/windows/secondary_window.h"

class QPainter;

namespace qx {

class CSysButton;

// The about box's shadow: the secondary pieces, no resize band, content
// exactly 350 x 490.
ShadowDescription CAboutBack();

class CAboutWnd : public SecondaryWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 350;
  static constexpr int kHeight = 490;

  explicit CAboutWnd(QSettings& profile, QWidget* owner = nullptr);

  // The fonts, the close button, the picture; the window's place.
  void CreateChildren();
  // The version shown after "version: " (the build's file version unless a
  // caller replaces it).
  void SetVersion(const QString& version);
  QString VersionLine() const { return QStringLiteral("version: ") + version_; }
  QString NoticeLine() const { return notice_; }

  CSysButton* CloseButton() const { return close_; }
  const QFont& TitleFont() const { return titleFont_; }
  const QFont& TextFont() const { return textFont_; }

  // Creates the about box over `owner` or brings the open one forward.
  static CAboutWnd* Open(QWidget* owner, QSettings& profile, QPointer<CAboutWnd>& slot);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PaintContent(QPainter& painter) const;

  SecondaryClient* client_ = nullptr;
  CSysButton* close_ = nullptr;
  QFont textFont_;
  QFont titleFont_;
  QImage picture_;
  QString version_;
  QString notice_;
};

}  // namespace qx
