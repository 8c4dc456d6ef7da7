// The protection screen against the scripted fake of vaultd: where
// everything goes, what is painted, and what each edit, click and button
// writes to the service. A row reaches the entry it shows, whatever order
// the rows were sorted or moved into; a refused write is never shown as
// done.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <filesystem>
#include <system_error>

#include "common/text/ui_strings.h"
#include "protect_screen_fixture.h"
#include "protection/ui/screen_requests.h"
#include "session/protection_screen_notice.h"
#include "storage/text/format_string.h"
#include "tests/support/fake_service_control.h"
#include "uikit/base/skin_registry.h"
#include "uikit/grid/grid_editor_text.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Bit 0 of the flags is "Files", bit 1 "Subfolders" and bit 2 "Paths". The five masks cover each
// bit alone (1, 2, 4), no bit (0) and all three (7), so a mix-up of two columns shows up in at
// least one row.
const PlainConf kFiveMasks{true, {"/", "/photos"}, {{"*.tmp", 1}, {"cache", 2}, {"x", 4}, {"y", 0}, {"all", 7}}};

// Expected captions and texts are loaded by the same id the screen should use, so a reworded
// string does not break the tests, while a wrong id does.
QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }

// An image of one opaque colour lets a pixel read back from a grab be compared exactly, with no
// tolerance.
QImage Solid(QSize size, QColor colour) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return image;
}

// --- Layout

struct LayoutCase {
  QSize client;
  ProtectSection open;
  // The rows of the table below fill these in this order. The switches keep their distance from
  // the right edge: OFF starts 85 pixels from it in both sizes (900 - 815, 1200 - 1115). With the
  // folders open the masks header drops below their list: 178 + 318 + 12 = 508, or 648 in the
  // taller client.
  QRect off, on, reset, foldersFrame, masksFrame, addFolder, addMask, resetMasks, foldersHeader, masksHeader;
  // Both widths follow the list's frame: the folder column is 15 pixels narrower (646 - 15 = 631),
  // and the mask column gives up another 240 beside its check columns (631 - 240 = 391). The wider
  // client keeps the same differences: 931 and 691.
  int foldersColumn, masksColumn;
};

TEST(ProtectScreenLayout, FollowsTheRulesForTwoSizesAndEachSection) {
  // The switch images are 60 x 30, the track 32 x 32.
  const LayoutCase cases[] = {
      {{900, 560}, ProtectSection::kNone, {815, 18, 60, 30}, {752, 18, 60, 30}, {710, 88, 160, 32},
       {54, 178, 646, 318}, {54, 208, 646, 318}, {720, 368, 155, 32}, {720, 398, 155, 32}, {720, 494, 135, 32},
       {38, 198, 562, 24}, {38, 234, 562, 24}, 631, 391},
      {{900, 560}, ProtectSection::kFolders, {815, 18, 60, 30}, {752, 18, 60, 30}, {710, 88, 160, 32},
       {54, 178, 646, 318}, {54, 208, 646, 318}, {720, 368, 155, 32}, {720, 398, 155, 32}, {720, 494, 135, 32},
       {38, 136, 562, 24}, {38, 508, 562, 24}, 631, 391},
      {{900, 560}, ProtectSection::kMasks, {815, 18, 60, 30}, {752, 18, 60, 30}, {710, 88, 160, 32},
       {54, 178, 646, 318}, {54, 208, 646, 318}, {720, 368, 155, 32}, {720, 398, 155, 32}, {720, 494, 135, 32},
       {38, 136, 562, 24}, {38, 172, 562, 24}, 631, 391},
      {{1200, 700}, ProtectSection::kNone, {1115, 18, 60, 30}, {1052, 18, 60, 30}, {1010, 88, 160, 32},
       {54, 178, 946, 458}, {54, 208, 946, 458}, {1020, 508, 155, 32}, {1020, 538, 155, 32}, {1020, 634, 135, 32},
       {38, 198, 562, 24}, {38, 234, 562, 24}, 931, 691},
      {{1200, 700}, ProtectSection::kFolders, {1115, 18, 60, 30}, {1052, 18, 60, 30}, {1010, 88, 160, 32},
       {54, 178, 946, 458}, {54, 208, 946, 458}, {1020, 508, 155, 32}, {1020, 538, 155, 32}, {1020, 634, 135, 32},
       {38, 136, 562, 24}, {38, 648, 562, 24}, 931, 691},
      {{1200, 700}, ProtectSection::kMasks, {1115, 18, 60, 30}, {1052, 18, 60, 30}, {1010, 88, 160, 32},
       {54, 178, 946, 458}, {54, 208, 946, 458}, {1020, 508, 155, 32}, {1020, 538, 155, 32}, {1020, 634, 135, 32},
       {38, 136, 562, 24}, {38, 172, 562, 24}, 931, 691},
  };
  // The skin images have the same sizes that are passed to LayOutProtectScreen below. The computed
  // layout and the live screen can therefore be held against one table.
  ScopedSkinImage off(432, Solid({60, 30}, Qt::red));
  ScopedSkinImage on(433, Solid({60, 30}, Qt::blue));
  ScopedSkinImage track(434, Solid({32, 32}, Qt::green));
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.client.width() << "x" << c.client.height() << " section "
                                    << static_cast<int>(c.open));
    // The layout is a plain computation from the client rectangle, the three image sizes and the
    // open section, so it is checked first without a window. A failure here points at the rules,
    // and one further down at how the screen applies them.
    const ProtectScreenLayout layout =
        LayOutProtectScreen(QRect(QPoint(0, 0), c.client), {60, 30}, {60, 30}, {32, 32}, c.open);
    EXPECT_EQ(layout.off, c.off);
    EXPECT_EQ(layout.on, c.on);
    EXPECT_EQ(layout.resetStorage, c.reset);
    EXPECT_EQ(layout.foldersFrame, c.foldersFrame);
    EXPECT_EQ(layout.masksFrame, c.masksFrame);
    EXPECT_EQ(layout.addFolder, c.addFolder);
    EXPECT_EQ(layout.addMask, c.addMask);
    EXPECT_EQ(layout.resetMasks, c.resetMasks);
    EXPECT_EQ(layout.foldersHeader, c.foldersHeader);
    EXPECT_EQ(layout.masksHeader, c.masksHeader);
    EXPECT_EQ(layout.foldersColumnWidth, c.foldersColumn);
    EXPECT_EQ(layout.masksColumnWidth, c.masksColumn);

    // The shown screen puts its children there and shows the open
    // section's list and buttons only.
    ScreenFixture f(kFiveMasks, c.client);
    f.screen->OpenSection(c.open);
    ScreenFixture::Settle();
    EXPECT_EQ(f.screen->Button(ProtectButton::kOff)->geometry(), c.off);
    EXPECT_EQ(f.screen->Button(ProtectButton::kOn)->geometry(), c.on);
    EXPECT_EQ(f.screen->Button(ProtectButton::kMasksHeader)->geometry(), c.masksHeader);
    EXPECT_EQ(f.screen->Button(ProtectButton::kFoldersHeader)->geometry(), c.foldersHeader);
    // Both lists are compared with their frames whichever section is open. A hidden list must
    // already sit in its place, and opening a section changes its visibility, not its rectangle.
    EXPECT_EQ(f.screen->FoldersGrid()->geometry(), c.foldersFrame);
    EXPECT_EQ(f.screen->MasksGrid()->geometry(), c.masksFrame);
    EXPECT_EQ(f.screen->FoldersGrid()->isVisible(), c.open == ProtectSection::kFolders);
    EXPECT_EQ(f.screen->Button(ProtectButton::kAddFolder)->isVisible(), c.open == ProtectSection::kFolders);
    EXPECT_EQ(f.screen->MasksGrid()->isVisible(), c.open == ProtectSection::kMasks);
    EXPECT_EQ(f.screen->Button(ProtectButton::kResetMasks)->isVisible(), c.open == ProtectSection::kMasks);
    EXPECT_EQ(f.screen->MasksGrid()->columnWidth(kMaskText), c.masksColumn);
    EXPECT_EQ(f.screen->MasksGrid()->columnWidth(kMaskPaths), kMaskCheckColumnWidth);
    EXPECT_EQ(f.screen->FoldersGrid()->columnWidth(1), c.foldersColumn);
    // The folder list has no headings to click, so its rows can only be reordered by dragging. The
    // masks can also be sorted and grouped, which the list tests below rely on.
    EXPECT_TRUE(f.screen->FoldersGrid()->horizontalHeader()->isHidden());
    EXPECT_FALSE(f.screen->MasksGrid()->horizontalHeader()->isHidden());
  }
}

