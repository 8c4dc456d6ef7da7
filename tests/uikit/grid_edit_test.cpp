// The grid list's editing protocol with a recording owner and real clicks
// and keys: refusal, click rules, the editor's keys, check columns with
// toggle selection, the order of column traits, editor geometry.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QWheelEvent>

#include "grid_fixture.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

using test::GridWindow;
using test::kBlank;
using test::kFiles;
using test::kMask;
using test::kPaths;
using test::kSubfolders;

// The tests address these masks by row index, so the order is part of the expectations: row 0 is
// "*.tmp", row 1 "*.bak", row 2 "cache", row 3 "~*", row 4 "*.log". New entries belong at the end,
// and even then the row counts derived below shift.
const QStringList kMasks{"*.tmp", "*.bak", "cache", "~*", "*.log"};

// Returns a prvalue, so the window is built directly in the caller's variable. That matters
// because the grid holds the address of the window's own `owner` member; moving the window to
// another object would leave the grid pointing at the old one.
GridWindow MaskWindow() {
  return GridWindow([](GridWindow& w) { GridWindow::MaskList(w, kMasks); });
}

// An owner refuses by returning true from OnBeginLabelEdit. The grid must then hand back no
// editor, leave none among the viewport's children and keep the cell's text, although the owner
// was asked exactly once.
TEST(GridEditing, RefusedEditGivesNoEditorAndNoValue) {
  GridWindow w = MaskWindow();
  w.owner.refuse = true;
  w.grid->SetFocusedRow(1);
  EXPECT_EQ(w.grid->EditCell(1, kMask), nullptr);
  GridWindow::Settle();
  EXPECT_EQ(w.grid->GetCellEditor(), nullptr);
  EXPECT_TRUE(w.grid->viewport()->findChildren<CGridEditorText*>().isEmpty());
  ASSERT_EQ(w.owner.begins.size(), 1u);
  EXPECT_EQ(w.owner.begins[0].row, 1);
  EXPECT_EQ(w.owner.begins[0].column, kMask);
  EXPECT_EQ(w.owner.begins[0].mask, uint32_t{LVIF_PARAM});
  // A refusal still runs the EndCellEdit hook, once and with a null info. Overrides therefore have
  // to test the pointer before reading it. The owner gets no end notification, because for it no
  // edit began.
  ASSERT_EQ(w.grid->endCalls.size(), 1u);
  EXPECT_FALSE(w.grid->endCalls[0].hadInfo);
  EXPECT_TRUE(w.owner.ends.empty());
  EXPECT_EQ(w.grid->GetItemText(1, kMask), QStringLiteral("*.bak"));
  // The list's own label editing (no grid editor) is refused.
  GridDisplayInfo own;
  own.row = 0;
  own.column = kMask;
  // True means refused here as well, even though this owner's `refuse` flag is set: the call goes
  // straight to the grid's own handler and not through EditCell.
  EXPECT_TRUE(w.grid->OnBeginLabelEdit(own));
}

