/*
 * Shows a two-page tutorial in a fixed-size modal window. One index, page_, selects the title,
 * text and picture, and PaintPage draws them through the client's paint callback. The step button
 * first moves to the second page, then closes the window and brings the owner forward. Open makes
 * the window and runs CreateChildren before showing it, since the fonts, pictures, buttons and
 * place are set only there.
 */
#include "app/windows/tutorial_wnd.h"

#include <QPainter>

#include "common/text/ui_strings.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

QString UiText(uint32_t id) {
  const std::u16string text = LoadUiString(id);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr Colorref kTextColour = Rgb(74, 74, 74);
constexpr unsigned kPageText = DT_LEFT | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX;
// These three tables are indexed by page_, so each needs one entry per page, and page_ must stay 0
// or 1.
constexpr uint32_t kTitles[2] = {11101, 11228};
constexpr uint32_t kTexts[2] = {11164, 10424};
constexpr int kPictures[2] = {32800, 32801};

}  // namespace

ShadowDescription CTutorialBack() {
  return {CBackFrame::kSecondaryWindowPieces, false, QSize(CTutorialWnd::kWidth, CTutorialWnd::kHeight), QSize()};
}

// The empty profile group means no rectangle is read or stored, so the window opens at its default
// place every time.
CTutorialWnd::CTutorialWnd(QSettings& profile, QWidget* owner)
    : SecondaryWindow(CTutorialBack(), profile, QString(), owner) {
  setWindowTitle(UiText(10272));
  client_ = new SecondaryClient(this, Qt::white, [this](QPainter& painter) { PaintPage(painter); });
  client_->setGeometry(ContentRect());
}

// The current page over the white content.
void CTutorialWnd::PaintPage(QPainter& painter) const {
  const int right = client_->width();
  const QImage& picture = pictures_[page_];
  // The background is stretched to the client's width and the picture's height, then the picture
  // is drawn over it at its own size. Without a picture the background keeps its own height; an
  // image that is null is skipped.
  if (!background_.isNull())
    painter.drawImage(QRect(0, 100, right, picture.isNull() ? background_.height() : picture.height()), background_);
  if (!picture.isNull()) painter.drawImage(QPoint(0, 100), picture);
  painter.setPen(ToQColor(kTextColour));
  painter.setFont(titleFont_);
  // QRect's two-point constructor includes the second corner, so one pixel is taken off both ways:
  // y from 35 to 75 gives a height of 40.
  DrawFormattedText(painter, PageTitle(), QRect(QPoint(30, 35), QPoint(right - 30, 75) - QPoint(1, 1)), kPageText);
  painter.setFont(textFont_);
  DrawFormattedText(painter, PageText(), QRect(QPoint(30, 63), QPoint(right - 30, 98) - QPoint(1, 1)), kPageText);
}

void CTutorialWnd::CreateChildren() {
  textFont_ = FontFromLogicalHeight(QStringLiteral("Arial"), 17, 400);
  titleFont_ = FontFromLogicalHeight(QStringLiteral("Arial"), 25, 700);
  const int right = ContentRect().width();
  close_ = new CSysButton(CSysButton::kCloseParentOnWhite, client_, QRect(right - 30, 10, 16, 16));
  close_->setObjectName(QStringLiteral("tutorialClose"));
  close_->LoadStateImages(320, 322, 321);
  // The button receives the address of textFont_, so the font is set up first and must stay a
  // member. The rectangle is 120 x 32, ending 30 pixels from the right edge.
  step_ = new CDoButton(QRect(QPoint(right - 150, 438), QPoint(right - 30, 470) - QPoint(1, 1)), client_, &textFont_);
  step_->setObjectName(QStringLiteral("tutorialStep"));
  step_->setText(UiText(10988));
  step_->normalTextColor = kTextColour;
  step_->hoverTextColor = kTextColour;
  step_->pressedTextColor = kTextColour;
  step_->skinStyle = 2;
  step_->captionOffset = 2;
  connect(step_, &CDoButton::activated, this, [this] { Step(); });
  // The pictures are loaded once; the pages only choose between them.
  LoadPngResourceImage(background_, 32799, nullptr, /*premultiply=*/true);
  for (int page = 0; page < 2; ++page) LoadPngResourceImage(pictures_[page], kPictures[page], nullptr, true);
  page_ = 0;
  // Centres the content in the work area; PlaceWindow adds the shadow margins around it.
  const QRect work = WorkArea();
  PlaceWindow(QRect(work.left() + (work.width() - kWidth) / 2, work.top() + (work.height() - kHeight) / 2, kWidth,
                    kHeight));
}

QString CTutorialWnd::PageTitle() const { return UiText(kTitles[page_]); }
QString CTutorialWnd::PageText() const { return UiText(kTexts[page_]); }

// The lambda runs only when the slot is empty, so reopening brings the existing window forward on
// the page it was showing.
CTutorialWnd* CTutorialWnd::Open(QWidget* owner, QSettings& profile, QPointer<CTutorialWnd>& slot) {
  return OpenModalSecondaryWindow(owner, slot, [&] {
    auto* tutorial = new CTutorialWnd(profile, owner);
    tutorial->CreateChildren();
    return tutorial;
  });
}

void CTutorialWnd::Step() {
  if (page_ == 0) {
    page_ = 1;
    step_->setText(UiText(10816));
    step_->update();
    client_->update();
    return;
  }
  // The last step: the user goes on in the window the tutorial was over.
  QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  // The owner is looked up before closing and raised after it, so that it ends up in front. This
  // runs inside the button's own signal, which works because the deletion on close is deferred.
  close();
  if (owner != nullptr) {
    owner->raise();
    owner->activateWindow();
  }
}

void CTutorialWnd::resizeEvent(QResizeEvent* event) {
  SecondaryWindow::resizeEvent(event);
  // Only the client follows a resize; the buttons keep the places CreateChildren gave them.
  if (client_ != nullptr) client_->setGeometry(ContentRect());
}

}  // namespace qx