TEST(ProtectScreenLayout, HeadersOpenOneSectionAndCloseTheOther) {
  ScreenFixture f(kFiveMasks);
  f.Click(ProtectButton::kFoldersHeader);
  EXPECT_EQ(f.screen->OpenedSection(), ProtectSection::kFolders);
  f.Click(ProtectButton::kMasksHeader);
  EXPECT_EQ(f.screen->OpenedSection(), ProtectSection::kMasks);
  EXPECT_FALSE(f.screen->FoldersGrid()->isVisible());
  // A second click on the header of the open section closes it, so the screen returns to kNone and
  // does not fall back to the folders.
  f.Click(ProtectButton::kMasksHeader);
  EXPECT_EQ(f.screen->OpenedSection(), ProtectSection::kNone);
  // PlacedCount counts the configurations sent to the service, including those it refuses or
  // leaves unanswered. Zero means that opening and closing sections made no attempt to write at
  // all.
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
}

// --- Paint

TEST(ProtectScreenPaint, BackgroundFramesSwitchImagesAndDescription) {
  ScopedSkinImage off(432, Solid({60, 30}, QColor(200, 0, 0)));
  ScopedSkinImage on(433, Solid({60, 30}, QColor(0, 0, 200)));
  ScreenFixture f(PlainConf{false, {"/"}, {{"*.tmp", 1}}});
  const auto at = [](const QImage& image, QPoint point) { return QColor(image.pixel(point)); };
  // This layout is taken while both sections are closed and is still used after one has been
  // opened. That holds for the switches, whose rectangles are the same for each section in the
  // layout table.
  const ProtectScreenLayout layout = f.screen->Layout();

  QImage shot = f.Grab();
  // In the 900 by 560 layout x = 700 is the column just right of the lists (54 + 646), where an
  // open list has its frame line. Plain background here also shows that no frame is drawn while
  // both sections are closed.
  EXPECT_EQ(at(shot, {700, 330}), QColor(253, 252, 250));
  // Off: the OFF switch carries its image, the ON switch none.
  EXPECT_EQ(at(shot, layout.off.topLeft() + QPoint(2, 2)), QColor(200, 0, 0));
  EXPECT_EQ(at(shot, layout.on.topLeft() + QPoint(2, 2)), QColor(253, 252, 250));
  // The description's grey text right of the section headers, only while
  // both sections are closed.
  const auto greyPixels = [&](const QImage& image) {
    int count = 0;
    for (int y = 136; y < 180; ++y)
      for (int x = 605; x < image.width() - 35; ++x) count += at(image, {x, y}) == QColor(153, 153, 153);
    return count;
  };
  EXPECT_GT(greyPixels(shot), 20);

  f.Click(ProtectButton::kOn);
  f.screen->OpenSection(ProtectSection::kFolders);
  ScreenFixture::Settle();
  shot = f.Grab();
  EXPECT_EQ(at(shot, layout.on.topLeft() + QPoint(2, 2)), QColor(0, 0, 200));
  EXPECT_EQ(at(shot, layout.off.topLeft() + QPoint(2, 2)), QColor(253, 252, 250));
  EXPECT_EQ(greyPixels(shot), 0);
  // A 1-pixel frame just outside the shown list, none around the hidden one.
  const QRect frame = f.screen->FoldersGrid()->geometry();
  // QRect::right() and bottom() name the last pixel inside the rectangle, so adding 1 gives the
  // first one outside, just as subtracting 1 does for left() and top().
  EXPECT_EQ(at(shot, {frame.left() - 1, frame.center().y()}), QColor(229, 229, 229));
  EXPECT_EQ(at(shot, {frame.right() + 1, frame.center().y()}), QColor(229, 229, 229));
  EXPECT_EQ(at(shot, {frame.center().x(), frame.top() - 1}), QColor(229, 229, 229));
  EXPECT_EQ(at(shot, {frame.center().x(), frame.bottom() + 1}), QColor(229, 229, 229));
  // Two pixels out is background again, which proves that the frame line is a single pixel wide.
  EXPECT_EQ(at(shot, {frame.left() - 2, frame.center().y()}), QColor(253, 252, 250));
}

TEST(ProtectScreenPaint, UsageBarByUsedShareAndForAnEmptyPartition) {
  // The used share is size minus free: 800 free of 1000 is 20 percent used. The last two rows are
  // the edge cases. A size of zero must not be divided by, and free space above the size must not
  // wrap round in unsigned arithmetic to a huge used amount.
  const struct {
    uint64_t size, free;
    QColor used;
    int usedPercent;
  } cases[] = {
      {1000, 800, QColor(0, 218, 0), 20},
      {1000, 500, QColor(218, 192, 16), 50},
      {1000, 200, QColor(218, 49, 16), 80},
      {0, 0, QColor(229, 228, 227), 0},
      {1000, 5000, QColor(229, 228, 227), 0},  // free beyond the size: nothing used
  };
  const QColor background(229, 228, 227);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.free << " free");
    ScreenFixture f(kFiveMasks);
    // The sizes are changed after the screen was built and are followed by update() without a
    // Refresh. The bar must therefore be painted from the partition's current values and needs no
    // answer from the service.
    f.part.size = c.size;
    f.part.freeBytes = c.free;
    f.screen->update();
    const QImage shot = f.Grab();
    const int width = shot.width();
    // With a width of 900 and 20 percent used, the used part ends at 180. Pixels 90 and 179 must
    // have the used colour and 181 the background. Pixel 180 itself is left out, so rounding at
    // the boundary does not decide the test.
    const int usedEnd = width * c.usedPercent / 100;
    if (c.usedPercent > 0) {
      EXPECT_EQ(QColor(shot.pixel(usedEnd / 2, 60)), c.used);
      EXPECT_EQ(QColor(shot.pixel(usedEnd - 1, 60)), c.used);
    }
    EXPECT_EQ(QColor(shot.pixel(usedEnd + 1, 60)), background);
    EXPECT_EQ(QColor(shot.pixel(width - 1, 60)), background);
    // Background in rows 58 and 62 confines the bar to rows 59 to 61.
    EXPECT_EQ(QColor(shot.pixel(width - 1, 58)), QColor(253, 252, 250));
    EXPECT_EQ(QColor(shot.pixel(width - 1, 62)), QColor(253, 252, 250));
  }
  // Levels run from 0 to 9. A completely full partition would compute to 10 and has to be held at
  // 9, and half of UINT64_MAX, rounded down, lies just under the middle and gives 4. The huge
  // arguments catch a multiplication that overflows 64 bits.
  EXPECT_EQ(ProtectScreenHost::FillLevel(0, 0), 0);
  EXPECT_EQ(ProtectScreenHost::FillLevel(UINT64_MAX, UINT64_MAX), 9);
  EXPECT_EQ(ProtectScreenHost::FillLevel(UINT64_MAX / 2, UINT64_MAX), 4);
  // Here the first argument is the free space: one free byte of the largest size leaves nearly
  // everything used. The share is rounded down to 99, so a partition with anything free is not
  // reported as 100 percent full.
  EXPECT_EQ(ProtectScreenHost::UsedPercent(1, UINT64_MAX), 99);
}

// --- Filling and editing the lists

