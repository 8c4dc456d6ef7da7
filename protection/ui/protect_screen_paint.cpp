// The protection screen's painting: the background, the frames of the shown
// lists, and with a selected partition its picture, name, sizes, the
// protection state, the statistics, the description and the usage bar.
#include <QPaintEvent>
#include <QPainter>

#include "common/text/ui_strings.h"
#include "protection/ui/protect_screen.h"
#include "protection/ui/protect_screen_ids.h"
#include "storage/disks/part.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "uikit/base/draw_text.h"
#include "uikit/controls/do_button.h"

namespace qx {
namespace {

using namespace protect_screen_ids;

constexpr uint32_t kNameFormat = 0x8024;   // left, single line, centred, ellipsis
constexpr uint32_t kRightFormat = 0x8026;  // the same, right-aligned
constexpr uint32_t kWrapFormat = 0x8014;   // word-wrapped

QString Qs(const std::u16string& text) { return QString::fromStdU16String(text); }

// "%d folder" or "%d folders": a count of one takes the singular.
std::u16string Counted(int64_t count, uint32_t singular, uint32_t plural) {
  return FormatString(LoadUiString(count == 1 ? singular : plural), count);
}

// "(12 protected files, 1 folder, 0 deleted files, database size 4 KB)".
std::u16string StatisticsText(const VaultInfo& stats, const std::u16string& databaseSize) {
  return FormatString(LoadUiString(kTextStatistics), Counted(stats.liveFiles, kTextProtectedFile, kTextProtectedFiles),
                      Counted(stats.liveFolders, kTextFolder, kTextFolders),
                      Counted(stats.deletedFiles, kTextDeletedFile, kTextDeletedFiles), databaseSize);
}

}  // namespace

void CProtectScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Paint(painter);
}

void CProtectScreen::Paint(QPainter& painter) {
  const int L = 0, T = 0, R = width();
  const ProtectScreenLayout layout = Layout();
  painter.fillRect(rect(), ToQColor(kListBackground));
  painter.setPen(ToQColor(kListFrame));
  for (const MyGridListCtrl* grid : {folders_, masks_}) {
    if (!grid->isVisible()) continue;
    const QRect frame = grid->geometry().adjusted(-1, -1, 0, 0);
    painter.drawRect(frame);
  }
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) return;

  // 1. The picture.
  const uint64_t size = part->size;
  const uint64_t freeBytes = std::min(part->freeBytes, size);
  const QImage icon = host_.PartitionIcon(*part);
  if (!icon.isNull()) {
    painter.drawImage(QRect(L + 20, T + 6, 48, 48), icon);
  } else {
    const QImage fill = host_.FillImage(ProtectScreenHost::FillLevel(freeBytes, size));
    if (!fill.isNull()) painter.drawImage(QPoint(L + 24, T + 14), fill);
  }
  // 2. The name; 3. the sizes.
  painter.setFont(host_.NameFont());
  painter.setPen(QColor(34, 34, 34));
  DrawFormattedText(painter, Qs(part->GetDisplayName()), WinRect(L + 85, T + 4, R - 368, T + 32), kNameFormat);
  painter.setFont(host_.DetailFont());
  painter.setPen(QColor(153, 153, 153));
  DrawFormattedText(painter,
                    Qs(FormatSizeTextDecimal(size) + u" / " + FormatSizeTextDecimal(freeBytes) + u" free"),
                    WinRect(L + 85, T + 35, R - 368, T + 55), kNameFormat);
  // 4. Whether protection is on.
  painter.setFont(host_.StatusFont());
  painter.setPen(QColor(104, 104, 104));
  DrawFormattedText(painter,
                    Qs(FormatString(LoadUiString(kTextProtectionIs), LoadUiString(conf_.isActive ? kTextOn : kTextOff))),
                    WinRect(L + 35, T + 78, L + 600, T + 102), kNameFormat);
  // 5. "Pellisk" (in the screen's own 16-point face) and the switch's track.
  painter.setFont(bigFont_);
  painter.setPen(QColor(34, 34, 34));
  DrawFormattedText(painter, Qs(LoadUiString(kTextPellisk)), layout.pelliskText, kRightFormat);
  if (!trackImage_.isNull()) painter.drawImage(layout.track, trackImage_);
  // 6. The statistics; in their place, why there are none: the service is
  // stopped, or it could not tell this partition's settings.
  painter.setFont(host_.ListFont());
  painter.setPen(QColor(104, 104, 104));
  QString statistics = Qs(StatisticsText(stats_, databaseSizeText_.toStdU16String()));
  int statisticsRight = L + 600;
  if (serviceShown_ == ServiceShown::kStopped || unreadable_) {
    painter.setPen(QColor(190, 0, 0));
    statistics = Qs(LoadUiString(unreadable_ ? kTextSettingsUnreadable : kTextServiceStopped));
    statisticsRight = R - 35;
  }
  DrawFormattedText(painter, statistics, WinRect(L + 35, T + 106, statisticsRight, T + 122), kNameFormat);
  // 7. The description while both sections are closed.
  if (open_ == ProtectSection::kNone) {
    painter.setPen(QColor(153, 153, 153));
    DrawFormattedText(painter, Qs(LoadUiString(kTextDescription)), WinRect(L + 35, T + 136, R - 35, T + 180),
                      kWrapFormat);
  }
  // 8. The usage bar, 3 pixels high.
  const int barWidth = R - L;
  painter.fillRect(QRect(L, 59, barWidth, 3), host_.BarBackground());
  const int used = ProtectScreenHost::UsedPercent(freeBytes, size);
  painter.fillRect(QRect(L, 59, barWidth * used / 100, 3), host_.BarColour(used));
}

}  // namespace qx
