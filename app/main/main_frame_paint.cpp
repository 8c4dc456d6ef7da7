// The main window's own drawing: header, status band, progress band and the
// texts of the results view, painted into the content rectangle.
#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <chrono>

#include "app/main/drive_list_controller.h"
#include "app/main/main_frame.h"
#include "common/text/ui_strings.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "uikit/base/colorref.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/base/ui_helpers.h"

namespace qx {
namespace {

QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }
QColor Colour(int r, int g, int b) { return QColor(r, g, b); }

// Reads the steady clock, so a change of the system time cannot make the moving stripes jump. Only
// the difference between two readings means anything.
int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Paints from the back to the front: the frame's own drawing, the background and header, the
// status band, then what only the results view and later modes have. Later steps draw over earlier
// ones, so their order matters.
void CMainFrame::paintEvent(QPaintEvent* event) {
  CBackFrame::paintEvent(event);
  QPainter painter(this);
  const QRect c = Client();
  painter.setClipRect(c);
  // QRect's right() and bottom() name the last pixel inside, so R and B lie one past it. With left
  // 0 and width 800, right() is 799, R is 800 and the border is drawn at R - 1.
  const int L = c.left(), T = c.top(), R = c.right() + 1, B = c.bottom() + 1;
  const int mode = state_.Mode();

  painter.fillRect(c, Colour(253, 253, 250));
  painter.setPen(Colour(153, 153, 153));
  painter.drawLine(R - 1, T, R - 1, B - 1);
  painter.drawLine(L, B - 1, R - 1, B - 1);
  if (mode < kModeResults) {
    painter.setPen(Colour(244, 242, 241));
    painter.drawLine(L + 1, T + 97, R - 2, T + 97);
  }
  painter.setPen(Colour(227, 225, 224));
  painter.drawLine(R - 124, T, R - 124, T + 64);
  painter.drawLine(L, T + 64, R - 1, T + 64);
  painter.drawLine(L, T + 97, R - 1, T + 97);

  painter.setPen(Colour(108, 108, 108));
  painter.setFont(fonts_.title);
  painter.drawText(QRect(L + 84, T + 10, 400, 48), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Quarnex"));
  if (!logo_.isNull()) painter.drawImage(QPoint(L + 12, T + 8), logo_);
  // The tiles fill the rows between the lines at T + 64 and T + 97. They must come before the
  // status texts, which lie on them.
  DrawTiledBitmap(398, painter, L, T + 65, R, T + 97, 0, 0);

  if (mode == kModeNoDrive && driveFrame_ && driveFrame_->isHidden()) {
    painter.setFont(fonts_.status);
    painter.drawText(c, Qt::AlignCenter, Str(10839));
    // "Loading..." is on the screen: the disk list may be read now.
    if (driveListController_->Loading()) driveListController_->FirstRefresh();
  }

  CScannerRezult* result = state_.CurrentResult();
  // Read once, so that one paint keeps to one answer even if the scan ends meanwhile. No result
  // counts as not scanning.
  const bool scanning = result && result->scanning.load();
  painter.setFont(fonts_.status);
  painter.setPen(Colour(114, 114, 114));
  // Both corners belong to the rectangle: R - 19 leaves 18 pixels free on the right, as L + 18
  // does on the left.
  const QRect band(QPoint(L + 18, T + 70), QPoint(R - 19, T + 91));
  if (mode < kModeResults) {
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, Str(10781));
  } else {
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdU16String(state_.statusText));
    if (scanning) {
      painter.setFont(fonts_.statusItalic);
      painter.drawText(band, Qt::AlignRight | Qt::AlignVCenter,
                       QString::fromStdU16String(state_.secondStatusText));
    }
  }
  if (mode < kModeResults) return;

  PaintProgressBand(painter, c);