TEST(ProtectScreenLists, RefreshFillsBothListsWithImagesByFlagBits) {
  ScreenFixture f(kFiveMasks);
  // The arguments end up as 12 live files and 4 deleted ones in the statistics below. They are set
  // after the fixture has built the screen, so it takes a Refresh to bring them in.
  f.vault.SetCounts(12, 3, 4);
  f.screen->Refresh();
  f.Settle();
  EXPECT_EQ(f.Shown(), kFiveMasks);
  MyGridListCtrl* folders = f.screen->FoldersGrid();
  ASSERT_EQ(folders->GetItemCount(), 2);
  EXPECT_EQ(folders->GetItemText(1, 1), QStringLiteral("/photos"));
  EXPECT_EQ(folders->GetItemText(1, 0), QStringLiteral("/photos"));
  MyGridListCtrl* masks = f.screen->MasksGrid();
  ASSERT_EQ(masks->GetItemCount(), 5);
  const int unchecked = f.screen->UncheckedImage();
  for (int row = 0; row < 5; ++row) {
    const uint32_t flags = kFiveMasks.masks[static_cast<size_t>(row)].flags;
    EXPECT_EQ(masks->GetItemText(row, kMaskText), QString::fromStdString(kFiveMasks.masks[static_cast<size_t>(row)].pattern));
    // The ticked image directly follows the unticked one in the image list, so adding the flag's
    // bit to the unticked index gives the expected image. For flags 4 that is +0 for "Files", +0
    // for "Subfolders" and +1 for "Paths".
    EXPECT_EQ(masks->GetSubItemImage(row, kMaskFiles), unchecked + int(flags & 1));
    EXPECT_EQ(masks->GetSubItemImage(row, kMaskSubfolders), unchecked + int((flags >> 1) & 1));
    EXPECT_EQ(masks->GetSubItemImage(row, kMaskPaths), unchecked + int((flags >> 2) & 1));
  }
  EXPECT_EQ(f.screen->Statistics().liveFiles, 12u);
  EXPECT_EQ(f.screen->Statistics().deletedFiles, 4u);
  // Reading the settings also leaves a copy on the partition object, which other tests here use to
  // see what the rest of the window would be told.
  ASSERT_TRUE(f.part.protectionConf.has_value());
  EXPECT_TRUE(f.part.protectionConf->isActive);
  EXPECT_EQ(f.vault.PlacedCount(), 0u);  // reading writes nothing
}

QPoint ImageCenter(MyGridListCtrl* grid, int row, int column) {
  QRect icon;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a point. If the cell has no rectangle, the failure is recorded and
  // the point comes from an empty one.
  EXPECT_TRUE(grid->GetCellRect(row, column, LVIR_ICON, icon));
  return icon.center();
}

void ClickImage(MyGridListCtrl* grid, int row, int column) {
  // The cell rectangles are in viewport coordinates, so the click goes to the viewport and not to
  // the grid widget. Settle then lets the write and the screen's reaction to it finish before the
  // caller checks anything.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, ImageCenter(grid, row, column));
  ScreenFixture::Settle();
}

TEST(ProtectScreenLists, SubfoldersClickSetsExactlyBitOneAndAnUntickedBoxUntickedWritesNothing) {
  ScreenFixture f(kFiveMasks);
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  ClickImage(masks, 0, kMaskSubfolders);
  ASSERT_EQ(f.vault.PlacedCount(), 1u);
  PlainConf expected = kFiveMasks;
  // Flags 1 with bit 1 added give 3. The comparison below covers the whole configuration, because
  // an edit sends all folders and masks and not just the changed row; damage to a neighbouring
  // entry would show here.
  expected.masks[0].flags = 3;
  EXPECT_EQ(f.vault.Placed().back(), expected);
  EXPECT_EQ(masks->GetSubItemImage(0, kMaskSubfolders), f.screen->UncheckedImage() + 1);

  // Unticking the unticked "Paths" box of row 1: nothing changes, nothing
  // is written.
  GridDisplayInfo untick;
  untick.row = 1;
  untick.column = kMaskPaths;
  untick.mask = LVIF_IMAGE;
  untick.image = f.screen->UncheckedImage();
  masks->SendEndLabelEdit(untick);
  ScreenFixture::Settle();
  EXPECT_EQ(f.vault.PlacedCount(), 1u);
  // Clicking it again clears exactly that bit.
  ClickImage(masks, 0, kMaskSubfolders);
  ASSERT_EQ(f.vault.PlacedCount(), 2u);
  EXPECT_EQ(f.vault.Placed().back(), kFiveMasks);
}

TEST(ProtectScreenLists, ToggleOnThreeSelectedRowsChangesAllThree) {
  ScreenFixture f(kFiveMasks);
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  // The clicked row 1 is itself part of the selection, which is what makes the click apply to all
  // three rows. Bit 0 is then added to each mask's own flags: 2 becomes 3, 4 becomes 5 and 0
  // becomes 1, with the other bits kept.
  for (int row : {1, 2, 3}) masks->SelectRow(row, true);
  ClickImage(masks, 1, kMaskFiles);
  PlainConf expected = kFiveMasks;
  expected.masks[1].flags = 3;
  expected.masks[2].flags = 5;
  expected.masks[3].flags = 1;
  EXPECT_EQ(f.vault.Stored(), expected);
  EXPECT_EQ(f.Shown(), expected);
  for (int row : {1, 2, 3}) EXPECT_EQ(masks->GetSubItemImage(row, kMaskFiles), f.screen->UncheckedImage() + 1);
}

// Gives null when no editor is open and also when the open one is of another kind, so callers
// assert on it before typing. The tests fetch it again for each edit and do not reuse the pointer
// of a finished one.
CGridEditorText* EditorOf(MyGridListCtrl* grid) { return qobject_cast<CGridEditorText*>(grid->GetCellEditor()); }

TEST(ProtectScreenLists, TypedMaskIsStoredAndAnEmptyOneRefused) {
  ScreenFixture f(kFiveMasks);
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  masks->setFocus();
  // F2 opens the editor on the focused cell, so row and column are both set first. Without the
  // column the key could open another cell or none.
  masks->SetFocusedRow(1);
  masks->SetFocusCell(kMaskText);
  QTest::keyClick(masks, Qt::Key_F2);
  CGridEditorText* editor = EditorOf(masks);
  ASSERT_NE(editor, nullptr);
  // The cell held "cache" and the stored result is exactly "*.swp". Typing must therefore replace
  // the old text, which needs the editor to open with its content selected. The single Backspace
  // further down relies on the same thing to empty the field.
  QTest::keyClicks(editor, "*.swp");
  QTest::keyClick(editor, Qt::Key_Return);
  ScreenFixture::Settle();
  PlainConf expected = kFiveMasks;
  expected.masks[1].pattern = "*.swp";
  ASSERT_EQ(f.vault.PlacedCount(), 1u);
  EXPECT_EQ(f.vault.Placed().back(), expected);
  EXPECT_EQ(masks->GetItemText(1, kMaskText), QStringLiteral("*.swp"));

  // Emptied and confirmed: refused, the cell keeps its text.
  QTest::keyClick(masks, Qt::Key_F2);
  editor = EditorOf(masks);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Backspace);
  EXPECT_TRUE(editor->text().isEmpty());
  QTest::keyClick(editor, Qt::Key_Return);
  ScreenFixture::Settle();
  // The count stays at 1 from the first edit: the empty mask is refused on the screen, before the
  // service is asked.
  EXPECT_EQ(f.vault.PlacedCount(), 1u);
  EXPECT_EQ(masks->GetItemText(1, kMaskText), QStringLiteral("*.swp"));
  EXPECT_EQ(f.Shown(), expected);
}

TEST(ProtectScreenLists, NewMaskLeftWithEscapeNeverReachesTheService) {
  ScreenFixture f(kFiveMasks);
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  f.Click(ProtectButton::kAddMask);
  // The sixth row exists on the screen only. It starts with "Files" ticked and its editor open,
  // while the service still holds five masks until a pattern is confirmed.
  ASSERT_EQ(masks->GetItemCount(), 6);
  const int unchecked = f.screen->UncheckedImage();
  EXPECT_EQ(masks->GetSubItemImage(5, kMaskFiles), unchecked + 1);
  EXPECT_EQ(masks->GetSubItemImage(5, kMaskSubfolders), unchecked);
  EXPECT_EQ(masks->GetSubItemImage(5, kMaskPaths), unchecked);
  CGridEditorText* editor = EditorOf(masks);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Row(), 5);
  EXPECT_EQ(editor->Column(), kMaskText);
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
  QTest::keyClick(editor, Qt::Key_Escape);
  ScreenFixture::Settle();
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
  // A later write of another mask carries no empty pattern.
  ClickImage(masks, 0, kMaskPaths);
  // Each write carries the whole list, so a leftover row without a pattern could slip into the
  // next unrelated edit. The expected configuration has five masks, the first with flags 1 + 4 =
  // 5.
  ASSERT_EQ(f.vault.PlacedCount(), 1u);
  PlainConf expected = kFiveMasks;
  expected.masks[0].flags = 5;
  EXPECT_EQ(f.vault.Placed().back(), expected);

  // A new mask typed and confirmed is stored with "Files".
  f.Click(ProtectButton::kAddMask);
  editor = EditorOf(masks);
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "*.part");
  QTest::keyClick(editor, Qt::Key_Return);
  ScreenFixture::Settle();
  // The new mask is appended after the five stored ones with flags 1, the box that was ticked when
  // the row appeared. The 5 set on the first mask before must still be there.
  expected.masks.push_back({"*.part", 1});
  EXPECT_EQ(f.vault.Placed().back(), expected);
}

