/*
 * Shows disks and their partitions as rows of a tree and turns clicks on parts of a row into
 * signals about the disk or partition behind it. AddDisk and AddPartition put the object's address
 * into a model item and the item's address into the object's treeItem, so an object must outlive
 * its row. drawRow reads the address back and paints from values stored in the object. The mouse
 * handlers ask ZoneAt what lies under the pointer and keep the pressed and hovered row and zone,
 * which the painting code reads for its colours. ZoneAt and PaintButtons measure from the same
 * right edge but hold their offsets separately, so moving a button means changing both.
 */
#include "app/main/list_drive.h"

#include <QApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <algorithm>

#include "common/text/ui_strings.h"
#include "scancontrol/session/data_folder.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/text/size_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/base/ui_helpers.h"
#include "uikit/controls/skin_scroll_area.h"

namespace qx {
namespace {

// The object's address, stored as a CAbstract pointer; the role below tells drawRow whether to
// cast it down to CPart or CDisk, so the two must be set together.
constexpr int kObjectRole = Qt::UserRole + 1;
constexpr int kIsPartRole = Qt::UserRole + 2;
const QColor kBackground(253, 253, 250);
const QColor kBarBackground(229, 228, 227);
const QColor kNameColour(34, 34, 34);
const QColor kSizeColour(153, 153, 153);
const QColor kHover(190, 0, 0);
const QColor kPressed(102, 27, 27);

QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }
// Names from disks are shown as they are: no mnemonics, no markup.
QString PlainText(const std::u16string& text) { return QString::fromStdU16String(text); }

// Whole percent, rounded down: size 1000 with 250 free gives 75. Free space is cut to the size
// first, as the unsigned subtraction would otherwise wrap, and a size of 0 gives 0 instead of a
// division by zero.
int UsedPercent(uint64_t size, uint64_t freeBytes) {
  if (size == 0) return 0;
  freeBytes = std::min(freeBytes, size);
  return int((size - freeBytes) * 100 / size);
}

// Decides whether a partition row gets a usage bar and whether its stored free bytes count at all;
// a type name of "raw" is treated like having no file system. The pointer must not be null.
bool HasOpenFileSystem(const CPart* part) {
  return !part->HasNoFileSystem() && part->fileSystemTypeName != u"raw";
}

}  // namespace

CListDrive::CListDrive(QWidget* parent) : QTreeView(parent), model_(new QStandardItemModel(this)) {
  setObjectName(QStringLiteral("driveList"));
  setModel(model_);
  setHeaderHidden(true);
  // Decoration and indentation are off because drawRow paints its own arrow and partition rows
  // start at the same left edge as disk rows.
  setRootIsDecorated(false);
  setIndentation(0);
  // Holds because AddDisk and AddPartition give their items the same height; a row of another
  // height would break the layout Qt derives from this promise.
  setUniformRowHeights(true);
  // Without tracking, move events come only while a button is held, and the hover colours would
  // not follow the pointer.
  setMouseTracking(true);
  // Double clicks are handled in mouseDoubleClickEvent; the tree's own expanding would toggle the
  // row a second time.
  setExpandsOnDoubleClick(false);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  nameFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 16);
  smallFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 14);
  sizeFont_ = CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 11);
  buttonFont_ = CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 16);
  AttachSkinScrollBars(this, ScrollSkin());
}

CListDrive::~CListDrive() = default;

// Both bounds of a zone are exclusive, and the gaps between zones give kNoZone. On a row from 0 to
// 800, x 3 to 409 is kExpand, 441 to 548 kPrimary, 554 to 584 kMethods, 591 to 684 kProtect and
// 701 to 774 kExtras.
CListDrive::Zone CListDrive::ZoneAt(int x, int left, int right) {
  if (x > left + 2 && x < right - 390) return kExpand;
  if (x > right - 360 && x < right - 251) return kPrimary;
  if (x > right - 247 && x < right - 215) return kMethods;
  if (x > right - 210 && x < right - 115) return kProtect;
  if (x > right - 100 && x < right - 25) return kExtras;
  return kNoZone;
}

// The limits belong to the lower step: 34 is still green, 35 to 66 yellow, and 67 upwards red.
QColor CListDrive::BarColour(int usedPercent) {
  if (usedPercent > 66) return QColor(218, 49, 16);
  if (usedPercent > 34) return QColor(218, 192, 16);
  return QColor(0, 218, 0);
}

