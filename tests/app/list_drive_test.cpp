// The drive list offscreen: its zones under real mouse events on the live
// viewport, the free-space bar's widths and colours, and the disk filter on a
// disk image with a small partition and a "System Reserved" one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <sys/statvfs.h>
#include <functional>
#include <memory>

#include "app/main/list_drive.h"
#include "app/main/main_frame.h"
#include "tests/app/drive_list_wait.h"
#include "drive_fixtures.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "tests/support/support.h"
#include "uikit/base/skin_registry.h"
#include "uikit/html/html_static.h"

namespace qx {
namespace {

TEST(ListDriveZones, OpenIntervalsFromTheRightEdge) {
  const int R = 1000;
  struct Case {
    int x;
    CListDrive::Zone zone;
  } cases[] = {
      {3, CListDrive::kExpand},  {609, CListDrive::kExpand}, {610, CListDrive::kNoZone},
      {R - 360, CListDrive::kNoZone}, {R - 359, CListDrive::kPrimary}, {R - 300, CListDrive::kPrimary},
      {R - 251, CListDrive::kNoZone}, {R - 230, CListDrive::kMethods}, {R - 215, CListDrive::kNoZone},
      {R - 150, CListDrive::kProtect}, {R - 115, CListDrive::kNoZone}, {R - 50, CListDrive::kExtras},
      {R - 25, CListDrive::kNoZone}, {2, CListDrive::kNoZone},
  };
  for (const Case& c : cases) EXPECT_EQ(CListDrive::ZoneAt(c.x, 0, R), c.zone) << "x = " << c.x;
}

TEST(ListDriveBars, WidthColourAndFillLevel) {
  struct Case {
    int used;
    int width;
    QColor colour;
  } cases[] = {{70, 15, QColor(218, 49, 16)}, {50, 11, QColor(218, 192, 16)}, {20, 4, QColor(0, 218, 0)},
               {66, 14, QColor(218, 192, 16)}, {34, 7, QColor(0, 218, 0)}, {100, 22, QColor(218, 49, 16)}};
  for (const Case& c : cases) {
    EXPECT_EQ(CListDrive::BarWidth(c.used), c.width) << c.used;
    EXPECT_EQ(CListDrive::BarColour(c.used), c.colour) << c.used;
  }
  EXPECT_EQ(CListDrive::FillLevel(95, 100), 9);
  EXPECT_EQ(CListDrive::FillLevel(100, 100), 9);
  EXPECT_EQ(CListDrive::FillLevel(500, 100), 9);  // free past the size is the size
  EXPECT_EQ(CListDrive::FillLevel(34, 100), 3);
  EXPECT_EQ(CListDrive::FillLevel(0, 0), 0);  // a size of 0 divides nothing
}

class ListDriveMouse : public testing::Test {
 protected:
  void SetUp() override {
    for (auto& disk : disks) {
      disk = std::make_unique<CDisk>();
      disk->friendlyName = u"Disk";
      list.AddDisk(disk.get());
    }
    list.resize(1000, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  QPoint At(int row, int fromRight) const {
    const QRect rect = list.RowRect(disks[row].get());
    return QPoint(rect.right() + 1 - fromRight, rect.center().y());
  }
  void Click(QPoint press, QPoint release) {
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, press);
    QTest::mouseMove(list.viewport(), release);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, release);
    QApplication::processEvents();
  }
  std::unique_ptr<CDisk> disks[2];
  CListDrive list;
};

TEST_F(ListDriveMouse, AZoneFiresOnlyOnPressAndReleaseInItOnTheSameRow) {
  std::vector<CAbstract*> primary, methods, protect, extras;
  QObject::connect(&list, &CListDrive::primaryAction, [&](CAbstract* row) { primary.push_back(row); });
  QObject::connect(&list, &CListDrive::methodsMenu, [&](CAbstract* row) { methods.push_back(row); });
  QObject::connect(&list, &CListDrive::protect, [&](CAbstract* row) { protect.push_back(row); });
  QObject::connect(&list, &CListDrive::extrasMenu, [&](CAbstract* row) { extras.push_back(row); });
  auto total = [&] { return primary.size() + methods.size() + protect.size() + extras.size(); };
  Click(At(0, 360), At(0, 360));
  Click(At(0, 251), At(0, 251));
  EXPECT_EQ(total(), 0);
  Click(At(0, 300), At(0, 300));
  ASSERT_EQ(primary.size(), 1);
  EXPECT_EQ(primary[0], disks[0].get());
  Click(At(1, 230), At(1, 230));
  ASSERT_EQ(methods.size(), 1);
  EXPECT_EQ(methods[0], disks[1].get());
  Click(At(0, 150), At(0, 150));
  EXPECT_EQ(protect.size(), 1);
  Click(At(0, 50), At(0, 50));
  EXPECT_EQ(extras.size(), 1);
  // Extras pressed on one row and released on the other; primary pressed
  // and released beside it: nothing.
  Click(At(0, 50), At(1, 50));
  Click(At(0, 300), At(0, 230));
  EXPECT_EQ(total(), 4);
}

using test::FilterDiskImage;
using test::FilterLayout;
using test::kFilter451;
using test::kFilterSmallOnly;


// The filter hides partitions of 256 MiB or less and "System Reserved" ones,
// and a disk left without a shown partition goes with them. The notice counts
// the hidden partitions, plus hidden disks that have no partition of their
// own: a disk hidden with its partitions is counted through them, so a disk
// whose only two partitions are hidden reads "2 item(s) hidden". Unallocated
// space that the partition table walk lists (100 sectors or more) is a row
// like any partition and counts.
TEST(MainFrameDiskFilter, HidesSmallAndReservedRowsAndTheLinkTogglesThem) {
  struct Case {
    const FilterLayout* layout;
    int hidden;     // the notice's count
    int rowsShown;  // rows with the filter applied
    int rowsAll;    // rows with every disk and partition shown
  } cases[] = {
      // The disk and its 300 MiB partition stay; the 100 MiB one, "System
      // Reserved" and the 1 MiB gap before the first partition are hidden.
      {&kFilter451, 3, 2, 5},
      // Both partitions hidden, and the disk's row with them: two items.
      {&kFilterSmallOnly, 2, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout->key);
    std::string image;
    QX_REQUIRE_FIXTURE(FilterDiskImage(*c.layout, image));
    CMainFrame window;
    window.CreateViews();
    window.CreateButtons();
    window.SetUiMode(kModeNoDrive);
    window.show();
    window.UpdateWindowRegion();
    ASSERT_TRUE(window.Drives().AddDiskImage(image));
    ASSERT_TRUE(test::RefreshDriveListAndWait(window));
    CListDrive* list = window.DriveList();
    ASSERT_NE(list, nullptr);
    bool reservedHidden = false, smallHidden = false;
    for (const auto& disk : window.Drives().allDisks)
      for (CPart* part : disk->Partitions()) {
        if (part->GetDisplayName() == u"System Reserved") reservedHidden = !part->IsVisible();
        if (part->size == 100ull << 20) smallHidden = !part->IsVisible();
      }
    EXPECT_TRUE(reservedHidden);
    EXPECT_TRUE(smallHidden);
    EXPECT_EQ(list->RowCount(), c.rowsShown);
    EXPECT_EQ(window.HiddenItemCount(), c.hidden);
    CXHTMLStatic* link = window.DiskFilterLink();
    EXPECT_TRUE(link->isVisible());
    const QString hiddenText = QStringLiteral("%1 item(s) hidden, ").arg(c.hidden);
    EXPECT_TRUE(link->HtmlText().startsWith(hiddenText)) << link->HtmlText().toStdString();
    EXPECT_TRUE(link->HtmlText().contains("<U><font color=\"#0000FF\"><a href=\"app:WM_REMOVE_DISK_FILTER\">show them</a></font></U>"))
        << link->HtmlText().toStdString();

    auto clickLink = [&] {
      link->grab();  // lays the text out, as the first paint does
      ASSERT_FALSE(link->LinkAreas().empty());
      QTest::mouseClick(link, Qt::LeftButton, {}, link->LinkAreas().front().center());
      QApplication::processEvents();
    };
    clickLink();
    EXPECT_EQ(list->RowCount(), c.rowsAll);
    EXPECT_EQ(window.HiddenItemCount(), 0);
    EXPECT_TRUE(link->HtmlText().startsWith("<U><font color=\"#0000FF\"><a href=\"app:WM_APPLY_DISK_FILTER\">Apply"))
        << link->HtmlText().toStdString();
    EXPECT_TRUE(link->isVisible());
    clickLink();
    EXPECT_EQ(list->RowCount(), c.rowsShown);
    EXPECT_EQ(window.HiddenItemCount(), c.hidden);
  }
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Without udev the window polls the kernel's partition list: a change is
// followed by one refresh of the disk list within 2 s.
TEST(MainFrameDevices, APartitionListChangeRefreshesTheDriveList) {
  char folder[] = "/tmp/qx-mainwin-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  MainFrameSeams seams;
  seams.partitionsPath = std::string(folder) + "/partitions";
  seams.deviceUdev = false;
  std::ofstream(seams.partitionsPath) << "major minor  #blocks  name\n";
  CMainFrame window(seams);
  window.CreateViews();
  window.CreateButtons();
  int refreshes = 0;
  QObject::connect(&window, &CMainFrame::driveListRefreshed, [&] { ++refreshes; });
  QTest::qWait(2200);
  EXPECT_EQ(refreshes, 0);  // nothing changed
  std::ofstream(seams.partitionsPath, std::ios::app) << "   7        0  2048 loop0\n   7        1  1024 loop0p1\n";
  QElapsedTimer clock;
  clock.start();
  (void)QTest::qWaitFor([&] { return refreshes > 0; }, 3000);
  EXPECT_LE(clock.elapsed(), 2150);  // one poll: a reading already takes 2 s of changes together
  EXPECT_EQ(refreshes, 1);
  std::remove(seams.partitionsPath.c_str());
  std::remove(folder);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Free space is read off the GUI thread and stored in the partition, at most
// its size; the list paints what is stored.
TEST(MainFrameFreeSpace, MountedPartitionsGetTheirFreeBytes) {
  std::string image;
  QX_REQUIRE_FIXTURE(FilterDiskImage(kFilter451, image));
  CMainFrame window;
  window.CreateViews();
  window.CreateButtons();
  ASSERT_TRUE(window.Drives().AddDiskImage(image));
  ASSERT_TRUE(test::RefreshDriveListAndWait(window));
  CPart* big = nullptr;
  for (const auto& disk : window.Drives().allDisks)
    for (CPart* part : disk->Partitions())
      if (part->size > (256ull << 20)) big = part;
  ASSERT_NE(big, nullptr);
  // As if mounted: /tmp stands for its mount point; a second one does not exist.
  big->mountPath = "/tmp";
  big->freeBytes = 0;
  bool read = false;
  QObject::connect(&window, &CMainFrame::freeSpaceRead, [&] { read = true; });
  window.ReadFreeSpace();
  ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 5000));
  struct statvfs volume {};
  ASSERT_EQ(statvfs("/tmp", &volume), 0);
  EXPECT_EQ(big->freeBytes, std::min<uint64_t>(uint64_t(volume.f_bfree) * volume.f_frsize, big->size));
  EXPECT_GT(big->freeBytes, 0u);

  big->mountPath = "/nonexistent-qx-mount";
  big->freeBytes = 0;
  read = false;
  window.ReadFreeSpace();
  ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 5000));
  EXPECT_EQ(big->freeBytes, big->size);  // a failed read counts as all free
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The free-space bar and the fill picture as painted on the live list: the
// 300 MiB FAT32 partition of the filter image, as if mounted, at 70 %, 50 %
// and 20 % used and at 95 % free.
TEST(ListDrivePaint, BarsAndFillPictureFollowTheStoredFreeSpace) {
  std::string image;
  QX_REQUIRE_FIXTURE(FilterDiskImage(kFilter451, image));
  CMainFrame window;
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  ASSERT_TRUE(window.Drives().AddDiskImage(image));
  ASSERT_TRUE(test::RefreshDriveListAndWait(window));
  CPart* big = nullptr;
  for (const auto& disk : window.Drives().allDisks)
    for (CPart* part : disk->Partitions())
      if (part->size > (256ull << 20)) big = part;
  ASSERT_NE(big, nullptr);
  CListDrive* list = window.DriveList();
  list->expandAll();
  big->mountPath = "/nonexistent-qx-mount";  // painting never asks the system
  struct Case {
    int usedPercent;
    int width;
    QColor colour;
  } cases[] = {{70, 15, QColor(218, 49, 16)}, {50, 11, QColor(218, 192, 16)}, {20, 4, QColor(0, 218, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usedPercent);
    big->freeBytes = big->size - big->size * uint64_t(c.usedPercent) / 100;
    const QImage shot = list->viewport()->grab().toImage();
    const QRect row = list->RowRect(big);
    int coloured = 0;
    for (int x = row.left() + 100; x < row.left() + 135; ++x)
      if (shot.pixelColor(x, row.top() + 44) == c.colour) ++coloured;
    EXPECT_EQ(coloured, c.width);
  }
  // 95 % free: the fill picture of level 9 at (L+37, T+16).
  big->freeBytes = big->size - big->size * 5 / 100;
  const QImage shot = list->viewport()->grab().toImage();
  const QRect row = list->RowRect(big);
  const QImage level9 = SkinRegistry::Shared().Png(359).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(level9.isNull());
  const QImage painted = shot.copy(QRect(QPoint(row.left() + 37, row.top() + 16), level9.size()));
  const QImage level8 = SkinRegistry::Shared().Png(358).convertToFormat(QImage::Format_ARGB32);
  // Opaque pixels of the picture are where it was drawn.
  int same9 = 0, same8 = 0, opaque = 0;
  for (int y = 0; y < level9.height(); ++y)
    for (int x = 0; x < level9.width(); ++x) {
      if (qAlpha(level9.pixel(x, y)) != 255) continue;
      ++opaque;
      if (painted.pixelColor(x, y) == level9.pixelColor(x, y)) ++same9;
      if (qAlpha(level8.pixel(x, y)) == 255 && painted.pixelColor(x, y) == level8.pixelColor(x, y)) ++same8;
    }
  ASSERT_GT(opaque, 50);
  EXPECT_EQ(same9, opaque);
  EXPECT_LT(same8, opaque);
  big->mountPath.clear();
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Pixels of the hover colour's red in `area` of a shot of the list.
int HoverPixels(const QImage& shot, const QRect& area) {
  int red = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor colour = shot.pixelColor(x, y);
      if (colour.red() >= 150 && colour.green() <= 60 && colour.blue() <= 60) ++red;
    }
  return red;
}

// Whether skin picture `id` is what the shot holds at `at` (its opaque pixels).
bool ShowsPicture(const QImage& shot, QPoint at, int id) {
  const QImage picture = SkinRegistry::Shared().Png(id).convertToFormat(QImage::Format_ARGB32);
  if (picture.isNull()) return false;
  int opaque = 0, same = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      if (qAlpha(picture.pixel(x, y)) != 255) continue;
      ++opaque;
      if (shot.pixelColor(at.x() + x, at.y() + y) == picture.pixelColor(x, y)) ++same;
    }
  return opaque > 0 && same == opaque;
}

// The mouse over a zone turns that zone of that row alone to the hover look:
// the primary button's and Extras' captions red, the methods arrow its hover
// picture; the expand zone and the space between zones hover nothing, and
// leaving the list clears it.
TEST_F(ListDriveMouse, HoverShowsOnTheZoneUnderTheMouseOnly) {
  struct Zones {
    QRect primary, extras;
    QPoint methods;
  };
  auto zonesOf = [&](int row) {
    const QRect r = list.RowRect(disks[row].get());
    const int R = r.right() + 1, T = r.top();
    return Zones{QRect(QPoint(R - 358, T + 12), QPoint(R - 252, T + 43)),
                 QRect(QPoint(R - 100, T + 14), QPoint(R - 41, T + 43)), QPoint(R - 247, T + 14)};
  };
  struct Case {
    int row;
    int fromRight;  // 0: outside the list
    CListDrive::Zone zone;
  } cases[] = {{0, 300, CListDrive::kPrimary}, {1, 300, CListDrive::kPrimary}, {0, 230, CListDrive::kMethods},
               {1, 50, CListDrive::kExtras},   {0, 700, CListDrive::kNoZone},  {1, 105, CListDrive::kNoZone},
               {0, 0, CListDrive::kNoZone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " at R-" << c.fromRight);
    if (c.fromRight == 0) {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(&list, &leave);
    } else {
      QTest::mouseMove(list.viewport(), At(c.row, c.fromRight));
    }
    QApplication::processEvents();
    const QImage shot = list.viewport()->grab().toImage();
    for (int row = 0; row < 2; ++row) {
      const Zones zones = zonesOf(row);
      const bool here = row == c.row && c.fromRight != 0;
      EXPECT_EQ(HoverPixels(shot, zones.primary) > 0, here && c.zone == CListDrive::kPrimary) << "row " << row;
      EXPECT_EQ(HoverPixels(shot, zones.extras) > 0, here && c.zone == CListDrive::kExtras) << "row " << row;
      const bool methodsHover = here && c.zone == CListDrive::kMethods;
      EXPECT_TRUE(ShowsPicture(shot, zones.methods, methodsHover ? 435 : 406)) << "row " << row;
    }
  }
}

// A double click in the expand zone of a disk row with partitions opens and
// closes it; one on a button of the row leaves it as it is.
TEST_F(ListDriveMouse, ADoubleClickInTheExpandZoneTogglesTheRow) {
  CPart part;
  part.displayName = u"Inside";
  list.AddPartition(disks[0].get(), &part);
  const QModelIndex row = list.IndexOf(disks[0].get());
  ASSERT_FALSE(list.isExpanded(row));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, At(0, 700));
  EXPECT_TRUE(list.isExpanded(row));
  EXPECT_EQ(list.RowRect(&part).top(), list.RowRect(disks[0].get()).bottom() + 1);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, At(0, 700));
  EXPECT_FALSE(list.isExpanded(row));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, At(0, 150));
  EXPECT_FALSE(list.isExpanded(row));
  QApplication::processEvents();  // the queued Protect signals of the clicks
  list.Clear();
}