TEST(ProtectScreenLists, DeletingTwoOfThreeMasksKeepsTheThirdsFlags) {
  ScreenFixture f(PlainConf{true, {"/"}, {{"a", 1}, {"b", 6}, {"c", 3}}});
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  // The deleted rows lie on both sides of the one that stays. Removing row 0 first shifts "b" to
  // index 0 and "c" to 1, so code that went on using the old index 2 would miss "c", and flags
  // matched by old position would give "b" the wrong ones.
  masks->SelectRow(0, true);
  masks->SelectRow(2, true);
  f.Click(ProtectButton::kDeleteMasks);
  const PlainConf expected{true, {"/"}, {{"b", 6}}};
  EXPECT_EQ(f.vault.Stored(), expected);
  EXPECT_EQ(f.Shown(), expected);
  ASSERT_EQ(masks->GetItemCount(), 1);
  EXPECT_EQ(masks->GetSubItemImage(0, kMaskSubfolders), f.screen->UncheckedImage() + 1);
}

// Rows reordered on screen (sorted Z to A by heading clicks, or the last row
// dragged to the top): a toggle and a delete reach the patterns the rows
// show, nothing else.
TEST(ProtectScreenLists, RowsReachTheEntriesTheyShowAfterSortingOrMoving) {
  const PlainConf stored{true, {"/"}, {{"a", 1}, {"b", 2}, {"c", 4}}};
  // Both ways of reordering must end with "c" in the first row, and the rest of the loop is
  // shared. Each pass builds its own screen and service, so the first leaves nothing behind for
  // the second.
  for (const char* reorder : {"sort", "drag"}) {
    SCOPED_TRACE(reorder);
    ScreenFixture f(stored);
    f.screen->OpenSection(ProtectSection::kMasks);
    ScreenFixture::Settle();
    MyGridListCtrl* masks = f.screen->MasksGrid();
    if (std::string(reorder) == "sort") {
      QHeaderView* header = masks->horizontalHeader();
      const QPoint heading(header->sectionViewportPosition(kMaskText) + 20, header->height() / 2);
      QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, heading);
      ScreenFixture::Settle();
      // The test does not depend on which direction the first heading click sorts in. If "c" is
      // not on top yet, a second click on the same heading reverses the order.
      if (masks->GetItemText(0, kMaskText) != QStringLiteral("c")) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, heading);
        ScreenFixture::Settle();
      }
    } else {
      // Dropped on the first row, as the pointer drops it.
      masks->SelectRow(2, true);
      QRect first;
      ASSERT_TRUE(masks->GetCellRect(0, kMaskText, LVIR_BOUNDS, first));
      ASSERT_TRUE(masks->OnDropSelf(first.center()));
      // The dragged row was selected for the move and now lies at the top. It is deselected so
      // that the click below acts on the clicked row alone and not as a change to a selection.
      masks->SelectRow(0, false);
    }
    ASSERT_EQ(masks->GetItemText(0, kMaskText), QStringLiteral("c"));
    // Screen row 0 is "c", the third stored entry, whose flags go from 4 to 5. Code that took the
    // row number for the entry number would have changed "a" instead.
    ClickImage(masks, 0, kMaskFiles);
    PlainConf expected{true, {"/"}, {{"a", 1}, {"b", 2}, {"c", 5}}};
    EXPECT_EQ(f.vault.Stored(), expected);
    for (int row : masks->GetSelectedRows()) masks->SelectRow(row, false);
    masks->SelectRow(0, true);
    f.Click(ProtectButton::kDeleteMasks);
    // The deleted mask is first on the screen but last in the stored list, so the last expected
    // entry goes. Sorting and dragging do not change the order of the stored masks.
    expected.masks.pop_back();
    EXPECT_EQ(f.vault.Stored(), expected);
    EXPECT_EQ(f.Shown(), expected);
  }
}

// The masks grouped by their text from the header's menu, then sorted by a
// "Files" heading click (sort mode 2: inside the groups, which stay): a
// click on a row's box reaches the pattern the row shows, and the group's
// rows are where the group header says.
TEST(ProtectScreenLists, GroupedMasksSortInsideTheirGroupsAndRowsReachTheirEntries) {
  // Two masks share the text "*.tmp" and differ in their flags. A row that looked up its entry by
  // pattern could reach the wrong one, so the link between row and entry has to survive grouping
  // and sorting by other means.
  const PlainConf stored{true, {"/"}, {{"*.tmp", 1}, {"*.bak", 2}, {"*.tmp", 4}}};
  ScreenFixture f(stored);
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  EXPECT_EQ(masks->GetGroupSortMode(), 2);
  // The menu is built but not opened. Its "Group by" entry is found by text, and the number in its
  // data is handed to RunHeaderMenuItem, which stands for choosing it. The unique_ptr deletes the
  // menu before the fixture and its grid go.
  std::unique_ptr<QMenu> menu(masks->CreateHeaderMenu(kMaskText, masks));
  QAction* groupBy = nullptr;
  for (QAction* action : menu->actions())
    if (action->text().startsWith(QStringLiteral("Group by: "))) groupBy = action;
  ASSERT_NE(groupBy, nullptr);
  masks->RunHeaderMenuItem(groupBy->data().toInt(), kMaskText);
  ScreenFixture::Settle();
  std::vector<int> ids;
  ASSERT_TRUE(masks->GetGroupIds(ids));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(masks->GetRowGroupId(0), masks->GetRowGroupId(2));

  QHeaderView* header = masks->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(kMaskFiles) + 10, header->height() / 2));
  ScreenFixture::Settle();
  EXPECT_EQ(masks->GetGroupByColumn(), kMaskText);
  ASSERT_TRUE(masks->GetGroupIds(ids));
  EXPECT_EQ(ids.size(), 2u);
  // Every row lies below its own group's header.
  for (int row = 0; row < masks->GetItemCount(); ++row) {
    QRect cell;
    ASSERT_TRUE(masks->GetCellRect(row, kMaskText, LVIR_BOUNDS, cell));
    const QRect own = masks->GetGroupHeaderRect(masks->GetRowGroupId(row));
    EXPECT_GT(cell.top(), own.top()) << row;
    for (const int id : ids)
      if (id != masks->GetRowGroupId(row)) {
        const QRect other = masks->GetGroupHeaderRect(id);
        // No other group's header may lie between a row and its own header. With the own header at
        // 100 and the row at 150, another header at 80 or 200 is fine, while one at 120 would mean
        // that the row is shown in the wrong group.
        EXPECT_TRUE(other.top() < own.top() || other.top() > cell.top()) << row;
      }
  }
  // The last "*.tmp" (flags 4) gets "Files": only its own flags change.
  const int last = [&] {
    for (int row = 0; row < masks->GetItemCount(); ++row)
      if (masks->GetSubItemImage(row, kMaskPaths) == f.screen->UncheckedImage() + 1) return row;
    return -1;
  }();
  ASSERT_GE(last, 0);
  ClickImage(masks, last, kMaskFiles);
  EXPECT_EQ(f.vault.Stored(), (PlainConf{true, {"/"}, {{"*.tmp", 1}, {"*.bak", 2}, {"*.tmp", 5}}}));

  // The screen filled its lists again from the service: still grouped, and
  // every row shown under its group.
  ASSERT_TRUE(masks->GetGroupIds(ids));
  for (int row = 0; row < masks->GetItemCount(); ++row) {
    QRect cell;
    EXPECT_TRUE(masks->GetCellRect(row, kMaskText, LVIR_BOUNDS, cell)) << row;
    EXPECT_EQ(masks->GetGroupHeader(masks->GetRowGroupId(row)), masks->GetItemText(row, kMaskText)) << row;
  }
  // A new mask is shown (in the group of the empty text) and edited at once.
  f.Click(ProtectButton::kAddMask);
  const int added = masks->GetItemCount() - 1;
  QRect cell;
  ASSERT_TRUE(masks->GetCellRect(added, kMaskText, LVIR_BOUNDS, cell));
  ASSERT_NE(masks->GetCellEditor(), nullptr);
  EXPECT_TRUE(masks->GetCellEditor()->isVisible());
  // A new row in a grouped list needs a group before it has a place on the screen. Checking that
  // the editor overlaps the cell proves that the row was laid out before the editor was
  // positioned.
  EXPECT_TRUE(masks->GetCellEditor()->geometry().intersects(cell));
  // A heading dragged since leaves no column to group by: the next filling
  // ends the grouping rather than hide the rows.
  masks->OnHeaderEndDrag(kMaskPaths, 4, 3);
  QTest::keyClick(masks->GetCellEditor(), Qt::Key_Escape);
  ScreenFixture::Settle();
  for (int row : masks->GetSelectedRows()) masks->SelectRow(row, false);
  masks->SelectRow(0, true);
  f.Click(ProtectButton::kDeleteMasks);
  // Three masks were stored and one is deleted, so two remain. The new mask left with Escape above
  // must not turn up as a third row.
  EXPECT_EQ(masks->GetItemCount(), 2);
  EXPECT_FALSE(masks->IsGroupStateEnabled());
  for (int row = 0; row < masks->GetItemCount(); ++row)
    EXPECT_TRUE(masks->GetCellRect(row, kMaskText, LVIR_BOUNDS, cell)) << row;
}