// 250 free of 1000 gives level 2. A wholly free volume would give 10, so the result is capped at
// 9, the last of the ten pictures PaintPartition picks from.
int CListDrive::FillLevel(uint64_t freeBytes, uint64_t size) {
  if (size == 0) return 0;
  freeBytes = std::min(freeBytes, size);
  return int(std::min<uint64_t>(freeBytes * 10 / size, 9));
}

// The model owns the item, while the disk stays the caller's.
QStandardItem* CListDrive::AddDisk(CDisk* disk) {
  auto* item = new QStandardItem;
  item->setEditable(false);
  // The cast to CAbstract comes before the address is taken, because RowObject turns the number
  // straight back into a CAbstract pointer; a CDisk address could differ from that of its base.
  item->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(static_cast<CAbstract*>(disk))), kObjectRole);
  item->setData(false, kIsPartRole);
  item->setSizeHint(QSize(0, kRowHeight));
  model_->appendRow(item);
  disk->treeItem = reinterpret_cast<uintptr_t>(item);
  return item;
}

QStandardItem* CListDrive::AddPartition(CDisk* disk, CPart* part) {
  auto* parent = reinterpret_cast<QStandardItem*>(disk->treeItem);
  // A disk whose handle is zero has no row yet and gets one here, so partitions may be added
  // without calling AddDisk first.
  if (!parent) parent = AddDisk(disk);
  auto* item = new QStandardItem;
  item->setEditable(false);
  item->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(static_cast<CAbstract*>(part))), kObjectRole);
  item->setData(true, kIsPartRole);
  item->setSizeHint(QSize(0, kRowHeight));
  parent->appendRow(item);
  part->treeItem = reinterpret_cast<uintptr_t>(item);
  return item;
}

void CListDrive::RemoveDisk(CDisk* disk) {
  auto* item = reinterpret_cast<QStandardItem*>(disk->treeItem);
  if (!item) return;
  // The handles are zeroed before removeRow deletes the disk's item together with its children, so
  // the listed partitions and the disk don't keep addresses of freed items. A disk without a row
  // is left alone.
  for (CPart* part : disk->Partitions()) part->treeItem = 0;
  disk->treeItem = 0;
  model_->removeRow(item->row());
}

void CListDrive::Clear() { model_->clear(); }

// Counts partition rows whether or not their disk is expanded: two disks with three and no
// partitions give 5.
int CListDrive::RowCount() const {
  int rows = 0;
  for (int i = 0; i < model_->rowCount(); ++i) rows += 1 + model_->item(i)->rowCount();
  return rows;
}

CAbstract* CListDrive::RowObject(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return reinterpret_cast<CAbstract*>(index.data(kObjectRole).value<quintptr>());
}

// Searches disks and their child rows by address, without using treeItem, so the object is never
// dereferenced. An object without a row gives an invalid index.
QModelIndex CListDrive::IndexOf(const CAbstract* object) const {
  for (int i = 0; i < model_->rowCount(); ++i) {
    QStandardItem* disk = model_->item(i);
    if (RowObject(disk->index()) == object) return disk->index();
    for (int j = 0; j < disk->rowCount(); ++j)
      if (RowObject(disk->child(j)->index()) == object) return disk->child(j)->index();
  }
  return {};
}

// Spans the full viewport width, as drawRow does. An object that has no row, or whose disk is
// collapsed, gives a rectangle of height 0.
QRect CListDrive::RowRect(const CAbstract* object) const {
  const QRect cell = visualRect(IndexOf(object));
  return QRect(0, cell.top(), viewport()->width(), cell.height());
}

void CListDrive::paintEvent(QPaintEvent* event) {
  {
    // This painter has to end before the base class paints, since Qt allows one active painter on
    // a widget at a time; hence the inner block.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kBackground);
  }
  QTreeView::paintEvent(event);
}

// Pressed wins over hover, and both need the matching row as well as the zone, so the same button
// on other rows keeps its normal colour.
QColor CListDrive::ZoneColour(Zone zone, bool pressedRow, bool hoverRow, const QColor& normal) const {
  if (pressedRow && pressedZone_ == zone) return kPressed;
  if (hoverRow && hoverZone_ == zone) return kHover;
  return normal;
}

