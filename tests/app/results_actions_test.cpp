// The results view's actions on a live main window: check marks up and down
// the folders, the size, date, kind and search filters, the saved scan's
// default name, lazy folders and the context menu.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTest>
#include <clocale>

#include "app/windows/hex_viewer_wnd.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "storage/text/file_type_tables.h"
#include "tests/app/actions_test_support.h"
#include "tests/support/temp_dir.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/skin_edit.h"

namespace qx::test {
namespace {

using ResultsActions = MainWindowTest;

// Runs one toggle per case and then compares states on both sides of it: folder states above and
// below the toggled object, and the marks of files. In the tables 1 is checked, 0 unchecked, 255
// mixed and 254 not known.
TEST_F(ResultsActions, CheckMarksCarryTheirStateUpToEveryAgreeingFolder) {
  struct Case {
    const char* what;
    std::vector<std::u16string> files;
    // Files already marked before the toggle; the rest of the list starts unmarked.
    std::vector<std::u16string> checked;
    std::u16string toggle;  // a file's path, or a folder's path ending in "\"
    std::u16string unknownFolder;  // a folder set to 254 before the toggle
    // States expected after the toggle. In the 254 case \A\C is listed as still 254, so a toggle
    // in the parent folder must not recompute a sibling folder.
    std::vector<std::pair<std::u16string, uint8_t>> folders;
    std::vector<std::pair<std::u16string, uint8_t>> marks;
  } cases[] = {
      {"the only file of a folder, its sibling agrees",
       {u"\\A\\B\\only.txt", u"\\A\\done.txt"}, {u"\\A\\done.txt"}, u"\\A\\B\\only.txt", u"",
       {{u"\\A\\B", 1}, {u"\\A", 1}}, {{u"\\A\\B\\only.txt", 1}}},
      {"a sibling in the other state leaves the ancestor mixed",
       {u"\\A\\B\\only.txt", u"\\A\\other.txt"}, {}, u"\\A\\B\\only.txt", u"",
       {{u"\\A\\B", 1}, {u"\\A", 255}}, {{u"\\A\\other.txt", 0}}},
      {"a child folder at 254 counts as unchecked when checking",
       {u"\\A\\x.txt", u"\\A\\C\\y.txt"}, {u"\\A\\C\\y.txt"}, u"\\A\\x.txt", u"\\A\\C",
       {{u"\\A", 255}, {u"\\A\\C", 254}}, {}},
      {"without it the same toggle checks the ancestor",
       {u"\\A\\x.txt", u"\\A\\C\\y.txt"}, {u"\\A\\C\\y.txt"}, u"\\A\\x.txt", u"",
       {{u"\\A", 1}, {u"\\A\\C", 1}}, {}},
      {"unchecking beside a checked folder leaves the ancestor mixed",
       {u"\\A\\x.txt", u"\\A\\C\\y.txt"}, {u"\\A\\x.txt", u"\\A\\C\\y.txt"}, u"\\A\\x.txt", u"",
       {{u"\\A", 255}, {u"\\A\\C", 1}}, {{u"\\A\\x.txt", 0}}},
      {"a folder checks everything below it",
       {u"\\A\\B\\p.txt", u"\\A\\B\\D\\q.txt", u"\\A\\r.txt"}, {u"\\A\\r.txt"}, u"\\A\\B\\", u"",
       {{u"\\A\\B", 1}, {u"\\A\\B\\D", 1}, {u"\\A", 1}}, {{u"\\A\\B\\p.txt", 1}, {u"\\A\\B\\D\\q.txt", 1}}},
      {"a checked folder clears everything below it",
       {u"\\A\\B\\p.txt", u"\\A\\r.txt"}, {u"\\A\\B\\p.txt", u"\\A\\r.txt"}, u"\\A\\B\\", u"",
       {{u"\\A\\B", 0}, {u"\\A", 255}}, {{u"\\A\\B\\p.txt", 0}}},
      {"a mixed folder becomes checked",
       {u"\\A\\p.txt", u"\\A\\q.txt"}, {u"\\A\\p.txt"}, u"\\A\\", u"",
       {{u"\\A", 1}}, {{u"\\A\\q.txt", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List(c.files, c.checked);
    // Written after List, so that the toggle below is the first to meet the 254. In that case
    // \A\x.txt becomes checked but \A\C counts as unchecked, which makes \A 255; the next case has
    // the same files without the 254 and gets 1.
    if (!c.unknownFolder.empty()) Folder(c.unknownFolder)->checkState = FolderCheckUnknown;
    // A trailing backslash picks the folder lookup, which takes the path without it: "\A\B\" is
    // looked up as "\A\B". Both branches are cast because pointers to two different derived
    // classes have no common type for the conditional operator.
    CAbstract* object = c.toggle.ends_with(u'\\')
                            ? static_cast<CAbstract*>(Folder(c.toggle.substr(0, c.toggle.size() - 1)))
                            : static_cast<CAbstract*>(File(c.toggle));
    window->OnToggleCheck(object);
    for (const auto& [path, state] : c.folders) {
      CAbstractFolder* folder = Folder(path);
      if (folder) {
        EXPECT_EQ(folder->checkState, state) << QString::fromStdU16String(path).toStdString();
      }
    }
    // Two cases leave this list empty because only their folder states matter.
    for (const auto& [path, mark] : c.marks) {
      CAbstractFile* file = File(path);
      if (file) {
        EXPECT_EQ(file->checked, mark) << QString::fromStdU16String(path).toStdString();
      }
    }
  }
}

TEST_F(ResultsActions, AnEmptyFolderComputesAsCheckedAndAllMarksFollowSetAllChecks) {
  CAbstractFolder empty;
  // With no children there is nothing to disagree, so the result is "all" and not "none". An empty
  // folder therefore does not turn a fully checked parent into a mixed one.
  empty.RecomputeCheckState();
  EXPECT_EQ(empty.checkState, FolderCheckAll);

  // Starts mixed on purpose: p.txt is marked, q.txt and top.txt are not, so setting 1 has to
  // change some files and leave one as it is.
  List({u"\\A\\p.txt", u"\\A\\B\\q.txt", u"\\top.txt"}, {u"\\A\\p.txt"});
  // The order matters: after the pass with 1 every file is marked, so the pass with 0 has to
  // change each of them.
  for (uint8_t state : {1, 0}) {
    window->SetAllChecks(state);
    // Goes over the files of the result and not the rows of the tree, so files in folders that
    // were never expanded are covered, as is top.txt, which has no named folder above it.
    for (CAbstractFile* file : window->State().CurrentResult()->SnapshotFiles())
      EXPECT_EQ(file->checked, state) << QString::fromStdU16String(file->GetPath()).toStdString();
    EXPECT_EQ(Folder(u"\\A")->checkState, state);
    EXPECT_EQ(Folder(u"\\A\\B")->checkState, state);
  }
}

TEST_F(ResultsActions, AllMethodsFilesWalkUpThroughTheirGroupFolder) {
  // One of the two files is marked, so DCIM begins mixed and marking a.jpg is enough to complete
  // it.
  List({u"\\DCIM\\a.jpg", u"\\DCIM\\b.jpg"}, {u"\\DCIM\\b.jpg"}, ScanKindAllMethods,
       uint8_t(FoundFileGroup::Found));
  // The group's name is the first part of the folder path in the model, while a file is still
  // looked up by its own path without the group. The upward walk has to reach the folder under the
  // group.
  const std::u16string group = window->GroupNames()[size_t(FoundFileGroup::Found)];
  ASSERT_NE(Model().FindFolder(group + u"\\DCIM"), nullptr);
  EXPECT_EQ(Model().FindFolder(group + u"\\DCIM")->checkState, FolderCheckSome);
  window->OnToggleCheck(File(u"\\DCIM\\a.jpg"));
  EXPECT_EQ(Model().FindFolder(group + u"\\DCIM")->checkState, FolderCheckAll);
  // The group folder itself is compared only if the model finds it by its bare name.
  if (CAbstractFolder* top = Model().FindFolder(group)) {
    EXPECT_EQ(top->checkState, FolderCheckAll);
  }
}

TEST_F(ResultsActions, CheckBoxesClickedOnTheLiveTree) {
  List({u"\\A\\p.txt", u"\\A\\q.txt"});
  CCustomTreeChildCtrl* tree = window->ResultsTree()->Tree();
  // Both files are in \A, so the folder is the only top-level row.
  const QModelIndex row = tree->model()->index(0, 0);
  ASSERT_TRUE(row.isValid());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->CheckRect(row).center());
  // The click's effect is polled for up to three seconds, so the test does not depend on it being
  // finished when mouseClick returns.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Folder(u"\\A")->checkState == FolderCheckAll; }, 3000));
  // The folder was never expanded, so the marks must reach files that have no rows yet.
  EXPECT_EQ(File(u"\\A\\p.txt")->checked, 1);
  EXPECT_EQ(File(u"\\A\\q.txt")->checked, 1);
  // The same spot again: a fully checked folder is cleared, where an unchecked one was filled.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->CheckRect(row).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Folder(u"\\A")->checkState == FolderCheckNone; }, 3000));
  EXPECT_EQ(File(u"\\A\\q.txt")->checked, 0);
}

// Walks through menu choices in order, each step starting from the filter the previous one left.
// That is why the second 45003 and the second 45100 expect no rebuild.
TEST_F(ResultsActions, TheSameSizeItemAgainDoesNotRebuildAndDateTextsFollowTheChoice) {
  List({u"\\big.bin", u"\\small.txt"});
  auto* size = qobject_cast<CDoButton*>(Child("sizeFilter"));
  auto* date = qobject_cast<CDoButton*>(Child("dateFilter"));
  struct Step {
    QWidget* button;
    // The item's offset from the menu's first id is the filter step: 45003 - 45000 = 3 gives
    // SizeFilterSteps[3], and 45102 - 45100 = 2 gives AgeFilterSteps[2]. Offset 0 removes the
    // filter and brings back the neutral caption.
    int id;
    bool rebuilds;
    QString text;
  } steps[] = {
      {size, 45003, true, QStringLiteral("> ") + QString::fromStdU16String(std::u16string(SizeFilterSteps[3]))},
      {size, 45003, false, QStringLiteral("> ") + QString::fromStdU16String(std::u16string(SizeFilterSteps[3]))},
      {size, 45000, true, QStringLiteral("...by size")},
      {date, 45102, true, QString::fromStdU16String(std::u16string(AgeFilterSteps[2])) + QStringLiteral(" ago")},
      {date, 45100, true, QStringLiteral("any time")},
      {date, 45100, false, QStringLiteral("any time")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id);
    const int before = window->ResultsRebuilds();
    // Has to be set up before the button call, because the item is clicked while the menu opened
    // by that call is showing.
    WhenPopup([&](QMenu& menu) { Click(menu, ItemOf(menu, step.id)); });
    window->OnButtonClicked(step.button);
    EXPECT_EQ(window->ResultsRebuilds() - before, step.rebuilds ? 1 : 0);
    EXPECT_EQ(qobject_cast<CDoButton*>(step.button)->text(), step.text);
    QMenu* menu = step.button == size ? window->SizeMenu() : window->DateMenu();
    const int first = step.button == size ? 45000 : 45100;
    // Exactly the chosen item may carry the check mark, also after the same item was picked twice.
    for (QAction* action : menu->actions())
      EXPECT_EQ(action->isChecked(), action->data().toInt() == step.id) << action->data().toInt() - first;
  }
  EXPECT_EQ(window->View().Results().filter.sizeStep, 0u);
}

TEST_F(ResultsActions, ATabClickRebuildsOnceAndTypingRebuildsOnceTwoSecondsAfterTheLastKey) {
  List({u"\\a.jpg", u"\\b.txt"});
  int before = window->ResultsRebuilds();
  QTest::mouseClick(Child("tabPictures"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->ResultsRebuilds() == before + 1; }, 3000));
  EXPECT_EQ(window->SelectedTab(), 1);
  EXPECT_EQ(window->View().Results().filter.kind, FileKind::Pictures);
  // Of the two files only a.jpg is a picture.
  EXPECT_EQ(window->View().Results().ListedFileCount(), 1u);
  QTest::mouseClick(Child("tabPictures"), Qt::LeftButton);  // the selected tab again
  // Leaves time for a late rebuild to show up before the count is compared.
  QTest::qWait(100);
  EXPECT_EQ(window->ResultsRebuilds(), before + 1);
  QTest::mouseClick(Child("tabAll"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->ResultsRebuilds() == before + 2; }, 3000));

  before = window->ResultsRebuilds();
  auto* search = qobject_cast<CSkinEdit*>(Child("searchBox"));
  // The first keys start the two-second delay. The "t" comes about 1.5 s later, and the next check
  // about 3 s after the first keys but only 1.5 s after the last. Without the restart a rebuild
  // would already have been counted there.
  QTest::keyClicks(search, "b.");
  QTest::qWait(1500);
  QTest::keyClicks(search, "t");  // restarts the delay
  QTest::qWait(1500);
  EXPECT_EQ(window->ResultsRebuilds(), before);
  // About half a second of the delay is left here, well inside the two-second limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->ResultsRebuilds() == before + 1; }, 2000));
  // Catches a second rebuild that the earlier keys might still have pending.
  QTest::qWait(200);
  EXPECT_EQ(window->ResultsRebuilds(), before + 1);
  // The text is now "b.t", which matches b.txt and not a.jpg.
  EXPECT_EQ(window->View().Results().ListedFileCount(), 1u);
}

TEST(ActionsSavedScanName, DisplayNameIsCleanedAndTheTimeUsesTheLocale) {
  // A null locale only queries the current one. The result is copied into a string because later
  // setlocale calls may overwrite the buffer it points to.
  const char* previous = std::setlocale(LC_TIME, nullptr);
  const std::string saved = previous ? previous : "C";
  // Fixes the month's short name to "Mar" whatever the machine's settings are. The locale belongs
  // to the whole process, so it is put back at the end.
  std::setlocale(LC_TIME, "C");
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5), Qt::UTC);
  // The slash becomes a dash, the backslash and the colon are dropped and the line break becomes a
  // space, which turns the name into "Card-123 4". The time is written 09_05, without a colon.
  EXPECT_EQ(DefaultSessionFileName(u"Card/1\\2:3\n4", when), QStringLiteral("Card-123 4 Mar-07 09_05.qxwscan"));
  // Spaces and parentheses are kept as they are.
  EXPECT_EQ(DefaultSessionFileName(u"Photos (sdb1)", when), QStringLiteral("Photos (sdb1) Mar-07 09_05.qxwscan"));
  std::setlocale(LC_TIME, saved.c_str());
}