TEST(ProtectScreenLists, EditedFolderAfterMovingReachesItsOwnEntry) {
  ScreenFixture f(PlainConf{true, {"/a", "/b", "/c"}, {}});
  f.screen->OpenSection(ProtectSection::kFolders);
  ScreenFixture::Settle();
  MyGridListCtrl* folders = f.screen->FoldersGrid();
  folders->SelectRow(2, true);
  QRect first;
  ASSERT_TRUE(folders->GetCellRect(0, 1, LVIR_BOUNDS, first));
  ASSERT_TRUE(folders->OnDropSelf(first.center()));
  ASSERT_EQ(folders->GetItemText(0, 1), QStringLiteral("/c"));
  // The edit is sent as the grid's notice, without typing. Screen row 0 shows "/c", which is still
  // the third stored folder, so the new text must land in third place and leave "/a" alone.
  GridDisplayInfo edit;
  edit.row = 0;
  edit.column = 1;
  edit.mask = LVIF_TEXT;
  edit.text = QStringLiteral("/cc");
  folders->SendEndLabelEdit(edit);
  f.Settle();  // the write goes on the screen's worker
  EXPECT_EQ(f.vault.Stored(), (PlainConf{true, {"/a", "/b", "/cc"}, {}}));
  // An emptied folder is refused just as an empty mask is: the write count stays at 1 and the cell
  // keeps "/cc".
  edit.text.clear();
  folders->SendEndLabelEdit(edit);
  f.Settle();
  EXPECT_EQ(f.vault.PlacedCount(), 1u);
  EXPECT_EQ(folders->GetItemText(0, 1), QStringLiteral("/cc"));
}

// --- Folders

TEST(ProtectScreenFolders, AddFolderStoresFoldersInsideTheVolumeOnly) {
  ScreenFixture f(PlainConf{true, {"/docs"}, {}});
  // The folders are real ones on disk, because whether a choice lies inside the volume depends on
  // links and mounts and not on its spelling alone.
  fs::create_directories(f.mount + "/photos/2024");
  fs::create_directories(f.mount + "/docs");
  // A bare comparison of leading characters would take this folder for part of the volume. The
  // match has to end at a path separator.
  const std::string beside = f.dir.MakeSubdir("vol2");  // its name begins with the mount point's
  const std::string elsewhere = f.dir.MakeSubdir("elsewhere");
  // This path is spelled as if it lay inside the volume but leads out of it, so the choice must be
  // resolved before it is compared. The case with ".." below tests the same rule without a link.
  fs::create_directory_symlink(elsewhere, f.mount + "/link-out");
  const std::string refusedText =
      QString::fromStdU16String(FormatString(LoadUiString(10333), u"Data (" + QString::fromStdString(f.mount).toStdU16String() + u")"))
          .toStdString();
  // A chosen folder is stored relative to the mount point: the mount point itself becomes "/", and
  // a trailing slash is dropped. A folder already in the list is passed over without a message,
  // while one outside the volume brings up the box.
  const struct {
    std::string chosen;
    std::string stored;  // empty: nothing written
    bool box;
  } cases[] = {
      {f.mount, "/", false},
      {f.mount + "/photos", "/photos", false},
      {f.mount + "/photos/2024/", "/photos/2024", false},
      {f.mount + "/docs", "", false},  // already there
      {beside, "", true},
      {f.mount + "/link-out", "", true},
      {f.mount + "/../vol2", "", true},
  };
  f.screen->OpenSection(ProtectSection::kFolders);
  ScreenFixture::Settle();
  // Mirrors the expected list and grows with each accepted case. "/photos" is still added after
  // "/", although the whole volume already contains it: entries are not merged.
  std::vector<std::string> folders{"/docs"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    const size_t placedBefore = f.vault.PlacedCount();
    const size_t boxesBefore = f.boxes.size();
    f.picked = QString::fromStdString(c.chosen);
    f.Click(ProtectButton::kAddFolder);
    ASSERT_FALSE(f.pickerTitles.empty());
    EXPECT_EQ(f.pickerTitles.back(), Str(10710));
    EXPECT_EQ(f.pickerStarts.back(), QString::fromStdString(f.mount));
    if (!c.stored.empty()) folders.push_back(c.stored);
    EXPECT_EQ(f.vault.PlacedCount(), placedBefore + (c.stored.empty() ? 0 : 1));
    EXPECT_EQ(f.Shown().folders, folders);
    EXPECT_EQ(f.screen->FoldersGrid()->GetItemCount(), static_cast<int>(folders.size()));
    // An assertion and not an expectation, because back() on an empty list of boxes just below
    // would be undefined behaviour.
    ASSERT_EQ(f.boxes.size(), boxesBefore + (c.box ? 1 : 0));
    if (c.box) {
      EXPECT_EQ(f.boxes.back().caption, Str(10643));
      EXPECT_EQ(f.boxes.back().text.toStdString(), refusedText);
      EXPECT_EQ(f.boxes.back().button, Str(10150));
    }
  }
  EXPECT_EQ(f.vault.Stored()->folders, folders);
  // Cancelled: nothing.
  f.picked.clear();
  const size_t placed = f.vault.PlacedCount();
  f.Click(ProtectButton::kAddFolder);
  EXPECT_EQ(f.vault.PlacedCount(), placed);
}

TEST(ProtectScreenFolders, VolumeMountedInsideIsRefused) {
  ScreenFixture f(PlainConf{true, {"/"}, {}});
  const std::string inner = f.mount + "/inner";
  fs::create_directory(inner);
  // Mounting needs root, so the call is not even tried for another user. Where it is impossible,
  // as in many containers, the test is skipped and not failed.
  if (::geteuid() != 0 || ::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "[  SKIPPED ] tmpfs cannot be mounted here";
  f.picked = QString::fromStdString(inner);
  f.Click(ProtectButton::kAddFolder);
  ::umount2(inner.c_str(), MNT_DETACH);
  // The tmpfs is already unmounted at this point. A failing ASSERT leaves the test at once, so an
  // unmount placed after the checks could be passed over and leave the mount behind.
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.boxes[0].caption, Str(10643));
}

TEST(ProtectScreenFolders, DeleteSelectedFoldersAndResetToTheWholeVolume) {
  ScreenFixture f(PlainConf{true, {"/a", "/b", "/c"}, {{"*.tmp", 1}}});
  f.screen->OpenSection(ProtectSection::kFolders);
  ScreenFixture::Settle();
  f.Click(ProtectButton::kDeleteFolders);  // nothing selected
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
  f.screen->FoldersGrid()->SelectRow(0, true);
  f.screen->FoldersGrid()->SelectRow(2, true);
  f.Click(ProtectButton::kDeleteFolders);
  EXPECT_EQ(f.vault.Stored(), (PlainConf{true, {"/b"}, {{"*.tmp", 1}}}));
  f.Click(ProtectButton::kResetFolders);
  // The reset replaces the folders with the single entry "/", which stands for the whole volume.
  // The masks and the on/off flag are carried over unchanged.
  EXPECT_EQ(f.vault.Stored(), (PlainConf{true, {"/"}, {{"*.tmp", 1}}}));
  EXPECT_EQ(f.screen->FoldersGrid()->GetItemCount(), 1);
}

// --- Resets, the switch and refusals