// Editing by mouse depends on the focus cell: a click on another cell moves the focus there, and a
// further plain click on the same cell opens the editor with its whole text selected. The steps
// build on each other, since each one starts from the focus the previous one left.
TEST(GridEditing, SecondClickEditsFirstClickAndDoubleClickOnlyFocus) {
  GridWindow w = MaskWindow();
  w.ClickCell(2, kMask);
  EXPECT_EQ(w.grid->GetCellEditor(), nullptr);  // the first click only focuses
  EXPECT_EQ(w.grid->GetFocusCell(), kMask);
  EXPECT_EQ(w.grid->GetFocusedRow(), 2);
  w.ClickCell(2, kMask);
  CGridEditorText* editor = w.Editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->selectedText(), QStringLiteral("cache"));
  EXPECT_EQ(editor->font().pixelSize(), w.grid->GetBaseFont().pixelSize());
  QTest::keyClick(editor, Qt::Key_Escape);
  GridWindow::Settle();
  EXPECT_EQ(w.grid->GetCellEditor(), nullptr);

  // A double click on a cell that is not the focus cell does not edit.
  w.DoubleClick(w.Cell(4, kMask, LVIR_LABEL).center());
  EXPECT_EQ(w.grid->GetCellEditor(), nullptr);
  EXPECT_EQ(w.grid->GetFocusedRow(), 4);
  // Ctrl or Shift clicks never edit.
  w.ClickCell(4, kMask, Qt::ControlModifier);
  EXPECT_EQ(w.grid->GetCellEditor(), nullptr);

  // F2 opens the focus cell; without a focus column it does nothing.
  w.grid->setFocus();
  w.grid->SetFocusedRow(3);
  w.grid->SetFocusCell(-1);
  QTest::keyClick(w.grid, Qt::Key_F2);
  EXPECT_EQ(w.grid->GetCellEditor(), nullptr);
  w.grid->SetFocusCell(kMask);
  QTest::keyClick(w.grid, Qt::Key_F2);
  editor = w.Editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Row(), 3);
  EXPECT_EQ(editor->selectedText(), QStringLiteral("~*"));
  EXPECT_TRUE(editor->hasFocus());
  // F2 on a check cell: its image's text is not editable.
  QTest::keyClick(editor, Qt::Key_Escape);
  GridWindow::Settle();
  w.grid->SetFocusCell(kFiles);
  QTest::keyClick(w.grid, Qt::Key_F2);
  EXPECT_EQ(w.grid->GetCellEditor(), nullptr);
}

// Runs each way of leaving the editor with and without typing. A value is reported when the text
// was typed into and the ending is not Escape; an untouched editor ends without one, so merely
// opening a cell does not count as a change.
TEST(GridEditing, EditorKeysDecideTheValue) {
  // kEnterWantsReturn is the Return key again, but with ES_WANTRETURN set on the column, in which
  // case the key must leave the editor open.
  enum Ending { kTab, kEnter, kEnterWantsReturn, kEscape, kWheel, kFocusLoss };
  const struct {
    Ending ending;
    bool typed;
    bool ended;     // the edit ended at all
    bool hasValue;  // the end notification carries the text
  } cases[] = {
      {kTab, true, true, true},
      {kTab, false, true, false},
      {kEnter, true, true, true},
      {kEnter, false, true, false},
      {kEnterWantsReturn, true, false, false},
      {kEscape, true, true, false},
      {kEscape, false, true, false},
      {kWheel, true, true, true},
      {kWheel, false, true, false},
      {kFocusLoss, true, true, true},
      {kFocusLoss, false, true, false},
  };
  // Each case gets its own window, so the owner's records start empty and neither typed text nor a
  // changed column style leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ending " << c.ending << (c.typed ? " typed" : " untouched"));
    GridWindow w = MaskWindow();
    // The cast relies on MaskList having put a CGridColumnTraitEdit into kMask; another trait type
    // there would make it undefined behaviour.
    if (c.ending == kEnterWantsReturn)
      static_cast<CGridColumnTraitEdit*>(w.grid->ColumnTraitAt(kMask))
          ->SetStyle(ES_AUTOHSCROLL | ES_WANTRETURN);
    w.grid->SetFocusedRow(0);
    ASSERT_NE(w.grid->EditCell(0, kMask), nullptr);
    CGridEditorText* editor = w.Editor();
    ASSERT_NE(editor, nullptr);
    // The editor opens with all its text selected, so End has to come first to drop the selection.
    // "*.tmp" then becomes "*.tmpx"; without End the "x" would replace the text and the cell would
    // hold just "x".
    if (c.typed) {
      QTest::keyClick(editor, Qt::Key_End);
      QTest::keyClicks(editor, QStringLiteral("x"));
    }
    switch (c.ending) {
      case kTab:
        QTest::keyClick(editor, Qt::Key_Tab);
        break;
      case kEnter:
      case kEnterWantsReturn:
        QTest::keyClick(editor, Qt::Key_Return);
        break;
      case kEscape:
        QTest::keyClick(editor, Qt::Key_Escape);
        break;
      case kWheel: {
        // An angle delta of -120 is one notch of an ordinary wheel, turned towards the user. The
        // event goes to the editor itself, and the edit is expected to end as it does with Tab,
        // keeping typed text.
        QWheelEvent wheel(QPointF(5, 5), editor->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor, &wheel);
        break;
      }
      case kFocusLoss:
        w.other->setFocus(Qt::MouseFocusReason);
        break;
    }
    GridWindow::Settle();
    const QString expected = c.hasValue ? QStringLiteral("*.tmpx") : QStringLiteral("*.tmp");
    // The editor is still open when this case leaves the loop body, so destroying the window may
    // end the edit. The owner is declared before the window in GridWindow and is thus destroyed
    // after it, which keeps that late notification valid.
    if (!c.ended) {
      EXPECT_TRUE(w.owner.ends.empty());
      EXPECT_NE(w.grid->GetCellEditor(), nullptr);
      continue;
    }
    ASSERT_EQ(w.owner.ends.size(), 1u);
    const GridDisplayInfo& end = w.owner.ends[0];
    EXPECT_EQ(end.row, 0);
    EXPECT_EQ(end.column, kMask);
    // The LVIF_TEXT bit tells whether there is a value at all. Without it the text field says
    // nothing, which is why the text is compared only when a value is expected.
    EXPECT_EQ((end.mask & LVIF_TEXT) != 0, c.hasValue);
    if (c.hasValue) {
      EXPECT_EQ(end.text, expected);
    }
    EXPECT_EQ(w.grid->GetItemText(0, kMask), expected);
    EXPECT_EQ(w.grid->GetCellEditor(), nullptr);
    EXPECT_TRUE(w.grid->viewport()->findChildren<CGridEditorText*>().isEmpty());
    // After a focus loss the other line edit was chosen by the user, so the grid must not pull the
    // focus back; that case is left out here.
    if (c.ending != kFocusLoss) {
      EXPECT_TRUE(w.grid->hasFocus());  // the grid takes the focus back
    }
  }
}