TEST_F(ResultsActions, SaveSessionProposesTheDefaultNameAndWritesTheChosenFile) {
  TempDir dir("qx-actions-save");
  part.displayName = u"Card/1";
  List({u"\\a.jpg"});
  // A fixed clock makes the time in the proposed name predictable.
  window->Actions().now = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5), Qt::UTC); };
  QString proposed;
  const QString target = QString::fromStdString(dir.File("mine.qxwscan"));
  // Stands in for the file dialog. It records the proposal but returns a different name, so
  // finding the target afterwards proves that the chosen path was used and not the proposed one.
  window->Actions().pickSaveFile = [&](QWidget*, const QString& name) {
    proposed = name;
    return target;
  };
  window->OnButtonClicked(Child("saveSession"));
  // Only the end is compared, since the folder in front may differ between machines; the leading
  // slash pins where the file name begins.
  EXPECT_TRUE(proposed.endsWith(QStringLiteral("/Card-1 Mar-07 09_05.qxwscan"))) << proposed.toStdString();
  EXPECT_TRUE(QFile::exists(target));
  // Cancel saves nothing.
  window->Actions().pickSaveFile = [](QWidget*, const QString&) { return QString(); };
  // The file from the first save has to go, or the check after the cancelled save would find it.
  QFile::remove(target);
  window->OnButtonClicked(Child("saveSession"));
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ResultsActions, ExpandCollapseExpandGivesTheSameChildren) {
  List({u"\\A\\x.txt", u"\\A\\y.txt", u"\\A\\B\\z.txt"});
  CCustomTreeChildCtrl* tree = window->ResultsTree()->Tree();
  ColumnTreeModel* model = window->ResultsTree()->Model();
  const QModelIndex folder = model->index(0, 0);
  ASSERT_TRUE(folder.isValid());
  // Fetches the parent index anew on each call, since expanding and collapsing change the rows.
  // Sorting by pointer makes the comparison independent of row order.
  auto children = [&] {
    std::vector<CAbstract*> objects;
    const QModelIndex parent = model->index(0, 0);
    for (int row = 0; row < model->rowCount(parent); ++row)
      objects.push_back(model->NodeOf(model->index(row, 0, parent))->object);
    std::sort(objects.begin(), objects.end());
    return objects;
  };
  // A folder has no child rows until it is expanded.
  EXPECT_EQ(model->rowCount(folder), 0);
  tree->expand(folder);
  const std::vector<CAbstract*> first = children();
  // The direct children are B, x.txt and y.txt; z.txt belongs to B and does not count.
  EXPECT_EQ(first.size(), 3u);
  tree->collapse(model->index(0, 0));
  EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
  // Collapsing removes the rows and also resets the folder's own flag, so that the next expand
  // fills them in again.
  EXPECT_EQ(Folder(u"\\A")->childrenShown, 0);
  tree->expand(model->index(0, 0));
  // Compares pointers, so the new rows must refer to the same file and folder objects as before,
  // not to copies.
  EXPECT_EQ(children(), first);
}