TEST(ProtectScreenSwitch, MasksResetToTheFiveDefaults) {
  ScreenFixture f(PlainConf{false, {"/keep"}, {{"*.tmp", 1}}});
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  f.Click(ProtectButton::kResetMasks);
  // Flags 3 apply a mask to files and subfolders, 1 to files and 2 to subfolders. The switch stays
  // off and "/keep" remains, as this reset concerns the masks alone.
  const PlainConf expected{false, {"/keep"}, {{".*", 3}, {"*.bak", 1}, {"*~", 1}, {"$*", 3}, {"System Volume Information", 2}}};
  EXPECT_EQ(f.vault.Stored(), expected);
  EXPECT_EQ(f.screen->MasksGrid()->GetItemCount(), 5);
}

TEST(ProtectScreenSwitch, DefaultConfigurationProtectsTheWholeVolume) {
  // With nothing stored, the screen shows a default that is switched off and covers "/". It exists
  // on the screen only until the first change; turning protection on then writes all of it,
  // default masks included, and not just the flag.
  ScreenFixture f(std::nullopt);  // the service holds nothing for the volume
  EXPECT_EQ(f.Shown().folders, std::vector<std::string>{"/"});
  EXPECT_FALSE(f.Shown().isActive);
  f.Click(ProtectButton::kOn);
  ASSERT_EQ(f.vault.PlacedCount(), 1u);
  const PlainConf expected{true, {"/"}, {{".*", 3}, {"*.bak", 1}, {"*~", 1}, {"$*", 3}, {"System Volume Information", 2}}};
  EXPECT_EQ(f.vault.Placed().back(), expected);
}

TEST(ProtectScreenSwitch, OnAndOffWriteTheFlagAndRetitleTheMenus) {
  ScreenFixture f(PlainConf{false, {"/"}, {{"*.tmp", 1}}});
  EXPECT_EQ(f.host.menuUpdates, 0);
  // Clicking the switch that is already in effect changes nothing, so no configuration is sent.
  // The count of 1 after the next click shows that the menus were not updated here either.
  f.Click(ProtectButton::kOff);  // already off
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
  f.Click(ProtectButton::kOn);
  EXPECT_EQ(f.host.menuUpdates, 1);
  EXPECT_TRUE(f.vault.Stored()->isActive);
  ASSERT_TRUE(f.part.protectionConf.has_value());
  EXPECT_TRUE(f.part.protectionConf->isActive);
  f.Click(ProtectButton::kOff);
  EXPECT_EQ(f.host.menuUpdates, 2);
  EXPECT_FALSE(f.vault.Stored()->isActive);
  EXPECT_FALSE(f.part.protectionConf->isActive);
  EXPECT_TRUE(f.boxes.empty());
}

TEST(ProtectScreenSwitch, RefusedOnShowsTheServicesStateAndSaysSo) {
  ScreenFixture f(PlainConf{false, {"/"}, {{"*.tmp", 1}}});
  f.vault.refusePlace = true;
  f.Click(ProtectButton::kOn);
  ScreenFixture::Settle();
  // The refused attempt is counted, so 1 shows that the write was tried once and not repeated.
  EXPECT_EQ(f.vault.PlacedCount(), 1u);
  EXPECT_FALSE(f.Shown().isActive);
  ASSERT_TRUE(f.part.protectionConf.has_value());
  EXPECT_FALSE(f.part.protectionConf->isActive);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.boxes[0].text, Str(10342));
  EXPECT_EQ(f.boxes[0].caption, Str(10273));
  // The menus follow what the service holds.
  EXPECT_GE(f.host.menuUpdates, 2);
  const std::string log = f.Log();
  EXPECT_NE(log.find("the volume's settings cannot be written"), std::string::npos) << log;

  // A refused mask edit leaves the cell as the service holds it.
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  // refusePlace is still set from above, so this edit is refused as well. The mask has flags 1,
  // and its "Paths" box must be back at the unticked image.
  ClickImage(f.screen->MasksGrid(), 0, kMaskPaths);
  ScreenFixture::Settle();
  EXPECT_EQ(f.screen->MasksGrid()->GetSubItemImage(0, kMaskPaths), f.screen->UncheckedImage());
  EXPECT_EQ(f.Shown(), (PlainConf{false, {"/"}, {{"*.tmp", 1}}}));
}

// A write the service never answers: once the client's time-out ends it,
// the screen shows what the service held, asks again, and says so for ON.
TEST(ProtectScreenSwitch, UnansweredWriteIsNotShownAsDone) {
  const PlainConf stored{false, {"/"}, {{"a", 1}, {"b", 0}, {"c", 0}}};
  // The third argument is the client's time-out. 300 ms keeps the test short, since each held
  // request has to run into it.
  ScreenFixture f(stored, QSize(900, 560), std::chrono::milliseconds(300));
  f.vault.holdPlace = true;
  f.Click(ProtectButton::kOn);
  ScreenFixture::Settle();
  EXPECT_FALSE(f.Shown().isActive);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.boxes[0].text, Str(10342));
  const QImage shot = f.Grab();
  EXPECT_EQ(QColor(shot.pixel(f.screen->Layout().on.topLeft() + QPoint(2, 2))), QColor(253, 252, 250));

  // A toggle on three rows sends one write, not one per row, and the
  // screen shows the flags the service held. With nothing answered at all
  // the screen shows what the service last held.
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  for (int row : {0, 1, 2}) masks->SelectRow(row, true);
  // From here on reads stay unanswered too, not just writes. The screen cannot fetch the true
  // flags after the failed write and must fall back on what it last received from the service.
  f.vault.holdEverything = true;
  const size_t before = f.vault.PlacedCount();
  ClickImage(masks, 1, kMaskSubfolders);
  ScreenFixture::Settle();
  // One more than before, although three rows changed. Sent row by row, the toggle would run into
  // the time-out three times and could leave some rows written and others not.
  EXPECT_EQ(f.vault.PlacedCount(), before + 1);
  EXPECT_EQ(f.Shown(), stored);
  for (int row : {0, 1, 2}) EXPECT_EQ(masks->GetSubItemImage(row, kMaskSubfolders), f.screen->UncheckedImage());
  EXPECT_NE(f.Log().find("something wrong with vault service :("), std::string::npos);
}

TEST(ProtectScreenSwitch, RefusedToggleOnSeveralRowsWritesOnce) {
  const PlainConf stored{true, {"/"}, {{"a", 1}, {"b", 0}, {"c", 0}}};
  ScreenFixture f(stored);
  f.screen->OpenSection(ProtectSection::kMasks);
  ScreenFixture::Settle();
  MyGridListCtrl* masks = f.screen->MasksGrid();
  for (int row : {0, 1, 2}) masks->SelectRow(row, true);
  // Set after the screen has loaded, so just the toggle meets the refusal. A single write for all
  // three rows means that they are refused together and go back together.
  f.vault.refusePlace = true;
  ClickImage(masks, 1, kMaskPaths);
  ScreenFixture::Settle();
  EXPECT_EQ(f.vault.PlacedCount(), 1u);
  EXPECT_EQ(f.Shown(), stored);
  for (int row : {0, 1, 2}) EXPECT_EQ(masks->GetSubItemImage(row, kMaskPaths), f.screen->UncheckedImage());
}

TEST(ProtectScreenSwitch, UnansweredServiceKeepsTheScreenAndLogs) {
  ScreenFixture f(PlainConf{true, {"/"}, {{"*.tmp", 1}}});
  f.screen->ForgetConfigurations();
  f.vault.failEverything = true;
  f.screen->Refresh();
  f.Settle();
  // What is on the screen outlives both the forgotten configurations and the failed read. For the
  // same partition, old settings are kept and not replaced with an empty list.
  EXPECT_EQ(f.Shown(), (PlainConf{true, {"/"}, {{"*.tmp", 1}}}));
  const std::string log = f.Log();
  EXPECT_NE(log.find("something wrong with vault service :("), std::string::npos) << log;
  // Stamped as the service's errors are: a line break, the date and time.
  EXPECT_NE(log.find(" - something wrong with vault service :("), std::string::npos) << log;
}

