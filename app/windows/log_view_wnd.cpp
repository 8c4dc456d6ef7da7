#include "app/windows/log_view_wnd.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>

#include "scancontrol/ui/profile.h"
#include "uikit/base/colorref.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/skin_scroll_area.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

const QString kLogTitle = QStringLiteral("Quarnex - Errors");

}  // namespace

ShadowDescription CLogViewBack() {
  return {CBackFrame::kMainWindowPieces, true, QSize(700, 500), QSize(200, 100)};
}

CLogViewWnd::CLogViewWnd(QSettings& profile, QWidget* owner)
    : SecondaryWindow(CLogViewBack(), profile, QLatin1String(kProfileLogViewGroup), owner) {
  setWindowTitle(kLogTitle);
  captionFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 13);
  client_ = new SecondaryClient(this, ToQColor(kSkinBackground), [this](QPainter& painter) {
    PaintCaptionBand(painter, client_->width(), kLogTitle, captionFont_, 500);
  });
  client_->setGeometry(ContentRect());
}

QRect CLogViewWnd::DefaultContentRect(const QRect& workArea) {
  return QRect(workArea.right() + 1 - 1050, workArea.top() + workArea.height() / 2 - 250, 700, 500);
}

void CLogViewWnd::CreateChildren() {
  const QSize client = ContentRect().size();
  close_ = new CSysButton(CSysButton::kCloseParent, client_, QRect(client.width() - 36, 18, 18, 18));
  close_->setObjectName(QStringLiteral("logClose"));
  close_->LoadStateImages(320, 322, 321);
  text_ = new QPlainTextEdit(client_);
  text_->setObjectName(QStringLiteral("1222"));
  text_->setReadOnly(true);
  // Read-only text keeps selecting with the mouse and the keyboard, so that
  // the user can copy the names of the files that failed.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFont(CreateUiFont(QStringLiteral("Segoe WP N"), 10));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFrameShape(QFrame::NoFrame);
  AttachSkinScrollBars(text_, ScrollSkin());
  // The report is taken in by pieces: nothing of it is to be undone.
  text_->setUndoRedoEnabled(false);
  LayoutContent();
  PlaceWindow(DefaultContentRect(WorkArea()));
  text_->setFocus();
}

void CLogViewWnd::SetText(const QString& text) {
  if (text_ == nullptr) return;
  if (loader_ == nullptr) {
    loader_ = new QTimer(this);
    loader_->setInterval(0);
    connect(loader_, &QTimer::timeout, this, [this] {
      QElapsedTimer slice;
      slice.start();
      // Slices of whole lines, as many as fit in the time of one slice.
      while (slice.elapsed() < kLoadSliceMs)
        if (!LoadSlice(8 * 1024)) break;
      if (!Loading()) loader_->stop();
    });
  }
  loader_->stop();
  pending_ = text;
  loaded_ = 0;
  // The document ends a line at CR LF, a lone CR or LF itself; no copy of
  // a large report is made to convert them first.
  text_->clear();
  LoadSlice(kFirstSliceChars);
  if (Loading()) {
    loader_->start();
  } else {
    pending_.clear();
    loaded_ = 0;
  }
}

bool CLogViewWnd::LoadSlice(qsizetype chars) {
  if (!Loading()) return false;
  qsizetype end = std::min(pending_.size(), loaded_ + chars);
  // Cut after a line end (and never between the CR and LF of one).
  if (end < pending_.size()) {
    const qsizetype lineEnd = pending_.lastIndexOf(QLatin1Char('\n'), end - 1);
    if (lineEnd >= loaded_) end = lineEnd + 1;
  }
  QTextCursor cursor(text_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringView(pending_).sliced(loaded_, end - loaded_).toString());
  loaded_ = end;
  if (!Loading()) {
    pending_.clear();
    loaded_ = 0;
    return false;
  }
  return true;
}

void CLogViewWnd::FinishLoading() {
  if (!Loading()) return;
  if (loader_ != nullptr) loader_->stop();
  while (LoadSlice(pending_.size())) {
  }
}

QString CLogViewWnd::Text() const {
  const_cast<CLogViewWnd*>(this)->FinishLoading();
  return text_ != nullptr ? text_->toPlainText() : QString();
}

// The base watches the whole application (for Escape), so the text
// control's events pass here too.
bool CLogViewWnd::eventFilter(QObject* watched, QEvent* event) {
  // Selecting all, copying and the text control's menu see the whole report.
  if (text_ != nullptr && Loading() && (watched == text_ || watched == text_->viewport())) {
    if (event->type() == QEvent::ContextMenu) FinishLoading();
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Copy)) FinishLoading();
    }
  }
  return SecondaryWindow::eventFilter(watched, event);
}

void CLogViewWnd::LayoutContent() { LayoutBandWindow(client_, close_, text_, 5); }

}  // namespace qx