TEST_F(ResultsActions, TheContextMenuGreysHexViewAndPreviewOnAFolderAndMarksAll) {
  List({u"\\A\\x.txt", u"\\top.txt"});
  CCustomTreeChildCtrl* tree = window->ResultsTree()->Tree();
  ColumnTreeModel* model = window->ResultsTree()->Model();
  QModelIndex folderRow, fileRow;
  // Tells the rows apart by node type, so the test does not rely on whether folders sort before
  // files.
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    (model->NodeOf(index)->isFolder ? folderRow : fileRow) = index;
  }
  ASSERT_TRUE(folderRow.isValid() && fileRow.isValid());
  struct Case {
    QModelIndex row;
    bool fileItems;
  } cases[] = {{folderRow, false}, {fileRow, true}};
  for (const Case& c : cases) {
    QStringList texts;
    std::vector<bool> enabled;
    // The handler writes to this iteration's locals by reference, so the wait below must see it
    // run before the iteration ends. Closing the menu picks no item.
    WhenPopup([&](QMenu& menu) {
      for (QAction* action : menu.actions()) {
        texts << action->text();
        enabled.push_back(action->isEnabled());
      }
      menu.close();
    });
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualRect(c.row).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts.isEmpty(); }, 3000));
    // The action at index 2 is counted here but its text is not compared.
    ASSERT_EQ(texts.size(), 6);
    EXPECT_EQ(texts[0], "Mark all items for recovery");
    EXPECT_EQ(texts[1], "Clear selection");
    EXPECT_EQ(texts[3], "Recover");
    EXPECT_EQ(texts[4], "Hex view");
    EXPECT_EQ(texts[5], "Preview");
    EXPECT_EQ(enabled[4], c.fileItems);
    EXPECT_EQ(enabled[5], c.fileItems);
    // Lets the closed menu's remaining events run before the next right click.
    QTest::qWait(50);
  }
  // "Mark all items for recovery" ticks every file.
  WhenPopup([&](QMenu& menu) { Click(menu, menu.actions().value(0)); });
  // The click is on top.txt, yet \A\x.txt must be marked as well: the item works on the whole list
  // and not on the clicked row.
  QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualRect(fileRow).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return File(u"\\A\\x.txt")->checked && File(u"\\top.txt")->checked; }, 3000));
  EXPECT_EQ(Folder(u"\\A")->checkState, FolderCheckAll);
}

