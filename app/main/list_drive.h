// CListDrive: the start page's list of disks and partitions. A tree whose
// root rows are disks and whose child rows are their shown partitions, 62
// pixels high, every row painted by the control itself: name, size line,
// free-space bar, picture and four zones measured from the row's right edge
// (primary button, scan-method arrow, Protect, Extras). A zone fires only when
// the press and the release fall in the same zone of the same row; the
// signals are queued with the row's object (a CDisk or a CPart). A click in
// the zone left of the buttons opens and closes a disk's row.
//
// Painting never asks the system or the protection service: free space
// comes from CPart::freeBytes and the protection overlay from
// CPart::protectionConf, which the window fills off the GUI thread.
//
// GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPersistentModelIndex>
#include <QTreeView>

class QStandardItem;
class QStandardItemModel;

namespace qx {

class CAbstract;
class CDisk;
class CPart;

class CListDrive : public QTreeView {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 62;
  enum Zone { kNoZone = 0, kExpand = 3, kProtect = 0x464, kPrimary = 0x465, kExtras = 0x467, kMethods = 0x468 };

  explicit CListDrive(QWidget* parent = nullptr);
  ~CListDrive() override;

  // The zone of x on a row from `left` to `right` (the row's full width).
  static Zone ZoneAt(int x, int left, int right);
  // Free-space bar: the filled width (of 22) and the colour of `usedPercent`.
  static int BarWidth(int usedPercent) { return usedPercent * 22 / 100; }
  static QColor BarColour(int usedPercent);
  // The fill picture's level of a partition: free x 10 / size, at most 9.
  static int FillLevel(uint64_t freeBytes, uint64_t size);
  // What a row shows of sizes, from what the refresh stored (a partition
  // without a mounted file system counts as all free, free never passes the
  // size; a disk's free space is its mounted partitions', else its size).
  static uint64_t PartitionFreeBytes(const CPart& part);
  // Whether a partition's row carries the protection overlay: from the
  // protection state the window last read off the GUI thread
  // (CPart::protectionConf), never from the service.
  static bool ShowsProtection(const CPart& part);
  static QString PartitionSizeLine(const CPart& part);
  static uint64_t DiskFreeBytes(const CDisk& disk);
  static QString DiskSizeLine(const CDisk& disk);

  // Rows: a disk at the root, a partition under its disk's row. The row's
  // handle goes into the object's treeItem.
  QStandardItem* AddDisk(CDisk* disk);
  QStandardItem* AddPartition(CDisk* disk, CPart* part);
  void RemoveDisk(CDisk* disk);
  void Clear();
  int RowCount() const;
  // The object of a row (CDisk or CPart), or null.
  CAbstract* RowObject(const QModelIndex& index) const;
  QModelIndex IndexOf(const CAbstract* object) const;
  QRect RowRect(const CAbstract* object) const;

 signals:
  // Queued: WM_DRIVE_PRIMARY_ACTION, WM_DRIVE_METHODS_MENU, WM_DRIVE_PROTECT,
  // WM_DRIVE_EXTRAS_MENU.
  void primaryAction(qx::CAbstract* row);
  void methodsMenu(qx::CAbstract* row);
  void protect(qx::CAbstract* row);
  void extrasMenu(qx::CAbstract* row);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void PaintPartition(QPainter& painter, const QRect& row, CPart* part, bool pressedRow, bool hoverRow) const;
  void PaintDisk(QPainter& painter, const QRect& row, CDisk* disk, bool pressedRow, bool hoverRow) const;
  void PaintButtons(QPainter& painter, const QRect& row, uint32_t captionId, bool pressedRow, bool hoverRow,
                    bool withProtect) const;
  QColor ZoneColour(Zone zone, bool pressedRow, bool hoverRow, const QColor& normal) const;

  QStandardItemModel* model_;
  QFont nameFont_, smallFont_, sizeFont_, buttonFont_;
  Zone pressedZone_ = kNoZone;
  QPersistentModelIndex pressedRow_;
  Zone hoverZone_ = kNoZone;
  QPersistentModelIndex hoverRow_;
  // The row a click last opened or closed, and when.
  QPersistentModelIndex clickToggledRow_;
  QElapsedTimer clickToggled_;
};

}  // namespace qx