TEST(GridEditing, OneCharacterIntoAnEmptyNewCellIsStored) {
  GridWindow w = MaskWindow();
  // Inserting at the item count appends, which gives row 5 after the five masks. The new row's
  // mask cell has no text, so a single typed character is the smallest possible change from empty.
  const int row = w.grid->InsertItem(w.grid->GetItemCount(), QString());
  w.grid->SetFocusedRow(row);
  ASSERT_NE(w.grid->EditCell(row, kMask), nullptr);
  QTest::keyClicks(w.Editor(), QStringLiteral("a"));
  QTest::keyClick(w.Editor(), Qt::Key_Return);
  GridWindow::Settle();
  ASSERT_EQ(w.owner.ends.size(), 1u);
  EXPECT_EQ(w.owner.ends[0].mask, uint32_t{LVIF_TEXT});
  EXPECT_EQ(w.owner.ends[0].text, QStringLiteral("a"));
  EXPECT_EQ(w.grid->GetItemText(row, kMask), QStringLiteral("a"));
}

// EndCellEdit can veto a value by clearing LVIF_TEXT in the info before passing it on. The base
// class then stores nothing but still notifies the owner, with a mask of 0.
TEST(GridEditing, AnOwnerThatClearsTheValueKeepsTheCell) {
  // An owner that validates by overriding EndCellEdit refuses an empty text.
  struct Validating : test::RecordingGrid {
    // Info is null after a refused edit, hence the pointer test. The call goes on to
    // CGridListCtrlEx directly, past RecordingGrid's override, so `endCalls` stays empty in this
    // test.
    bool EndCellEdit(int row, int column, QWidget* editor, GridDisplayInfo* info) override {
      if (info != nullptr && (info->mask & LVIF_TEXT) && info->text.isEmpty()) info->mask &= ~LVIF_TEXT;
      return CGridListCtrlEx::EndCellEdit(row, column, editor, info);
    }
  };
  // GridWindow has already made a RecordingGrid when this runs, so it is swapped out. The layout
  // must find the old grid before it is deleted, `w.grid` must point to the new one before
  // MaskList and the rest of the constructor use it, and the owner has to be set again because it
  // was set on the old grid.
  GridWindow w([](GridWindow& w) {
    auto* grid = new Validating;
    w.window->layout()->replaceWidget(w.grid, grid);
    delete w.grid;
    w.grid = grid;
    grid->SetOwner(&w.owner);
    GridWindow::MaskList(w, kMasks);
  });
  ASSERT_NE(w.grid->EditCell(1, kMask), nullptr);
  // The whole text is selected when the editor opens, so one Backspace empties it. Were the
  // selection missing, "*.ba" would remain, pass the check and be stored.
  QTest::keyClick(w.Editor(), Qt::Key_Backspace);
  QTest::keyClick(w.Editor(), Qt::Key_Return);
  GridWindow::Settle();
  ASSERT_EQ(w.owner.ends.size(), 1u);
  EXPECT_EQ(w.owner.ends[0].mask, 0u);  // the owner sees the value cleared
  EXPECT_EQ(w.grid->GetItemText(1, kMask), QStringLiteral("*.bak"));
}