// One click (press and release) in the expand zone opens and closes a disk
// row; a press there released on another row, or in a button zone, does not.
TEST_F(ListDriveMouse, OneClickInTheExpandZoneTogglesTheRow) {
  CPart part;
  part.displayName = u"Inside";
  list.AddPartition(disks[0].get(), &part);
  const QModelIndex row = list.IndexOf(disks[0].get());
  ASSERT_FALSE(list.isExpanded(row));
  Click(At(0, 700), At(0, 700));
  EXPECT_TRUE(list.isExpanded(row));
  EXPECT_EQ(list.RowRect(&part).top(), list.RowRect(disks[0].get()).bottom() + 1);
  Click(At(0, 700), At(0, 700));
  EXPECT_FALSE(list.isExpanded(row));
  Click(At(0, 700), At(1, 700));  // released on the other disk's row
  EXPECT_FALSE(list.isExpanded(row));
  Click(At(0, 700), At(0, 300));  // released on the primary button
  EXPECT_FALSE(list.isExpanded(row));
  // A disk without partitions has nothing to open.
  Click(At(1, 700), At(1, 700));
  EXPECT_FALSE(list.isExpanded(list.IndexOf(disks[1].get())));
  list.Clear();
}

// More rows than the list shows: the wheel and the scroll bar move them.
TEST(ListDriveScroll, TheWheelAndTheBarScrollTheRows) {
  CListDrive list;
  std::vector<std::unique_ptr<CDisk>> disks(12);
  for (auto& disk : disks) {
    disk = std::make_unique<CDisk>();
    disk->friendlyName = u"Disk";
    list.AddDisk(disk.get());
  }
  list.resize(1000, 300);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QApplication::processEvents();
  auto firstShown = [&] { return list.RowObject(list.indexAt(QPoint(500, 2))); };
  ASSERT_EQ(firstShown(), disks[0].get());
  const QPointF at(500, 150);
  QWheelEvent down(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(list.viewport(), &down);
  QApplication::processEvents();
  EXPECT_NE(firstShown(), disks[0].get());
  EXPECT_GT(list.verticalScrollBar()->value(), 0);
  list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
  QApplication::processEvents();
  const QRect last = list.visualRect(list.IndexOf(disks.back().get()));
  EXPECT_TRUE(list.viewport()->rect().contains(last)) << last.top() << " of " << list.viewport()->height();
  list.verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  EXPECT_EQ(firstShown(), disks[0].get());
}

// "Protect" and its separator are drawn only on a partition that can be
// protected: writable, with its device and file-system id, mounted, holding
// a FAT or NTFS file system. The 300 MiB FAT32 partition of the filter image
// with each condition taken away in turn, a row without a file system and a
// disk row. Where it is drawn the mouse over it turns it red.
TEST(ListDrivePaint, ProtectIsDrawnOnlyWhereThePartitionCanBeProtected) {
  std::string image;
  QX_REQUIRE_FIXTURE(FilterDiskImage(kFilter451, image));
  CMainFrame window;
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  ASSERT_TRUE(window.Drives().AddDiskImage(image));
  ASSERT_TRUE(test::RefreshDriveListAndWait(window));
  window.OnDiskFilter();  // every row, the unallocated gap too
  CPart *big = nullptr, *gap = nullptr;
  CDisk* disk = nullptr;
  for (const auto& each : window.Drives().allDisks)
    for (CPart* part : each->Partitions()) {
      if (part->size > (256ull << 20)) big = part, disk = each.get();
      if (part->HasNoFileSystem() || part->fileSystemTypeName == u"raw") gap = part;
    }
  ASSERT_NE(big, nullptr);
  ASSERT_NE(gap, nullptr);
  CListDrive* list = window.DriveList();
  list->expandAll();
  QApplication::processEvents();
  auto protectDrawn = [&](const CAbstract* row) {
    const QImage shot = list->viewport()->grab().toImage();
    const QRect r = list->RowRect(row);
    const int R = r.right() + 1, T = r.top();
    int ink = 0;
    for (int y = T + 14; y <= T + 43; ++y)
      for (int x = R - 212; x <= R - 116; ++x)
        if (shot.pixelColor(x, y) != QColor(253, 253, 250)) ++ink;
    const bool separator = shot.pixelColor(R - 105, T + 30) == QColor(227, 225, 224);
    EXPECT_EQ(ink > 0, separator);
    return ink > 0 && separator;
  };
  auto setProtectable = [&](CPart* part) {
    part->readOnly = false;
    part->volumeInterfacePath = "/dev/qxtest1";
    part->volumeGuidPath = "1234-ABCD";
    part->mountPath = "/nonexistent-qx-mount";  // painting never asks the system
  };
  struct Case {
    const char* what;
    std::function<void(CPart&)> takeAway;
    bool drawn;
  } cases[] = {
      {"everything", [](CPart&) {}, true},
      {"read-only", [](CPart& p) { p.readOnly = true; }, false},
      {"no device", [](CPart& p) { p.volumeInterfacePath.clear(); }, false},
      {"no file-system id", [](CPart& p) { p.volumeGuidPath.clear(); }, false},
      {"not mounted", [](CPart& p) { p.mountPath.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setProtectable(big);
    c.takeAway(*big);
    list->viewport()->update();
    EXPECT_EQ(protectDrawn(big), c.drawn);
  }
  setProtectable(gap);
  EXPECT_FALSE(protectDrawn(gap));  // no file system
  EXPECT_FALSE(protectDrawn(disk));
  // The mouse over it: red.
  setProtectable(big);
  const QRect r = list->RowRect(big);
  QTest::mouseMove(list->viewport(), QPoint(r.right() + 1 - 150, r.center().y()));
  QApplication::processEvents();
  const QImage shot = list->viewport()->grab().toImage();
  EXPECT_GT(HoverPixels(shot, QRect(QPoint(r.right() + 1 - 215, r.top() + 14), QPoint(r.right() - 115, r.top() + 43))), 0);
  for (CPart* part : {big, gap}) part->mountPath.clear();
}

}  // namespace
}  // namespace qx