void CListDrive::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The row starts at 0 and covers the whole viewport, the same span the mouse handlers pass to
  // ZoneAt; a narrower rectangle would shift the painted buttons away from their click zones.
  const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
  painter->save();
  painter->fillRect(row, kBackground);
  const bool pressedRow = pressedRow_ == index;
  const bool hoverRow = hoverRow_ == index;
  if (model_->hasChildren(index)) {
    const QImage& arrow = SkinRegistry::Shared().Png(isExpanded(index) ? 361 : 347);
    if (!arrow.isNull()) painter->drawImage(QPoint(row.left() + 16, row.top() + 30), arrow);
  }
  CAbstract* object = RowObject(index);
  if (object) {
    // The static casts below are valid only because this flag was stored along with the object's
    // address.
    if (index.data(kIsPartRole).toBool())
      PaintPartition(*painter, row, static_cast<CPart*>(object), pressedRow, hoverRow);
    else
      PaintDisk(*painter, row, static_cast<CDisk*>(object), pressedRow, hoverRow);
  }
  painter->restore();
}

void CListDrive::PaintButtons(QPainter& painter, const QRect& row, uint32_t captionId, bool pressedRow,
                              bool hoverRow, bool withProtect) const {
  // QRect::right() is the last pixel inside, so one is added: on an 800 pixel row R is 800, the
  // value ZoneAt gets as its right edge, and the primary button is drawn from 442.
  const int R = row.right() + 1, T = row.top();
  const bool pressed = pressedRow && pressedZone_ == kPrimary;
  SkinRegistry& skin = SkinRegistry::Shared();
  if (pressed)
    DrawThreeSliceImage(skin.Png(403), skin.Png(399), R - 358, T + 14, R - 251, skin.Png(401), painter);
  else
    DrawThreeSliceImage(skin.Png(402), skin.Png(404), R - 358, T + 14, R - 251, skin.Png(400), painter);
  painter.setFont(buttonFont_);
  painter.setPen(ZoneColour(kPrimary, pressedRow, hoverRow, kNameColour));
  painter.drawText(QRect(QPoint(R - 358, T + 12), QPoint(R - 252, T + 43)), Qt::AlignCenter, Str(captionId));

  painter.setFont(smallFont_);
  painter.setPen(ZoneColour(kExtras, pressedRow, hoverRow, QColor(104, 104, 104)));
  painter.drawText(QRect(QPoint(R - 100, T + 14), QPoint(R - 41, T + 43)), Qt::AlignRight | Qt::AlignVCenter,
                   Str(10707));
  const QImage& arrow = skin.Png(347);
  if (!arrow.isNull()) painter.drawImage(QPoint(R - 35, T + 30), arrow);

  if (withProtect) {
    painter.setPen(ZoneColour(kProtect, pressedRow, hoverRow, QColor(104, 104, 104)));
    painter.drawText(QRect(QPoint(R - 215, T + 14), QPoint(R - 116, T + 43)), Qt::AlignRight | Qt::AlignVCenter,
                     Str(10047));
    painter.setPen(QColor(227, 225, 224));
    painter.drawLine(R - 105, T + 22, R - 105, T + 38);
  }
  // The pressed picture takes precedence over the hover one, in the same order as ZoneColour.
  const int methodsImage =
      pressedRow && pressedZone_ == kMethods ? 405 : (hoverRow && hoverZone_ == kMethods ? 435 : 406);
  const QImage& methods = skin.Png(methodsImage);
  if (!methods.isNull()) painter.drawImage(QPoint(R - 247, T + 14), methods);
}

void CListDrive::PaintPartition(QPainter& painter, const QRect& row, CPart* part, bool pressedRow,
                                bool hoverRow) const {
  const int L = row.left(), T = row.top(), R = row.right() + 1;
  const bool open = HasOpenFileSystem(part);
  const uint64_t size = part->size;
  const uint64_t freeBytes = PartitionFreeBytes(*part);
  const QString line = PartitionSizeLine(*part);
  painter.setFont(sizeFont_);
  painter.setPen(kSizeColour);
  // With a usage bar the text starts at 136 to clear it; without one it moves left to 105, in line
  // with the name.
  const QRect sizeRect(QPoint(L + (open ? 136 : 105), T + 35), QPoint(R - 353, T + 54));
  painter.drawText(sizeRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(line, Qt::ElideRight, sizeRect.width()));
  if (open) {
    // A QRect made of two points includes both, so this background is 22 pixels wide and 4 high,
    // matching the full width of BarWidth.
    painter.fillRect(QRect(QPoint(L + 105, T + 43), QPoint(L + 126, T + 46)), kBarBackground);
    const int used = UsedPercent(size, freeBytes);
    // At 75 percent the bar is 16 pixels wide; below 5 percent the width rounds down to 0 and
    // nothing is filled.
    const int width = BarWidth(used);
    if (width > 0) painter.fillRect(QRect(L + 105, T + 43, width, 4), BarColour(used));
  }
  painter.setFont(nameFont_);
  painter.setPen(kNameColour);
  const QRect nameRect(QPoint(L + 105, T + 4), QPoint(R - 369, T + 31));
  painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(PlainText(part->GetDisplayName()), Qt::ElideRight, nameRect.width()));
  const uint32_t caption = part->GetPrimaryActionTextId(DataFolderPath());
  PaintButtons(painter, row, caption, pressedRow, hoverRow, part->CanBeProtected());
  // Uses pictures 350 to 359. A partition without an open file system counts as all free and so
  // shows 359, unless its size is 0, which gives 350.
  const QImage& fill = SkinRegistry::Shared().Png(350 + FillLevel(freeBytes, size));
  if (!fill.isNull()) painter.drawImage(QPoint(L + 37, T + 16), fill);
  if (ShowsProtection(*part)) {
    const QImage& overlay = SkinRegistry::Shared().Png(389);
    // Placed by its lower right corner, so an overlay of another size stays anchored to the same
    // point of the picture.
    if (!overlay.isNull()) painter.drawImage(QPoint(L + 78 - overlay.width(), T + 48 - overlay.height()), overlay);
  }
}