// A click on a check image acts at once, without a prior click to focus the cell. With toggle
// selection, the clicked row's new image is copied to the selected rows if the clicked row is one
// of them; otherwise it changes alone.
TEST(GridCheckColumns, ImageClicksFollowTheToggleSelectionRules) {
  GridWindow w = MaskWindow();
  CGridListCtrlEx& grid = *w.grid;
  const int off = w.unchecked, on = w.unchecked + 1;
  for (int row : {1, 2, 3}) grid.SelectRow(row, true);
  auto selected = [&] { return grid.GetSelectedRows(); };

  // The image of an unselected row: only that row, the selection kept.
  w.Click(w.Cell(4, kFiles, LVIR_ICON).center());
  EXPECT_EQ(grid.GetSubItemImage(4, kFiles), on);
  for (int row : {0, 1, 2, 3}) EXPECT_EQ(grid.GetSubItemImage(row, kFiles), off) << row;
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(w.owner.ends.size(), 1u);
  EXPECT_EQ(grid.GetCellEditor(), nullptr);

  // Three rows selected, one already ticked: one click ticks all three, no
  // notification for the one that showed it.
  grid.SetSubItemImage(2, kSubfolders, on);
  // Drops the record of the first click so that the counts below belong to the next click alone.
  w.owner.ends.clear();
  w.Click(w.Cell(1, kSubfolders, LVIR_ICON).center());
  for (int row : {1, 2, 3}) EXPECT_EQ(grid.GetSubItemImage(row, kSubfolders), on) << row;
  EXPECT_EQ(grid.GetSubItemImage(0, kSubfolders), off);
  // Row 1 flips from off to on and that state is copied, not flipped, in the other rows. Row 2 was
  // on already and stays so without a notice, which leaves two: rows 1 and 3, in that order.
  ASSERT_EQ(w.owner.ends.size(), 2u);
  EXPECT_EQ(w.owner.ends[0].row, 1);
  EXPECT_EQ(w.owner.ends[1].row, 3);
  EXPECT_EQ(w.owner.ends[0].mask, uint32_t{LVIF_IMAGE});  // both texts empty: no text
  EXPECT_EQ(w.owner.ends[0].image, on);
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3}));
  // And back.
  w.Click(w.Cell(3, kSubfolders, LVIR_ICON).center());
  for (int row : {1, 2, 3}) EXPECT_EQ(grid.GetSubItemImage(row, kSubfolders), off) << row;

  // The text area beside the image does nothing, on the first click or later.
  w.owner.ends.clear();
  // Clicked twice because the second click is the one that would open an editor in a text column;
  // a check column must ignore both.
  w.ClickCell(0, kPaths);
  w.ClickCell(0, kPaths);
  EXPECT_EQ(grid.GetSubItemImage(0, kPaths), off);
  EXPECT_TRUE(w.owner.ends.empty());
  EXPECT_EQ(grid.GetCellEditor(), nullptr);

  // An image that is not in the table never flips.
  grid.SetSubItemImage(0, kPaths, on + 5);
  w.Click(w.Cell(0, kPaths, LVIR_ICON).center());
  EXPECT_EQ(grid.GetSubItemImage(0, kPaths), on + 5);
  EXPECT_TRUE(w.owner.ends.empty());
}