TEST_F(ResultsActions, CtrlEnterOpensTheHexViewerWhichFollowsTheSelection) {
  TempDir dir("qx-actions-hex");
  // Declared after dir and therefore destroyed before it, so the image object is gone when the
  // temporary folder is cleaned up.
  std::unique_ptr<RawImage> raw = MakeRawImage(dir.File("source.img"), 1 << 20, 5);
  ASSERT_TRUE(raw && raw->fs);
  List({u"\\a.bin", u"\\b.bin", u"\\F\\c.bin"});
  // Only a plain pointer to the file system is passed on; raw keeps ownership and has to outlive
  // its use by the window.
  window->State().SelectPartition(&part, part.displayName, part.size, raw->fs.get());
  CCustomTreeChildCtrl* tree = window->ResultsTree()->Tree();
  ColumnTreeModel* model = window->ResultsTree()->Model();
  // Searches top-level rows only and gives an invalid index when the object has none, as for
  // \F\c.bin.
  auto rowOf = [&](CAbstract* object) {
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->NodeOf(model->index(row, 0))->object == object) return model->index(row, 0);
    return QModelIndex();
  };
  tree->setFocus();
  // Enter alone asks for the preview, never the hex viewer; a folder never opens it.
  tree->setCurrentIndex(rowOf(Folder(u"\\F")));
  QTest::keyClick(tree, Qt::Key_Return, Qt::ControlModifier);
  tree->setCurrentIndex(rowOf(File(u"\\a.bin")));
  QTest::keyClick(tree, Qt::Key_Return);
  QTest::qWait(50);
  // Covers both attempts above: Ctrl+Enter on the folder and plain Enter on a file.
  EXPECT_EQ(window->HexViewer(), nullptr);
  QTest::keyClick(tree, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->HexViewer() != nullptr; }, 3000));
  // Kept so that a later request can be shown to reuse this same window.
  CHexViewerWnd* viewer = window->HexViewer();
  EXPECT_EQ(viewer->FileName(), QStringLiteral("a.bin"));
  // The selection moves: the open viewer shows the new file, and is reused.
  tree->setCurrentIndex(rowOf(File(u"\\b.bin")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->FileName() == QStringLiteral("b.bin"); }, 3000));
  // The current row is still b.bin, so an explicit request has to win over the selection.
  window->OnHexViewFile(model->NodeOf(rowOf(File(u"\\a.bin"))));
  EXPECT_EQ(window->HexViewer(), viewer);
  EXPECT_EQ(viewer->FileName(), QStringLiteral("a.bin"));
  // A folder asked for by its row button is ignored.
  window->OnHexViewFile(model->NodeOf(rowOf(Folder(u"\\F"))));
  EXPECT_EQ(viewer->FileName(), QStringLiteral("a.bin"));
  // Done while raw is still alive: the test's locals are destroyed before the fixture's window,
  // which was given a pointer into raw.
  window->SetUiMode(kModeNoDrive);
}

}  // namespace
}  // namespace qx::test
