// CTutorialWnd: the two-page introduction shown over the main window: a
// picture, a title and a line of text per page, and a step button that goes
// to the second page and then closes the window and gives the owner back.
// 640 x 490, centred on the screen; window-modal over its owner while open;
// its place is not kept. Escape or the close button end it from either page.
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

class CDoButton;
class CSysButton;

// The tutorial's shadow: the secondary pieces, no resize band, content
// exactly 640 x 490.
ShadowDescription CTutorialBack();

class CTutorialWnd : public SecondaryWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 490;

  explicit CTutorialWnd(QSettings& profile, QWidget* owner = nullptr);

  // The fonts, the close and step buttons, the pictures; the window's place.
  void CreateChildren();

  int Page() const { return page_; }
  QString PageTitle() const;
  QString PageText() const;
  CDoButton* StepButton() const { return step_; }
  CSysButton* CloseButton() const { return close_; }
  // The content rectangle the page's title is drawn in.
  static QRect TitleRect() { return QRect(QPoint(30, 35), QPoint(kWidth - 30, 75) - QPoint(1, 1)); }

  // Creates the tutorial over `owner` (at its first page) or brings the open
  // one forward.
  static CTutorialWnd* Open(QWidget* owner, QSettings& profile, QPointer<CTutorialWnd>& slot);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Step();
  void PaintPage(QPainter& painter) const;

  SecondaryClient* client_ = nullptr;
  CSysButton* close_ = nullptr;
  CDoButton* step_ = nullptr;
  QFont textFont_;
  QFont titleFont_;
  QImage background_;
  QImage pictures_[2];
  int page_ = 0;
};

}  // namespace qx