// The row check boxes follow the same rule as the check images when the first column's trait has
// `toggleSelection`. Row 2 starts ticked and row 0 is clicked, so copying leaves rows 0 to 2
// ticked, whereas flipping each would have cleared row 2.
TEST(GridCheckColumns, CheckBoxClickCopiesTheStateToTheSelection) {
  GridWindow w([](GridWindow& w) {
    CGridListCtrlEx& grid = *w.grid;
    grid.SetCheckBoxes(true);
    auto* first = new CGridColumnTraitImage;
    first->toggleSelection = true;
    grid.InsertTraitColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 160, -1, first);
    for (int row = 0; row < 5; ++row) grid.InsertItem(row, QStringLiteral("file %1").arg(row));
  });
  CGridListCtrlEx& grid = *w.grid;
  grid.SetCheck(2, true);
  for (int row : {0, 1, 2}) grid.SelectRow(row, true);
  w.Click(grid.GetStateIconRect(0).center());
  for (int row : {0, 1, 2}) EXPECT_TRUE(grid.GetCheck(row)) << row;
  EXPECT_FALSE(grid.GetCheck(3));
  EXPECT_EQ(grid.GetSelectedRows(), (std::vector<int>{0, 1, 2}));
  // An unselected row's check box changes that row alone.
  w.Click(grid.GetStateIconRect(4).center());
  EXPECT_TRUE(grid.GetCheck(4));
  EXPECT_FALSE(grid.GetCheck(3));
}

// The same strings go through a text trait and a number trait: "9" sorts after "10" as text and
// before it as a number. Text ignores case, and a number is read from the start of the string, so
// "12abc" equals 12 and an empty string equals 0.
TEST(GridTraitOrder, CompareTextAndCompareItems) {
  CGridColumnTraitText text;
  CGridColumnTraitText numeric;
  numeric.SetSortFormatNumber(true);
  CGridColumnTraitImage byImage;
  byImage.sortByImage = true;
  // The last three rows pin the limits of a signed 64-bit value. Both numbers in the first of them
  // clamp to 9223372036854775807 and tie; the other two compare a clamped value with the one just
  // inside the limit, so they must still differ.
  const struct {
    const CGridColumnTrait* trait;
    const char* left;
    const char* right;
    int order;  // ascending; descending is the opposite
  } cases[] = {
      {&numeric, "9", "10", -1},
      {&text, "9", "10", 1},
      {&text, "abc", "ABC", 0},
      {&text, "abc", "abd", -1},
      {&text, "", "a", -1},
      {&numeric, "-5", "3", -1},
      {&numeric, "", "0", 0},
      {&numeric, "12abc", "12", 0},
      {&numeric, "  7", "+7", 0},
      {&numeric, "3000000000", "1", 1},  // left - right would overflow an int
      {&numeric, "-3000000000", "2000000000", -1},
      {&numeric, "99999999999999999999", "18446744073709551615", 0},  // both saturate
      {&numeric, "99999999999999999999", "9223372036854775806", 1},
      {&numeric, "-99999999999999999999", "-9223372036854775807", -1},
  };
  for (const auto& c : cases) {
    const QString left = QString::fromLatin1(c.left), right = QString::fromLatin1(c.right);
    // The comparison is with exact values, so a trait has to return -1, 0 or 1 and not just a
    // number of the right sign. A tie stays 0 in both directions.
    EXPECT_EQ(c.trait->CompareText(left, right, true), c.order) << c.left << " vs " << c.right;
    EXPECT_EQ(c.trait->CompareText(left, right, false), -c.order) << c.left << " vs " << c.right;
    const GridSortItem a{0, left, -1}, b{1, right, -1};
    EXPECT_EQ(c.trait->CompareItems(a, b, true), c.order) << c.left << " vs " << c.right;
  }
  // Rows of equal image fall back to the text comparison, case ignored: "B" and "b" with image 1
  // give 0, although the first fields, 0 and 1, differ.
  const struct {
    GridSortItem left, right;
    int order;
  } images[] = {
      {{0, "b", 0}, {1, "a", 1}, -1},  // the image decides
      {{0, "a", 2}, {1, "b", 1}, 1},
      {{0, "a", 1}, {1, "b", 1}, -1},  // a tie goes to the text
      {{0, "B", 1}, {1, "b", 1}, 0},
  };
  for (const auto& c : images) {
    EXPECT_EQ(byImage.CompareItems(c.left, c.right, true), c.order) << c.left.text.toStdString();
    EXPECT_EQ(byImage.CompareItems(c.left, c.right, false), -c.order) << c.left.text.toStdString();
  }
}

