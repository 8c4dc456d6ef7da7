/*
 * Shows one found file as a caption with its name and size above a read-only hex control. The
 * constructor makes only the painted client; CreateChildren adds the close button and the control,
 * and has to run before ShowFile for any bytes to appear, since without the control only the
 * caption data changes. ShowFile wraps the file in a source and hands it to the control, then
 * repaints the caption from the stored name and size. Both ways out, OnClosing and the destructor,
 * stop the reading first.
 */
#include "app/windows/hex_viewer_wnd.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "app/windows/hex_data_source.h"
#include "scancontrol/ui/profile.h"
#include "session/main_frame_state.h"
#include "storage/model/abstract_file.h"
#include "storage/text/path_helpers.h"
#include "storage/text/size_text.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/skin_scroll_area.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

constexpr Colorref kCaptionBand = Rgb(227, 226, 224);
const QString kCaptionTitle = QStringLiteral("Quarnex - Hex preview:");

QString FromU16(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ShadowDescription CHexViewerBack() {
  return {CBackFrame::kMainWindowPieces, true, QSize(700, 500), QSize(200, 100)};
}

// Tries ever shorter forms and returns the first that fits. For \a\b\name.bin the search for the
// first folder's end starts at 1, past the leading backslash, so firstSlash is 2 and lastSlash 4,
// giving \a\...\name.bin and then ...\name.bin. A path such as C:\name.bin has one backslash for
// both, so it goes straight to ...\name.bin.
QString CompactResultsPath(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const QString ellipsis = QStringLiteral("...");
  const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('\\'));
  if (lastSlash > 0) {
    const QString name = path.mid(lastSlash);  // with its "\"
    const qsizetype firstSlash = path.indexOf(QLatin1Char('\\'), path.startsWith(QLatin1Char('\\')) ? 1 : 0);
    if (firstSlash > 0 && firstSlash < lastSlash) {
      const QString kept = path.left(firstSlash + 1) + ellipsis + name;
      if (metrics.horizontalAdvance(kept) <= width) return kept;
    }
    const QString bare = ellipsis + name;
    if (metrics.horizontalAdvance(bare) <= width) return bare;
    return metrics.elidedText(bare, Qt::ElideMiddle, width);
  }
  return metrics.elidedText(path, Qt::ElideMiddle, width);
}

// The window's content: the background, the caption band and its text.
class CHexViewerWnd::Client : public QWidget {
 public:
  explicit Client(CHexViewerWnd* viewer) : QWidget(viewer), viewer_(viewer) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    font_ = CreateUiFont(QStringLiteral("Segoe WP N"), 13);
  }

  QString Caption() const {
    if (!viewer_->showing_) return kCaptionTitle;
    const QFontMetrics metrics(font_);
    // The name may take the window width less 380 pixels, 320 in a window 700 wide; max keeps a
    // narrow window from asking for a negative width.
    return kCaptionTitle + QLatin1Char(' ') +
           CompactResultsPath(viewer_->displayName_, metrics, std::max(width() - 380, 0)) + QLatin1Char(' ') +
           QLatin1Char('(') + FromU16(FormatSizeText(viewer_->fileSize_)) + QLatin1Char(')');
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(kSkinBackground));
    painter.fillRect(QRect(0, 0, width(), kCaptionHeight), ToQColor(kCaptionBand));
    painter.setFont(font_);
    painter.setPen(Qt::black);
    DrawFormattedText(painter, Caption(), QRect(20, 0, std::max(width() - 20, 0), kCaptionHeight),
                      DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  }

 private:
  CHexViewerWnd* viewer_;
  QFont font_;
};

CHexViewerWnd::CHexViewerWnd(QSettings& profile, QWidget* owner)
    : SecondaryWindow(CHexViewerBack(), profile, QLatin1String(kProfileHexFrameGroup), owner) {
  setWindowTitle(QStringLiteral("Quarnex - Hex viewer"));
  client_ = new Client(this);
  client_->setGeometry(ContentRect());
}

// hex_ is a descendant of client_ and so still exists here: Qt deletes child widgets in the base
// destructor, after this body. It is null when CreateChildren never ran.
CHexViewerWnd::~CHexViewerWnd() {
  // Deleted without closing: the reader stops before the file is forgotten.
  if (hex_ != nullptr) hex_->StopReading();
}

QRect CHexViewerWnd::DefaultContentRect(const QRect& workArea) {
  // QRect::right() is left + width - 1, hence the + 1. In a work area of 1920 x 1040 at 0, 0 this
  // gives left 1220 and top 270: against the right edge, centred in height.
  return QRect(workArea.right() + 1 - 700, workArea.top() + workArea.height() / 2 - 250, 700, 500);
}

void CHexViewerWnd::CreateChildren() {
  const QSize client = ContentRect().size();
  close_ = new CSysButton(CSysButton::kCloseParent, client_, QRect(client.width() - 36, 18, 18, 18));
  close_->setObjectName(QStringLiteral("hexClose"));
  close_->LoadStateImages(320, 322, 321);
  hex_ = new CHexEditBase(client_, /*multiLine=*/true);
  hex_->setObjectName(QStringLiteral("hexControl"));
  AttachSkinScrollBars(hex_, ScrollSkin());
  hex_->SetAddressDigits(8);
  hex_->SetShowAddress(true);
  hex_->SetShowCharacters(true);
  hex_->SetBytesPerRow(16, /*automatic=*/true);
  hex_->SetReadOnly(true);
  LayoutContent();
  PlaceWindow(DefaultContentRect(WorkArea()));
  hex_->setFocus();
}

void CHexViewerWnd::ShowFile(const CAbstractFile& file) {
  MainFrameState* frame = TheMainFrame();
  ShowFile(file, frame ? frame->SelectedFileSystem() : nullptr);
}

void CHexViewerWnd::ShowFile(const CAbstractFile& file, const CAbstractFileSystem* fileSystem) {
  showing_ = true;
  displayName_ = FromU16(FindFileName(file.GetPath()));
  fileSize_ = file.size;
  // An empty file gets a null source, which also replaces the data of the file shown before.
  if (hex_ != nullptr) {
    // The control clears its selection and puts the caret on byte 0.
    hex_->SetDataSource(file.size > 0 ? std::make_shared<FoundFileHexSource>(file, fileSystem) : nullptr);
  }
  client_->update(0, 0, client_->width(), kCaptionHeight);
}

QString CHexViewerWnd::CaptionText() const { return client_->Caption(); }

void CHexViewerWnd::OnClosing() {
  if (hex_ != nullptr) hex_->StopReading();
}

// The control with its bars: (5, 55), the width less 5, the height less 60.
void CHexViewerWnd::LayoutContent() { LayoutBandWindow(client_, close_, hex_, 5); }

}  // namespace qx