TEST(ProtectScreenSwitch, ResetStorageRefreshesTheCountsOnceAnswered) {
  struct ScreenView : HeadlessView {
    using HeadlessView::HeadlessView;
    CProtectScreen* screen = nullptr;
    // Stands in for the window: a refresh request that reaches the view is passed to the tested
    // screen. The screen pointer starts out null, so it is set before the first click that can
    // lead to such a request.
    void RefreshProtectionScreen() override { screen->Refresh(); }
  };
  ScreenFixture f(kFiveMasks);
  MainFrameState frame;
  ScreenView view(frame);
  frame.SetView(&view);
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  frame.protectionScreen = 1;
  // The frame is a local of this test but is registered globally. The matching call with nullptr
  // at the end keeps later tests from reaching a destroyed object.
  SetTheMainFrame(&frame);
  view.screen = f.screen.get();
  f.service->SetRecordsErasedNotice([&bridge] { PostProtectionScreenRefresh(bridge); });  // as the window connects it
  f.vault.SetCounts(5, 1, 9);
  f.screen->Refresh();
  f.Settle();
  EXPECT_EQ(f.screen->Statistics().deletedFiles, 9u);
  f.Click(ProtectButton::kResetStorage);
  // The answer comes through the bridge; the screen's read after it through
  // the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    // The erase notice waits in the bridge until Pump runs it on this thread, and it then starts a
    // new read whose answer needs the event loop. Pumping inside the polled condition serves both,
    // since qWaitFor processes events between its calls.
    bridge.Pump();
    return f.screen->Statistics().deletedFiles == 0;
  }, 10000));
  EXPECT_EQ(f.vault.erases.load(), 1);
  SetTheMainFrame(nullptr);
}

// --- The service behind the screen: asked off the GUI thread, stopped,
// started again from the screen, failing for one volume, counting deletions

// A service control whose start brings the fake service up (the init
// system would start vaultd), and which then reads as active.
class StartingControl final : public platform::ServiceControl {
 public:
  // The counter is kept by reference, so the test can read it at any time. It has to outlive the
  // control, which is why the test declares it before the fixture.
  StartingControl(std::atomic<int>& starts, std::function<void()> start) : starts_(starts), start_(std::move(start)) {}
  platform::IoStatus WriteUnitFile(const std::string&, const std::string&) override { return {}; }
  platform::IoStatus RemoveUnitFile(const std::string&) override { return {}; }
  std::string UnitFilePath(const std::string& unit) const override { return "/fake/" + unit; }
  bool UnitFileExists(const std::string&) const override { return true; }
  platform::IoStatus DaemonReload() override { return {}; }
  // Counts the start before running it, so the unit already reads as active while the fake service
  // is coming up. The default-constructed status means success.
  platform::IoStatus Start(const std::string&) override {
    ++starts_;
    start_();
    return {};
  }
  platform::IoStatus Stop(const std::string&) override { return {}; }
  platform::IoStatus Enable(const std::string&) override { return {}; }
  platform::IoStatus Disable(const std::string&) override { return {}; }
  // Inactive until the first Start and active ever after; Stop does not change that.
  platform::IoStatus ActiveState(const std::string&, platform::ServiceActiveState* state) override {
    *state = starts_ > 0 ? platform::ServiceActiveState::kActive : platform::ServiceActiveState::kInactive;
    return {};
  }
  platform::IoStatus IsEnabled(const std::string&, bool* enabled) override {
    *enabled = true;
    return {};
  }
  Clock::time_point Now() const override { return Clock::now(); }
  // Waiting returns at once while Now() follows the real clock. A loop that polls for the service
  // costs the test no pauses, and its deadlines still pass in real time.
  void SleepFor(std::chrono::milliseconds) override {}

 private:
  std::atomic<int>& starts_;
  std::function<void()> start_;
};

// The screen as a picture, kept beside the test (an artefact for a person).
QImage KeepShot(ScreenFixture& f, const QString& name) {
  // The grab is returned as well as saved, so a test checks the same picture that it leaves on
  // disk. A folder that cannot be written to counts as a test failure.
  const QImage shot = f.Grab();
  const QString folder = qEnvironmentVariable("QX_SCREENSHOT_DIR", QDir::currentPath());
  // The pass in a real X server keeps its own pictures.
  const QString prefix = QGuiApplication::platformName() == QLatin1String("xcb") ? QStringLiteral("xvfb-") : QString();
  EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + prefix + name)) << name.toStdString();
  return shot;
}

// Pixels of the notice colour in the statistics' line.
int NoticePixels(const QImage& shot) {
  // Scans the strip from row 106 to 121, from x = 35 up to 600 or the picture's edge, so that no
  // pixel outside the image is read. Smoothed glyph edges do not match the exact colour, so
  // callers ask for more than a few pixels.
  int count = 0;
  for (int y = 106; y < 122; ++y)
    for (int x = 35; x < std::min(shot.width(), 600); ++x)
      if (QColor(shot.pixel(x, y)) == QColor(190, 0, 0)) ++count;
  return count;
}

TEST(ProtectScreenService, RequestsRunOffTheGuiThreadWithTheScreenGreyedUntilAnswered) {
  // Each request waits 1.5 s for an answer that never comes.
  ScreenFixture f(kFiveMasks, QSize(900, 560), std::chrono::milliseconds(1500));
  f.screen->OpenSection(ProtectSection::kFolders);
  f.Settle();
  ASSERT_TRUE(f.screen->FoldersGrid()->isEnabled());
  f.screen->ForgetConfigurations();
  f.vault.holdEverything = true;
  QElapsedTimer clock;
  clock.start();
  f.screen->Refresh();
  // The request itself takes 1500 ms to time out. A Refresh that waited for it could not return
  // within 500 ms, which leaves ample room on a slow machine.
  EXPECT_LT(clock.elapsed(), 500) << "the GUI thread waited for the service";
  EXPECT_TRUE(f.screen->Busy());
  EXPECT_FALSE(f.screen->FoldersGrid()->isEnabled());
  EXPECT_FALSE(f.screen->Button(ProtectButton::kOn)->isEnabled());
  EXPECT_FALSE(f.screen->Button(ProtectButton::kAddFolder)->isEnabled());
  KeepShot(f, QStringLiteral("protect-screen-waiting.png"));
  // The time-out ends it: the same partition keeps what it showed.
  f.Settle();
  EXPECT_FALSE(f.screen->Busy());
  EXPECT_EQ(f.Shown(), kFiveMasks);
  EXPECT_NE(f.Log().find("something wrong with vault service :("), std::string::npos);
  f.vault.holdEverything = false;
}

TEST(ProtectScreenService, SettingsThatFailForASecondPartitionAreNotShownAndNothingIsWrittenToIt) {
  ScreenFixture f(kFiveMasks);
  f.screen->OpenSection(ProtectSection::kFolders);
  f.Settle();
  ASSERT_EQ(f.screen->FoldersGrid()->GetItemCount(), 2);
  CPart second;
  second.disk = &f.disk;
  second.displayName = u"Second";
  second.mountPath = f.dir.MakeSubdir("second");
  second.volumeInterfacePath = "/dev/disk/by-uuid/second-volume";
  second.size = 1000;
  second.freeBytes = 500;
  // Requests for this one volume fail while the service goes on answering for the first. It is a
  // failure of the settings and not a stopped service, and the screen has to tell the two apart.
  f.vault.FailVolume(second.volumeInterfacePath);
  f.host.partition = &second;
  f.screen->Refresh();
  f.Settle();
  EXPECT_TRUE(f.screen->SettingsUnreadable());
  EXPECT_EQ(f.screen->FoldersGrid()->GetItemCount(), 0);
  // The lists must be empty and not keep the first partition's entries. Settings left over from it
  // could otherwise be edited and written to the second volume.
  EXPECT_EQ(f.Shown(), PlainConf{});
  EXPECT_FALSE(f.screen->FoldersGrid()->isEnabled());
  EXPECT_FALSE(f.screen->Button(ProtectButton::kOn)->isEnabled());
  EXPECT_FALSE(f.screen->Button(ProtectButton::kResetFolders)->isEnabled());
  const QImage shot = KeepShot(f, QStringLiteral("protect-screen-unreadable.png"));
  EXPECT_GT(NoticePixels(shot), 10) << "the screen does not say why nothing is shown";
  // Whatever reaches the screen, nothing is written to the second volume.
  f.Click(ProtectButton::kResetFolders);
  f.Click(ProtectButton::kOn);
  for (ProtectButton which : {ProtectButton::kResetFolders, ProtectButton::kDeleteFolders, ProtectButton::kResetMasks,
                              ProtectButton::kOn, ProtectButton::kOff})
    f.screen->OnButtonClicked(f.screen->Button(which));
  f.Settle();
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
  EXPECT_TRUE(f.vault.PlacedVolumes().empty());
  EXPECT_FALSE(second.protectionConf.has_value());

  // The first partition again: its settings, and edits go to its volume.
  f.host.partition = &f.part;
  f.screen->Refresh();
  f.Settle();
  EXPECT_FALSE(f.screen->SettingsUnreadable());
  EXPECT_EQ(f.Shown(), kFiveMasks);
  f.Click(ProtectButton::kOff);
  ASSERT_EQ(f.vault.PlacedVolumes(), std::vector<std::string>{f.part.volumeInterfacePath});
  EXPECT_FALSE(f.vault.Stored()->isActive);
}

