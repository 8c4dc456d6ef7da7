/*
 * Shows the about box and paints its picture and texts directly on a client widget instead of
 * using labels. Open builds it in two steps: the constructor makes the client and hands it
 * PaintContent as its painter, then CreateChildren loads fonts, picture and texts, adds the close
 * button and places the window. Since the texts are painted from members, changing one needs a
 * repaint of client_.
 */
#include "app/windows/about_wnd.h"

#include <QKeyEvent>
#include <QPainter>

#include "common/text/ui_strings.h"
#include "common/text/version_info.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

QString FromU16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr Colorref kTextColour = Rgb(74, 74, 74);
constexpr Colorref kNoticeColour = Rgb(155, 155, 155);
// As with Win32's DrawText, DT_NOPREFIX has an ampersand drawn as itself instead of underlining
// the next letter.
constexpr unsigned kCentredText = DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX;

}  // namespace

ShadowDescription CAboutBack() {
  return {CBackFrame::kSecondaryWindowPieces, false, QSize(CAboutWnd::kWidth, CAboutWnd::kHeight), QSize()};
}

CAboutWnd::CAboutWnd(QSettings& profile, QWidget* owner)
    : SecondaryWindow(CAboutBack(), profile, QString(), owner) {
  setWindowTitle(FromU16(LoadUiString(10889)));
  client_ = new SecondaryClient(this, Qt::white, [this](QPainter& painter) { PaintContent(painter); });
  client_->setGeometry(ContentRect());
}

// The picture and the three lines over the white content.
void CAboutWnd::PaintContent(QPainter& painter) const {
  if (!picture_.isNull()) painter.drawImage(QPoint(0, 50), picture_);
  const int right = client_->width();
  painter.setPen(ToQColor(kTextColour));
  painter.setFont(titleFont_);
  // QRect's two-point form includes its bottom-right corner, hence the minus one: on a client 350
  // wide the name gets x 20 to 329, 310 pixels. The version's rectangle starts ten pixels before
  // this one ends.
  DrawFormattedText(painter, QStringLiteral("Quarnex"), QRect(QPoint(20, 290), QPoint(right - 20, 330) - QPoint(1, 1)),
                    kCentredText);
  painter.setFont(textFont_);
  DrawFormattedText(painter, VersionLine(), QRect(QPoint(20, 320), QPoint(right - 20, 360) - QPoint(1, 1)),
                    kCentredText);
  painter.setPen(ToQColor(kNoticeColour));
  DrawFormattedText(painter, notice_, QRect(QPoint(20, 450), QPoint(right - 20, 490) - QPoint(1, 1)), kCentredText);
}

// Needs client_ from the constructor, as the close button is placed on it.
void CAboutWnd::CreateChildren() {
  textFont_ = FontFromLogicalHeight(QStringLiteral("Arial"), 15, 400);
  titleFont_ = FontFromLogicalHeight(QStringLiteral("Arial"), 25, 700);
  const int right = ContentRect().width();
  close_ = new CSysButton(CSysButton::kCloseParentOnWhite, client_,
                          QRect(QPoint(right - 30, 10), QPoint(right - 14, 26) - QPoint(1, 1)));
  close_->setObjectName(QStringLiteral("aboutClose"));
  close_->LoadStateImages(320, 322, 321);
  LoadPngResourceImage(picture_, 32791, nullptr, /*premultiply=*/true);
  version_ = FromU16(GetVersionInfoString(u"FileVersion"));
  notice_ = FromU16(GetVersionInfoString(u"LegalCopyright"));
  const QRect work = WorkArea();
  PlaceWindow(QRect(work.left() + (work.width() - kWidth) / 2, work.top() + (work.height() - kHeight) / 2, kWidth,
                    kHeight));
}

// Call it after CreateChildren, which sets version_ from the build and would overwrite an earlier
// value.
void CAboutWnd::SetVersion(const QString& version) {
  version_ = version;
  client_->update();
}

// The slot is a QPointer, so it turns null by itself when the window is destroyed.
CAboutWnd* CAboutWnd::Open(QWidget* owner, QSettings& profile, QPointer<CAboutWnd>& slot) {
  return OpenModalSecondaryWindow(owner, slot, [&] {
    auto* about = new CAboutWnd(profile, owner);
    about->CreateChildren();
    return about;
  });
}

void CAboutWnd::keyPressEvent(QKeyEvent* event) {
  // Enter does not close the box (it is no dialog's default button).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  SecondaryWindow::keyPressEvent(event);
}

void CAboutWnd::resizeEvent(QResizeEvent* event) {
  SecondaryWindow::resizeEvent(event);
  // close_ stays null until CreateChildren has run, so a resize before that must skip it.
  // Afterwards the button keeps the 30 pixel distance from the right edge that it was created
  // with.
  if (client_ != nullptr) client_->setGeometry(ContentRect());
  if (close_ != nullptr) close_->move(ContentRect().width() - 30, 10);
}

}  // namespace qx