  // This caption and the blue field lie inside the rows PaintProgressBand fills, so they must be
  // drawn after it.
  if (mode == kModeResults && result && !scanning) {
    painter.setPen(Colour(255, 255, 255));
    painter.setFont(fonts_.status);
    painter.drawText(QRect(QPoint(L + 18, T + 108), QPoint(L + 107, T + 129)), Qt::AlignRight | Qt::AlignVCenter,
                     Str(10354));
    painter.fillRect(QRect(QPoint(L + 126, T + 105), QPoint(R - 187, T + 132)), Colour(71, 143, 204));
  }
  if (mode == kModeResults) {
    painter.setPen(Colour(114, 114, 114));
    painter.setFont(fonts_.filterCaption);
    painter.drawText(QRect(QPoint(L + 18, T + 152), QPoint(L + 199, T + 175)), Qt::AlignLeft | Qt::AlignVCenter,
                     Str(11044));
  }
  // The total of the checked files takes the right end of the status band. The second status text
  // stands there only while scanning, so one paint never draws both. The sizes are summed anew at
  // each paint.
  if (result && !scanning && result->FileCount() != 0) {
    const std::vector<CAbstractFile*>& checked = results_->CheckedFiles();
    uint64_t bytes = 0;
    for (const CAbstractFile* file : checked) bytes += file->size;
    const QString text = QString::fromStdU16String(FormatString(LoadUiString(10628), uint64_t(checked.size())) +
                                                   FormatSizeText(bytes));
    painter.setPen(Colour(0, 0, 0));
    painter.setFont(fonts_.status);
    painter.drawText(QRect(QPoint(R - 518, T + 72), QPoint(R - 19, T + 91)), Qt::AlignRight | Qt::AlignVCenter,
                     text);
  }
}

// Shows one of three states: moving stripes for a busy scan, a plain fill when neither scan nor
// recovery runs, otherwise a bar as long as the share done.
void CMainFrame::PaintProgressBand(QPainter& painter, const QRect& c) {
  const int L = c.left(), T = c.top(), R = c.right() + 1;
  const QRect band(QPoint(L, T + 98), QPoint(R - 1, T + 139));
  CScannerRezult* result = state_.CurrentResult();
  const bool scanning = result && result->scanning.load();
  const bool recovering = result && result->recovering.load();
  // The shift grows by one every 100 ms and starts again after 60 steps, or six seconds: 12345 ms
  // gives 123 % 60 = 3.
  if (state_.busy && scanning) {
    // The stripes move with the 100 ms timer: shifted by the clock at paint time.
    DrawTiledBitmap(345, painter, band.left(), band.top(), band.right() + 1, band.bottom() + 1,
                    int((MonotonicMs() / 100) % 60), 0);
    return;
  }
  if (!scanning && !recovering) {
    painter.fillRect(band, Colour(44, 124, 201));
    return;
  }
  painter.fillRect(band, Colour(243, 242, 241));
  const uint64_t total = state_.progressTotal.load();
  // Without a total there is no share to show, and the divisions below would divide by zero.
  if (total == 0) return;
  // Position and total are two separate reads, so the position is capped to keep the bar within
  // its band.
  const uint64_t done = std::min(state_.progressPos.load(), total);
  // Multiplies before dividing, since done / total alone would be 0 until the end. A band 802 wide
  // with 300 of 1200 done gives 800 * 300 / 1200 = 200.
  const int width = int(uint64_t(std::max(0, band.width() - 2)) * done / total);
  if (width <= 0) return;
  DrawTiledBitmap(345, painter, band.left(), band.top(), band.left() + width, band.bottom() + 1, 0, 0);
  // A shorter bar carries no number, as the text is drawn inside the bar, ending 4 pixels before
  // its edge.
  if (width > 39) {
    // Made when first needed and kept in fonts_ for later paints.
    if (fonts_.percent.family().isEmpty()) fonts_.percent = CreateUiFont(QStringLiteral("Segoe WP N"), 13);
    // Rounds down: 999 of 1000 shows 99%, and 100% appears only when all is done.
    const int percent = int(std::min<uint64_t>(done * 100 / total, 100));
    painter.setPen(Colour(255, 255, 255));
    painter.setFont(fonts_.percent);
    painter.drawText(QRect(band.left(), band.top(), width - 4, band.height()), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("%1%").arg(percent));
  }
}

}  // namespace qx