bool CListDrive::ShowsProtection(const CPart& part) {
  return part.CanBeProtected() && part.protectionConf && part.protectionConf->hasMdata &&
         part.protectionConf->isActive;
}

// Reports the full size when there is nothing to measure, which makes the usage 0 percent.
// Otherwise the stored value is cut to the size, so callers can subtract it without wrapping.
uint64_t CListDrive::PartitionFreeBytes(const CPart& part) {
  if (!HasOpenFileSystem(&part) || part.mountPath.empty()) return part.size;
  return std::min(part.freeBytes, part.size);
}

QString CListDrive::PartitionSizeLine(const CPart& part) {
  QString line = PlainText(part.fileSystemTypeName) + QStringLiteral(", ") + PlainText(FormatSizeTextDecimal(part.size));
  if (!part.mountPath.empty())
    line += QStringLiteral(" / ") + PlainText(FormatSizeTextDecimal(PartitionFreeBytes(part))) + QStringLiteral(" free");
  return line;
}

uint64_t CListDrive::DiskFreeBytes(const CDisk& disk) {
  // The sum over the mounted partitions (lost ones aside) of what each last
  // reported, never asked here; with none mounted the whole disk counts as
  // free, so an unmounted disk shows no usage.
  const uint64_t size = disk.geometry.diskSize;
  uint64_t freeBytes = 0;
  bool anyMounted = false;
  for (CPart* part : disk.Partitions()) {
    if (part->mountPath.empty() || part->IsLostPartition()) continue;
    anyMounted = true;
    const uint64_t free = PartitionFreeBytes(*part);
    // The sum stops at UINT64_MAX instead of wrapping round to a small number.
    freeBytes = free > UINT64_MAX - freeBytes ? UINT64_MAX : freeBytes + free;
  }
  // Once one partition is mounted, space outside the mounted ones counts as used: a disk of 1000
  // whose single mounted partition has 100 free reports 100, which PaintDisk shows as 90 percent
  // used.
  return anyMounted ? std::min(freeBytes, size) : size;
}

QString CListDrive::DiskSizeLine(const CDisk& disk) {
  const uint64_t size = disk.geometry.diskSize, freeBytes = DiskFreeBytes(disk);
  QString line = PlainText(FormatSizeTextDecimal(size));
  // Free space is named only when it is below the size, so a disk with nothing mounted shows its
  // size alone.
  if (size > freeBytes)
    line += QStringLiteral(" / ") + PlainText(FormatSizeTextDecimal(freeBytes)) + QStringLiteral(" free");
  return line;
}