// The text margins depend on the column's alignment: 4 on the left, 7 on the right, or none when
// centred. Column 0 has further cases, which the second half sets up one after another on the same
// grid, so their order matters.
TEST(GridEditorGeometry, MarginsAlignmentAndHeightFollowTheColumn) {
  GridWindow w([](GridWindow& w) {
    CGridListCtrlEx& grid = *w.grid;
    QFont font = grid.font();
    font.setPixelSize(16);
    grid.setFont(font);
    grid.InsertTraitColumn(0, QStringLiteral("First"), LVCFMT_LEFT, 100, -1, new CGridColumnTraitEdit);
    grid.InsertTraitColumn(1, QStringLiteral("Left"), LVCFMT_LEFT, 100, -1, new CGridColumnTraitEdit);
    grid.InsertTraitColumn(2, QStringLiteral("Right"), LVCFMT_RIGHT, 100, -1, new CGridColumnTraitEdit);
    grid.InsertTraitColumn(3, QStringLiteral("Centre"), LVCFMT_CENTER, 100, -1, new CGridColumnTraitEdit);
    grid.InsertItem(0, QStringLiteral("a"));
    for (int column = 1; column < 4; ++column) grid.SetItemText(0, column, QStringLiteral("text"));
  });
  CGridListCtrlEx& grid = *w.grid;
  // The text height is measured through column 1's trait and used for the other columns too, which
  // share the grid's font.
  auto* trait = static_cast<CGridColumnTraitText*>(grid.ColumnTraitAt(1));
  const struct {
    int column;
    Qt::Alignment alignment;
    int left, right;
  } cases[] = {
      {1, Qt::AlignLeft, 4, 0},
      {2, Qt::AlignRight, 0, 7},
      {3, Qt::AlignHCenter, 0, 0},
      {0, Qt::AlignLeft, 4, 0},  // column 0, shown first, no images or check boxes
  };
  for (const auto& c : cases) {
    ASSERT_NE(grid.EditCell(0, c.column), nullptr) << c.column;
    CGridEditorText* editor = w.Editor();
    EXPECT_EQ(editor->alignment() & Qt::AlignHorizontal_Mask, c.alignment) << c.column;
    EXPECT_EQ(editor->textMargins().left(), c.left) << c.column;
    EXPECT_EQ(editor->textMargins().right(), c.right) << c.column;
    // The row is lower than a line of text and its edges: the editor is raised.
    EXPECT_LT(grid.GetRowHeight(), trait->GetCellTextHeight(grid) + 4);
    EXPECT_EQ(editor->height(), trait->GetCellTextHeight(grid) + 4) << c.column;
    const QRect label = w.Cell(0, c.column, LVIR_LABEL);
    EXPECT_EQ(editor->geometry().top(), label.top());
    // Editors start one pixel left of the label, except in column 0, where they start exactly at
    // it.
    EXPECT_EQ(editor->geometry().left(), c.column == 0 ? label.left() : label.left() - 1) << c.column;
    // The editor is ended and its deferred deletion carried out before the next cell opens, so
    // that each round measures a new editor.
    editor->EndEdit(false);
    GridWindow::Settle();
  }
  // Column 0 while another column is shown first, and with check boxes.
  grid.horizontalHeader()->moveSection(1, 0);
  ASSERT_NE(grid.EditCell(0, 0), nullptr);
  EXPECT_EQ(w.Editor()->textMargins().left(), 1);
  EXPECT_EQ(w.Editor()->textMargins().right(), 0);
  w.Editor()->EndEdit(false);
  GridWindow::Settle();
  // moveSection takes visual positions, so this undoes the earlier move and puts column 0 first
  // again. The margin of 1 below is then due to the check boxes alone.
  grid.horizontalHeader()->moveSection(0, 1);
  grid.SetCheckBoxes(true);
  ASSERT_NE(grid.EditCell(0, 0), nullptr);
  EXPECT_EQ(w.Editor()->textMargins().left(), 1);
  // The editor must not cover the row's check box, so it begins no further left than the box's
  // right edge.
  EXPECT_GE(w.Editor()->geometry().left(), grid.GetStateIconRect(0).right());
  w.Editor()->EndEdit(false);
  GridWindow::Settle();
  // Column 0 with a small image list: no margins.
  GridImageList images = std::make_shared<GridImages>(1, QPixmap(16, 16));
  grid.SetImageList(images);
  ASSERT_NE(grid.EditCell(0, 0), nullptr);
  // Check boxes are still on at this point, so the image list's margin of 0 takes precedence over
  // the 1 they gave above.
  EXPECT_EQ(w.Editor()->textMargins().left(), 0);
  EXPECT_EQ(w.Editor()->textMargins().right(), 0);
  w.Editor()->EndEdit(false);
  GridWindow::Settle();
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// An open editor is tied to its row, not to the index it was opened with. Inserting or deleting
// rows above it must change Row() and move the editor, or the text would be stored in a neighbour.
TEST(GridEditing, AnOpenEditorFollowsItsRowAndEndsWithoutAValueWhenItGoes) {
  GridWindow w = MaskWindow();
  CGridListCtrlEx& grid = *w.grid;
  // Rows come above the edited one: the text still goes to its mask.
  ASSERT_NE(grid.EditCell(2, kMask), nullptr);
  QTest::keyClicks(w.Editor(), QStringLiteral("new"));
  grid.InsertItem(0, QStringLiteral("above"));
  grid.InsertItem(1, QStringLiteral("above too"));
  // The insertion at 0 moves the edited row from 2 to 3, and the one at 1 moves it on to 4.
  // Deleting row 0 then brings it back to 3, where "new" replaces "cache".
  EXPECT_EQ(w.Editor()->Row(), 4);
  EXPECT_EQ(w.Editor()->geometry().top(), w.Cell(4, kMask, LVIR_LABEL).top());
  grid.DeleteItem(0);
  EXPECT_EQ(w.Editor()->Row(), 3);
  QTest::keyClick(w.Editor(), Qt::Key_Return);
  GridWindow::Settle();
  EXPECT_EQ(grid.GetItemText(3, kMask), QStringLiteral("new"));
  EXPECT_EQ(grid.GetItemText(1, kMask), QStringLiteral("*.tmp"));
  // The edited row goes: the edit ends without a value and no row changes.
  w.owner.ends.clear();
  // Row 2 now holds "*.bak". Once it is deleted, the row holding "new" moves up to index 2, so an
  // edit that still stored by index would overwrite it with "lost".
  ASSERT_NE(grid.EditCell(2, kMask), nullptr);
  QTest::keyClicks(w.Editor(), QStringLiteral("lost"));
  grid.DeleteItem(2);
  GridWindow::Settle();
  EXPECT_EQ(grid.GetCellEditor(), nullptr);
  ASSERT_EQ(w.owner.ends.size(), 1u);
  EXPECT_EQ(w.owner.ends[0].mask, 0u);
  for (int row = 0; row < grid.GetItemCount(); ++row)
    EXPECT_FALSE(grid.GetItemText(row, kMask).contains(QStringLiteral("lost"))) << row;
}

}  // namespace
}  // namespace qx
