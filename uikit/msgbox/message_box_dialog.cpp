/*
 * Builds, paints and ends a message box whose text is markup with an information icon beside it.
 * The constructor fills the box state, then LayOut measures the message, fixes the window size and
 * creates the buttons and the optional check box as child widgets. Painting and mouse handling
 * later share the one messageDrawer, so they depend on LayOut having run. A click on a button
 * reaches PressButton, which records a ticked check box and ends the dialog with that button's id
 * as its result.
 */
#include "uikit/msgbox/message_box_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "uikit/base/colorref.h"
#include "uikit/base/teardown.h"
#include "uikit/html/html_markup.h"

namespace qx {
namespace {

constexpr int kLastButtonId = 26;
constexpr char kDefaultCheckBoxText[] = "Do not show again";

}  // namespace

int MessageBoxDialog::InformationIconHandle() {
  // The icon is registered on the first call and later boxes reuse the handle. A QApplication must
  // exist by then, as its style supplies the pixmap.
  static const int handle = RegisterHtmlImage(QApplication::style()
                                                  ->standardIcon(QStyle::SP_MessageBoxInformation)
                                                  .pixmap(CPPHtmlDrawer::kSystemIconSize)
                                                  .toImage());
  return handle;
}

MessageBoxDialog::MessageBoxDialog(const MessageBoxParams& params, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      box_(std::make_unique<CPPMessageBoxTemplate>()) {
  CPPMessageBoxTemplate& box = *box_;
  box.params = params;
  box.caption = params.caption;
  // An empty caption falls back to the title of the owner's window, cut to 260 characters, and an
  // empty title there falls through to "Error".
  if (box.caption.isEmpty() && owner != nullptr) box.caption = owner->window()->windowTitle().left(260);
  if (box.caption.isEmpty()) box.caption = QStringLiteral("Error");
  box.messageFont = QApplication::font("QMessageBox");
  setFont(box.messageFont);
  setMouseTracking(true);
  // Qt no longer clears the background before painting, so paintEvent has to cover the whole
  // window.
  setAttribute(Qt::WA_OpaquePaintEvent);
  box.messageDrawer.NotifyCallback = [this](int, intptr_t) { update(MessageArea()); };
  // The text beside the icon, in a one-row table whose first cell is half
  // the icon size wide.
  box.message =
      QStringLiteral("<table cellpadding=%1><tr><td width=%2><icon handle=0x%3></td><td>%4</td></tr></table>")
          .arg(QString::number(box.iconCellPadding), QString::number(CPPHtmlDrawer::kSystemIconSize / 2),
               QString::number(InformationIconHandle(), 16).toUpper(), params.messageText);
  // LayOut reads message, messageFont and params, so all three must be set before it.
  LayOut();
  setWindowTitle(box.caption);
}

// Members are destroyed before the QWidget base deletes the child widgets, so this has to run
// while box_, which PressButton uses, still exists.
MessageBoxDialog::~MessageBoxDialog() { DisconnectChildrenFrom(*this); }

QRect MessageBoxDialog::MessageArea() const { return QRect(0, 0, width(), box_->messageHeight); }

void MessageBoxDialog::LayOut() {
  CPPMessageBoxTemplate& box = *box_;
  {
    // Measuring needs a painter but no visible surface, so a tiny throwaway image serves.
    QImage scratch(8, 8, QImage::Format_RGB32);
    QPainter painter(&scratch);
    box.messageDrawer.Measure(&painter, box.message, &box.messageSize);
    // The painter dies at the end of this block; the drawer must not keep a pointer to it.
    box.messageDrawer.TargetDC = nullptr;
  }
  box.messageHeight = box.messageSize.height() + 2 * box.textInsetY;
  int contentWidth = box.messageSize.width() + 2 * box.textInsetX;

  QString captions = box.params.buttonCaptions;
  // Captions are separated by line feeds and empty pieces take no id: "Yes\r\n\nNo" gives two
  // buttons with consecutive ids. Pieces whose id would pass kLastButtonId are dropped.
  captions.remove(u'\r');
  std::vector<QString> pieces;
  for (const QString& piece : captions.split(u'\n'))
    if (!piece.isEmpty() && kMessageBoxFirstButton + static_cast<int>(pieces.size()) <= kLastButtonId)
      pieces.push_back(piece);
  const QFontMetrics metrics(box.messageFont);
  for (const QString& piece : pieces) {
    // All buttons share the size the widest caption needs. A caption 45 pixels wide just fits the
    // initial 80, while one of 90 pixels widens every button to 160.
    box.buttonWidth = std::max(box.buttonWidth, html::MulDiv(metrics.horizontalAdvance(piece), 80, 45));
    box.buttonHeight = std::max(box.buttonHeight, html::MulDiv(metrics.height(), 23, 13));
  }
  box.hasCheckBox = (box.params.style & kMessageBoxStyleCheckBox) != 0;
  // With the initial sizes this is 11 + 23 = 34, or 11 + 24 + 23 = 58 with a check box, whose top
  // then falls exactly at messageHeight.
  box.buttonAreaHeight =
      box.buttonMargin + (box.hasCheckBox ? box.checkBoxSize + box.buttonMargin : 0) + box.buttonHeight;
  const int checkX = box.checkBoxLeft + CPPHtmlDrawer::kSystemIconSize + 20;
  const int labelX = checkX + box.checkBoxSize + box.checkBoxSize / 2;
  QString label;
  if (box.hasCheckBox) {
    label = box.params.checkBoxText.isEmpty() ? QString::fromLatin1(kDefaultCheckBoxText)
                                              : box.params.checkBoxText;
    const int labelWidth = metrics.horizontalAdvance(label);
    contentWidth = std::max(contentWidth, labelWidth + 2 * box.checkBoxLeft + 20);
    // The label starts right of the icon column: leave it room to show whole.
    contentWidth = std::max(contentWidth, labelX + labelWidth + box.checkBoxLeft);
  }
  const int count = static_cast<int>(pieces.size());
  // Three buttons of 80 need 11 + 3 * 91 = 284 pixels: the gap counted after the last button
  // serves as the right margin, as both are 11.
  contentWidth = std::max(contentWidth, box.buttonMargin + count * (box.buttonWidth + box.buttonGap));
  const int clientHeight = box.messageHeight + box.buttonAreaHeight;
  setFixedSize(contentWidth, clientHeight);

  const int rowWidth = count * (box.buttonWidth + box.buttonGap) - box.buttonGap;
  // Alignment 1 puts the row at the right, 0 at the left, and other values centre it.
  int x = box.params.buttonAlignment == 1   ? contentWidth - box.buttonMargin - rowWidth
          : box.params.buttonAlignment == 0 ? box.buttonMargin
                                            : (contentWidth - rowWidth) / 2;
  const int top = clientHeight - box.buttonMargin - box.buttonHeight;
  for (int i = 0; i < count; ++i) {
    const int id = kMessageBoxFirstButton + i;
    auto* button = new QPushButton(pieces[static_cast<size_t>(i)], this);
    button->setFont(box.messageFont);
    button->setGeometry(x, top, box.buttonWidth, box.buttonHeight);
    // Without this, Enter would press whichever button has the focus instead of the default one.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, id] { PressButton(id); });
    box.buttons.push_back({id, button});
    x += box.buttonWidth + box.buttonGap;
  }
  // defaultButton is an index into buttons, not an id, and must stay below their count.
  if (!box.buttons.empty()) {
    QPushButton* first = box.buttons[static_cast<size_t>(box.defaultButton)].window;
    first->setDefault(true);
    first->setFocus(Qt::OtherFocusReason);
  }
  if (box.hasCheckBox) {
    const int y = clientHeight - (box.buttonHeight + 2 * box.buttonMargin) - box.checkBoxSize;
    box.checkBox = new QCheckBox(this);
    box.checkBox->setGeometry(checkX, y, box.checkBoxSize, box.checkBoxSize);
    // Reached by Tab only, so a mouse click on it leaves the focus on the button.
    box.checkBox->setFocusPolicy(Qt::TabFocus);
    box.checkLabel = new QLabel(label, this);
    box.checkLabel->setFont(box.messageFont);
    box.checkLabel->setAttribute(Qt::WA_TranslucentBackground);
    const int labelHeight = std::max(box.checkBoxSize, metrics.height());
    // Centres the label on the check box: a label 17 high beside a box of 13 starts 2 pixels above
    // it.
    box.checkLabel->setGeometry(labelX, y + (box.checkBoxSize - labelHeight) / 2,
                                metrics.horizontalAdvance(label) + 2, labelHeight);
  }
}

void MessageBoxDialog::PressButton(int id) {
  CPPMessageBoxTemplate& box = *box_;
  // The caller's flag is only ever set to true here, so the caller must initialise it and keep it
  // alive until a button is pressed. The answer is stored only when a prefix was given, under the
  // prefix followed by the message number.
  if (box.checkBox != nullptr && box.checkBox->isChecked()) {
    if (box.params.ticked != nullptr) *box.params.ticked = true;
    if (!box.params.valuePrefix.isEmpty())
      WriteRememberedAnswer(box.params.valuePrefix + QString::number(box.params.messageNumber), id);
  }
  done(id);
}

void MessageBoxDialog::paintEvent(QPaintEvent*) {
  CPPMessageBoxTemplate& box = *box_;
  // Composing off screen and copying once avoids flicker and fills every pixel.
  QImage image(size(), QImage::Format_RGB32);
  image.fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
  {
    QPainter painter(&image);
    box.messageDrawer.TargetDC = &painter;
    box.messageDrawer.MeasureOnly = 0;
    QSize drawn;
    // The same insets as in LayOut, so the height passed equals the measured one.
    box.messageDrawer.Draw(&drawn, QRect(box.textInsetX, box.textInsetY, width() - 2 * box.textInsetX,
                                         box.messageHeight - 2 * box.textInsetY));
    box.messageDrawer.TargetDC = nullptr;
  }
  QPainter(this).drawImage(0, 0, image);
}

void MessageBoxDialog::mouseMoveEvent(QMouseEvent* event) {
  // Moves arrive with no button held because the constructor turned mouse tracking on.
  if (box_->messageDrawer.HoverLink(event->position().toPoint())) {
    setCursor(box_->messageDrawer.HandCursor);
  } else {
    unsetCursor();
  }
  QDialog::mouseMoveEvent(event);
}

void MessageBoxDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) box_->messageDrawer.ClickLink(event->position().toPoint());
  QDialog::mousePressEvent(event);
}

void MessageBoxDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace qx