TEST(ProtectScreenService, AStoppedServiceIsShownAndOnStartsItAgainThenProtects) {
  // The start callback needs the fixture, but it is handed over while the fixture is still being
  // built. It reaches the fixture through this pointer, which is null until the assignment below,
  // so no start may happen before that.
  ScreenFixture* self = nullptr;
  std::atomic<int> starts{0};
  ScreenFixture f(PlainConf{false, {"/"}, {{"*.tmp", 1}}}, QSize(900, 560), std::chrono::seconds(10),
                  [&](CServiceOptions& options) {
                    options.makeControl = [&]() -> std::unique_ptr<platform::ServiceControl> {
                      return std::make_unique<StartingControl>(starts, [&] { self->vault.Start(); });
                    };
                  });
  self = &f;
  f.screen->OpenSection(ProtectSection::kFolders);
  f.Settle();
  ASSERT_EQ(f.screen->ServiceState(), CProtectScreen::ServiceShown::kRunning);
  ASSERT_EQ(f.screen->FoldersGrid()->GetItemCount(), 1);
  const int menuUpdates = f.host.menuUpdates;

  // Stopped: the screen says so, shows no settings and offers ON alone.
  f.vault.Stop();
  f.screen->Refresh();
  f.Settle();
  EXPECT_EQ(f.screen->ServiceState(), CProtectScreen::ServiceShown::kStopped);
  EXPECT_EQ(f.screen->FoldersGrid()->GetItemCount(), 0);
  EXPECT_FALSE(f.Shown().isActive);
  // The partition's copy of the settings is dropped too. Other parts of the window would otherwise
  // go on showing protection settings that no running service stands behind.
  EXPECT_FALSE(f.part.protectionConf.has_value());
  EXPECT_TRUE(f.screen->Button(ProtectButton::kOn)->isEnabled());
  EXPECT_FALSE(f.screen->Button(ProtectButton::kOff)->isEnabled());
  EXPECT_FALSE(f.screen->FoldersGrid()->isEnabled());
  EXPECT_GT(f.host.menuUpdates, menuUpdates) << "the window's menus do not learn that the service stopped";
  const QImage stopped = KeepShot(f, QStringLiteral("protect-screen-stopped.png"));
  EXPECT_GT(NoticePixels(stopped), 10) << "the screen does not say that the service is stopped";
  // Noticing that the service is stopped must not start it; that is left to the user's click on
  // ON.
  EXPECT_EQ(starts.load(), 0);

  // ON starts it, reads the volume again and turns protection on.
  f.Click(ProtectButton::kOn);
  f.Settle();
  // One click does everything: it starts the service once, reads the stored settings and then
  // writes them back with the flag set. The folder and the mask come from that read, as the screen
  // had emptied its lists.
  EXPECT_EQ(starts.load(), 1);
  EXPECT_TRUE(f.vault.Running());
  EXPECT_EQ(f.screen->ServiceState(), CProtectScreen::ServiceShown::kRunning);
  ASSERT_TRUE(f.vault.Stored().has_value());
  EXPECT_TRUE(f.vault.Stored()->isActive);
  EXPECT_TRUE(f.Shown().isActive);
  EXPECT_EQ(f.Shown().folders, std::vector<std::string>{"/"});
  ASSERT_TRUE(f.part.protectionConf.has_value());
  EXPECT_TRUE(f.part.protectionConf->isActive);
  EXPECT_TRUE(f.screen->FoldersGrid()->isEnabled());
  KeepShot(f, QStringLiteral("protect-screen-restarted.png"));
  EXPECT_TRUE(f.boxes.empty());

  // Running, OFF and ON only write: nothing asks to start it again.
  f.Click(ProtectButton::kOff);
  f.Click(ProtectButton::kOn);
  EXPECT_EQ(starts.load(), 1);
  EXPECT_TRUE(f.vault.Stored()->isActive);
}

// ON while the service is stopped and cannot be started: the box says that
// it failed, why (as the start met it) and what to do.
TEST(ProtectScreenService, AnOnThatCannotStartTheServiceSaysWhyAndWhatToDo) {
  ScreenFixture f(PlainConf{false, {"/"}, {{"*.tmp", 1}}}, QSize(900, 560), std::chrono::seconds(10),
                  [](CServiceOptions& options) {
                    options.makeControl = []() -> std::unique_ptr<platform::ServiceControl> {
                      auto control = std::make_unique<FakeServiceControl>();
                      // The fake control fails just the start, with this text. The text must come
                      // through to the message box unchanged, so that the user sees the real
                      // cause.
                      control->failing["start"] = "Unit vaultd.service not found.";
                      return control;
                    };
                  });
  f.vault.Stop();
  f.screen->Refresh();
  f.Settle();
  ASSERT_EQ(f.screen->ServiceState(), CProtectScreen::ServiceShown::kStopped);
  f.Click(ProtectButton::kOn);
  f.Settle();
  ASSERT_EQ(f.boxes.size(), 1u);
  // The box text is broken into lines with <br>. Replacing the breaks with spaces lets the
  // searches below match wherever a line happens to end.
  const QString text = QString(f.boxes[0].text).replace("<br>", " ");
  EXPECT_TRUE(text.startsWith(Str(10342))) << text.toStdString();
  EXPECT_TRUE(text.contains("Unit vaultd.service not found.")) << text.toStdString();
  // The advice depends on who runs the program: root is told how to run the service by hand, any
  // other user that root is needed.
  EXPECT_TRUE(text.contains(::geteuid() == 0 ? "vaultd --console" : "as root")) << text.toStdString();
  EXPECT_EQ(f.screen->ServiceState(), CProtectScreen::ServiceShown::kStopped);
}

TEST(ProtectScreenService, TheCountsFollowTheDeletionsTheServiceRecords) {
  ScreenFixture f(kFiveMasks);
  // Nothing in this test calls Refresh, so the new counts can only arrive through the screen's own
  // repeated reading. The short interval keeps the wait brief.
  f.screen->SetCountsInterval(100);
  f.vault.SetCounts(12, 3, 4);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.screen->Statistics().deletedFiles == 4; }, 10000));
  f.vault.SetCounts(12, 3, 9);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.screen->Statistics().deletedFiles == 9; }, 10000));
  EXPECT_EQ(f.screen->Statistics().liveFiles, 12u);
  EXPECT_EQ(f.vault.PlacedCount(), 0u);
}

// --- Requests without a thread

// A process out of threads: the screen's request is not made, its failed
// answer runs (the screen ends its grey state), nothing ends the program;
// once threads can be had again the next request is made.
TEST(ProtectScreenRequests, ARequestWithoutAThreadIsAnsweredAsFailedAndTheNextOneRuns) {
  QObject receiver;
  bool threadsLeft = false;
  // The thread factory is replaced so that it can throw the same std::system_error that the
  // std::thread constructor throws when the system has no thread to give. It reads the flag by
  // reference, so one object goes through both the failure and the recovery.
  ScreenRequests requests(receiver, [&threadsLeft](std::function<void()> body) -> std::thread {
    if (!threadsLeft) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  int made = 0, answered = 0, failed = 0;
  // A request has two halves: the body runs on the worker, and the function it returns is run
  // afterwards as the answer. Separate counters show which half was reached.
  auto request = [&made, &answered]() -> ScreenRequests::Answer {
    ++made;
    return [&answered] { ++answered; };
  };
  requests.Post(request, [&failed] { ++failed; });
  // Still busy right after Post, although the thread could not be had. The failure is delivered
  // through the event loop and not from inside Post, so a caller sees the same order of events as
  // with a real request.
  EXPECT_TRUE(requests.Busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.Busy(); }, 5000));
  EXPECT_EQ(failed, 1);
  // The body must not be run on the calling thread as a substitute, since that would block the GUI
  // for as long as the service takes to answer.
  EXPECT_EQ(made, 0);
  threadsLeft = true;
  requests.Post(request, [&failed] { ++failed; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.Busy(); }, 5000));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(answered, 1);
  // Still 1 from the first request: a request that succeeds runs its answer and leaves the failure
  // function alone.
  EXPECT_EQ(failed, 1);
}

}  // namespace
}  // namespace qx::test