void CListDrive::PaintDisk(QPainter& painter, const QRect& row, CDisk* disk, bool pressedRow, bool hoverRow) const {
  const int L = row.left(), T = row.top(), R = row.right() + 1, B = row.bottom() + 1;
  const uint64_t size = disk->geometry.diskSize;
  const uint64_t freeBytes = DiskFreeBytes(*disk);
  const QString line = DiskSizeLine(*disk);
  painter.setFont(sizeFont_);
  painter.setPen(kSizeColour);
  painter.drawText(QRect(QPoint(L + 39, T + 35), QPoint(R - 353, T + 54)), Qt::AlignLeft | Qt::AlignVCenter, line);
  painter.setFont(nameFont_);
  painter.setPen(kNameColour);
  const QRect nameRect(QPoint(L + 39, T + 4), QPoint(R - 353, T + 31));
  painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(PlainText(disk->friendlyName), Qt::ElideRight, nameRect.width()));
  const uint32_t caption = disk->wholeDisk ? disk->wholeDisk->GetPrimaryActionTextId(DataFolderPath()) : 10164;
  PaintButtons(painter, row, caption, pressedRow, hoverRow, false);
  painter.fillRect(QRect(0, B - 3, R, 3), kBarBackground);
  // DiskFreeBytes never returns more than the size, so the subtraction cannot wrap; only a size of
  // 0 needs a guard.
  const int used = int(size ? (size - freeBytes) * 100 / size : 0);
  // The disk's bar runs along the bottom of the whole row: 90 percent of an 800 pixel row fills
  // 720 pixels.
  const int width = R * used / 100;
  if (width > 0) painter.fillRect(QRect(0, B - 3, width, 3), BarColour(used));
}

// Only records where the press fell; the action waits for the release. The base class is not
// called for the left button, so the current row and the focus are set here.
void CListDrive::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QTreeView::mousePressEvent(event);
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  pressedRow_ = index;
  pressedZone_ = index.isValid() ? ZoneAt(point.x(), 0, viewport()->width()) : kNoZone;
  if (index.isValid()) setCurrentIndex(index);
  setFocus();
  viewport()->update();
}

void CListDrive::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QTreeView::mouseReleaseEvent(event);
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  // The pressed zone is copied and compared before the members are cleared. Releasing on another
  // row or in another zone cancels the click.
  Zone zone = pressedZone_;
  if (!index.isValid() || index != pressedRow_) zone = kNoZone;
  if (zone != kNoZone && ZoneAt(point.x(), 0, viewport()->width()) != zone) zone = kNoZone;
  pressedZone_ = kNoZone;
  pressedRow_ = QPersistentModelIndex();
  viewport()->update();
  CAbstract* row = RowObject(index);
  if (!row || zone == kNoZone) return;
  if (zone == kExpand) {
    // A press and release in the zone left of the buttons opens or closes the
    // row: the partitions, with their Quick Scan and Protect, are one click away.
    if (model_->hasChildren(index)) {
      setExpanded(index, !isExpanded(index));
      // Kept for mouseDoubleClickEvent, which must know whether the first click of a pair already
      // toggled this row.
      clickToggledRow_ = index;
      clickToggled_.start();
    }
    return;
  }
  // Queued, as the window's handlers may open menus and dialogs.
  QMetaObject::invokeMethod(this, [this, zone, row] {
    switch (zone) {
      case kPrimary: emit primaryAction(row); break;
      case kMethods: emit methodsMenu(row); break;
      case kProtect: emit protect(row); break;
      case kExtras: emit extrasMenu(row); break;
      default: break;
    }
  }, Qt::QueuedConnection);
}

// Outside the expand zone this records no press, so the release that follows finds kNoZone and a
// double click on a button emits its signal once.
void CListDrive::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  if (event->button() != Qt::LeftButton || !index.isValid() || ZoneAt(point.x(), 0, viewport()->width()) != kExpand)
    return;
  // The second press of a double click came before this event and its
  // release follows: it must not toggle the row again.
  pressedZone_ = kNoZone;
  pressedRow_ = QPersistentModelIndex();
  // When the first click of this double click toggled the row already, the
  // double click is that one toggle.
  const bool firstClickToggled = clickToggled_.isValid() && clickToggledRow_ == index &&
                                 clickToggled_.elapsed() < QApplication::doubleClickInterval();
  // Cleared so that one remembered toggle can excuse only one double click.
  clickToggled_.invalidate();
  if (!firstClickToggled && model_->hasChildren(index)) setExpanded(index, !isExpanded(index));
}

void CListDrive::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  Zone zone = ZoneAt(point.x(), 0, viewport()->width());
  // The expand zone has no hover colour, so it counts as no zone.
  if (zone == kExpand || !index.isValid()) zone = kNoZone;
  // Moves arrive constantly with tracking on; the viewport is repainted only when the row or zone
  // changed.
  if (zone != hoverZone_ || index != hoverRow_) {
    hoverZone_ = zone;
    hoverRow_ = index;
    viewport()->update();
  }
}

// No further move event comes once the pointer has left, so the last hovered button would stay
// coloured without this reset.
void CListDrive::leaveEvent(QEvent* event) {
  hoverZone_ = kNoZone;
  hoverRow_ = QPersistentModelIndex();
  viewport()->update();
  QTreeView::leaveEvent(event);
}

}  // namespace qx
