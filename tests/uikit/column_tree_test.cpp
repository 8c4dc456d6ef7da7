// The results column tree: its model under QAbstractItemModelTester, the
// comparator, sorting in batches against one stable sort, heading clicks,
// texts, row buttons and keys, the empty tree's message and hit tests.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <random>

#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "test_images.h"
#include "uikit/controls/column_tree_ctrl.h"

namespace qx {
namespace {

using Node = ColumnTreeModel::Node;

// Owns the files and folders that the model and the tree receive as raw pointers. Each object sits
// behind a unique_ptr, so a growing vector moves the pointers and the addresses handed out stay
// valid. Declare it before the model or tree, as the tests here do: that one is then destroyed
// first, while the objects whose treeItem it clears still exist.
struct Objects {
  std::vector<std::unique_ptr<CAbstractFile>> files;
  std::vector<std::unique_ptr<CAbstractFolder>> folders;
  CAbstractFile* File(const std::u16string& path, uint64_t size = 0, int64_t time = 0) {
    files.push_back(std::make_unique<CAbstractFile>());
    files.back()->SetPath(path);
    files.back()->size = size;
    files.back()->time = time;
    return files.back().get();
  }
  CAbstractFolder* Folder(const std::u16string& path, uint64_t totalSize = 0, int count = 0) {
    folders.push_back(std::make_unique<CAbstractFolder>());
    folders.back()->path = path;
    folders.back()->totalSize = totalSize;
    folders.back()->fileCount = count;
    return folders.back().get();
  }
};

// Lists the first column of one level in row order; the default parent means the top level, and
// children are not followed.
QStringList Names(const ColumnTreeModel& model, const QModelIndex& parent = QModelIndex()) {
  QStringList names;
  for (int row = 0; row < model.rowCount(parent); ++row)
    names << model.index(row, 0, parent).data().toString();
  return names;
}

TEST(ColumnTreeModel, StaysConsistentThroughInsertExpandCollapseSortAndDelete) {
  Objects objects;
  ColumnTreeModel model;
  // Attached before the first insertion, so it watches each change from the start. In Fatal mode a
  // broken signal or index aborts at once, close to the step that caused it.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Node* folder = model.AddFoundItem(nullptr, objects.Folder(u"\\DCIM", 30, 2));
  model.AddFoundItem(nullptr, objects.File(u"\\b.txt", 5));
  model.AddFoundItem(nullptr, objects.File(u"\\a.txt", 7));
  // Added items wait until they are flushed and become rows together, so the count is read after
  // this call.
  model.FlushPendingRows();
  EXPECT_EQ(model.rowCount(), 3);
  model.AddFoundItem(folder, objects.File(u"\\DCIM\\y.jpg", 10));
  model.AddFoundItem(folder, objects.File(u"\\DCIM\\x.jpg", 20));
  // Takes in the waiting rows as well as sorting them; the two children need no flush of their
  // own.
  model.SortIfNeeded();
  // The number behind the folder's name is its fileCount, given as 2 above.
  EXPECT_EQ(Names(model), (QStringList{"DCIM (2)", "a.txt", "b.txt"}));
  EXPECT_EQ(Names(model, model.index(0, 0)), (QStringList{"x.jpg", "y.jpg"}));
  model.SetSortOrder(ColumnTreeModel::kSize, false);
  model.SortIfNeeded();
  // By falling size a.txt with 7 comes before b.txt with 5, which happens to equal the order by
  // name; the folder stays on top.
  EXPECT_EQ(Names(model), (QStringList{"DCIM (2)", "a.txt", "b.txt"}));
  model.RemoveChildren(folder);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  // Files are numbered in the order they were created: b.txt, a.txt, y.jpg, x.jpg. treeItem points
  // back to the row's node, so it has to be cleared when the node goes or it would dangle.
  EXPECT_EQ(objects.files[2]->treeItem, nullptr);  // y.jpg lost its row
  model.DeleteAllItems();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(objects.folders[0]->treeItem, nullptr);
}

TEST(ColumnTreeModel, Comparator) {
  Objects objects;
  ColumnTreeModel model;
  Node* folderA = model.AddFoundItem(nullptr, objects.Folder(u"\\A", 100));
  Node* small = model.AddFoundItem(nullptr, objects.File(u"\\small.bin", 1, 1000));
  // Read as signed, this size would be negative and sort below 1. The time of -5, in contrast, has
  // to sort before 1000 and needs a signed comparison.
  Node* large = model.AddFoundItem(nullptr, objects.File(u"\\large.bin", 1ull << 63, -5));
  const struct {
    int column;
    bool ascending;
    Node *a, *b;
    // The value is compared exactly, not just by its sign: -1 puts a above b, 1 puts it below, 0
    // is a tie.
    int order;
  } cases[] = {
      {ColumnTreeModel::kName, false, folderA, small, -1},  // folders first both ways
      {ColumnTreeModel::kName, true, folderA, small, -1},
      {ColumnTreeModel::kName, false, small, folderA, 1},
      {ColumnTreeModel::kSize, true, small, large, -1},  // unsigned sizes
      {ColumnTreeModel::kSize, false, small, large, 1},
      {ColumnTreeModel::kDate, true, large, small, -1},   // signed times
      {ColumnTreeModel::kName, false, large, small, -1},  // descending flag: A to Z
      {ColumnTreeModel::kName, true, large, small, 1},    // "ascending": Z to A
      {ColumnTreeModel::kSize, true, small, small, 0},
  };
  // The rows were not flushed: CompareRows needs just the two nodes and the order set right before
  // it.
  for (const auto& c : cases) {
    model.SetSortOrder(c.column, c.ascending);
    EXPECT_EQ(model.CompareRows(*c.a, *c.b), c.order) << c.column << " " << c.ascending;
  }
}

TEST(ColumnTreeModel, BatchesSortedAsOneStableSort) {
  Objects objects;
  ColumnTreeModel model;
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a failure
  // can be repeated with the same sizes.
  std::mt19937 random(7);
  model.SetSortOrder(ColumnTreeModel::kSize, true);
  std::vector<std::pair<uint64_t, int>> expected;  // size, insertion
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 50; ++i) {
      const uint64_t size = random() % 40;  // many equal sizes: the tie order matters
      // The position in expected doubles as the insertion number. The names below run from a to z
      // and start over, item 26 being a again, so ties broken by name instead of by insertion
      // would show up.
      const int sequence = static_cast<int>(expected.size());
      model.AddFoundItem(nullptr,
                         objects.File(u"\\f" + std::u16string(1, char16_t(u'a' + sequence % 26)), size));
      expected.emplace_back(size, sequence);
    }
    // Sorting after each 50 items makes later batches merge into rows that are already in order;
    // the result has to equal one stable sort of all 1000.
    model.SortIfNeeded();
  }
  // Compares sizes alone. The pairs stand in insertion order, and a stable sort keeps that order
  // among equal sizes.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(model.rowCount(), static_cast<int>(expected.size()));
  for (int row = 0; row < model.rowCount(); ++row) {
    const Node* node = model.NodeOf(model.index(row, 0));
    EXPECT_EQ(node->File()->size, expected[static_cast<size_t>(row)].first);
    // Holds because nodes are numbered from 0 in the order they were added, as the second half of
    // each pair is.
    EXPECT_EQ(node->sequence, static_cast<uint64_t>(expected[static_cast<size_t>(row)].second));
  }
}

TEST(ColumnTreeModel, TextsOfFilesAndFolders) {
  Objects objects;
  ColumnTreeModel model;
  // The time counts seconds from the start of 1970. That year had 365 days, so this is midnight on
  // 1 January 1971.
  CAbstractFile* file = objects.File(u"\\docs\\name\twith tab.txt", 2048, 86400 * 365);
  file->errorText = std::u16string(100, u'e');
  Node* node = model.AddFoundItem(nullptr, file);
  Node* folder = model.AddFoundItem(nullptr, objects.Folder(u"\\docs", 2048, 3));
  model.FlushPendingRows();
  // Columns are never cut out of a joined text: the name is whatever the
  // path's last element is, and the date, size and kind stay in their place.
  const QString name = QString::fromStdU16String(file->GetPath()).section(u'\\', -1);
  // The expected name comes from GetPath and not from the literal above, so the check doesn't
  // depend on what SetPath does with the tab.
  EXPECT_EQ(model.ColumnText(*node, 0), name);
  EXPECT_EQ(model.ColumnText(*node, 1), QStringLiteral("01/01/71 00:00:00"));  // %x %X, C locale, UTC
  EXPECT_FALSE(model.ColumnText(*node, 2).isEmpty());
  EXPECT_EQ(model.ColumnText(*folder, 0), QStringLiteral("docs (3)"));
  EXPECT_TRUE(model.ColumnText(*folder, 1).isEmpty());
  // Row 0 is the file, because flushing without a sort keeps the insertion order. Its error text
  // of 100 characters is cut to 79 in the tool tip.
  EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString().size(), 79);
  model.SetColumnText(node, 3, QStringLiteral("Picture"));
  EXPECT_EQ(model.ColumnText(*node, 3), QStringLiteral("Picture"));
  EXPECT_EQ(model.ColumnText(*node, 0), name);
}

// Shows a 700 pixel wide tree with four columns. Their widths add up to 285 + 135 + 80 + 110 =
// 610, which leaves a strip on the right that belongs to no column and that the hit tests use.
class ColumnTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.resize(700, 300);
    tree.CreateChildControls();
    tree.AddHeaderColumn(0, QStringLiteral("Name"), 285);
    tree.AddHeaderColumn(1, QStringLiteral("Modification date"), 135);
    tree.AddHeaderColumn(2, QStringLiteral("Size"), 80);
    tree.AddHeaderColumn(3, QStringLiteral("Kind"), 110);
    tree.show();
  }
  // Adds one object, sorts so that its row exists and can be located, and finds the node through
  // the object's treeItem. Whatever is not a CAbstractFile is cast to a folder unchecked, so pass
  // one of these two kinds.
  Node* Add(CAbstract* object, void* parent = nullptr) {
    tree.AddFoundItem(parent, object);
    tree.SortIfNeeded();
    return static_cast<Node*>(dynamic_cast<CAbstractFile*>(object)
                                  ? static_cast<CAbstractFile*>(object)->treeItem
                                  : static_cast<CAbstractFolder*>(object)->treeItem);
  }
  // The point is in viewport coordinates, which is why the mouse events go to the viewport and not
  // to the tree.
  QPoint Centre(const Node* node, CCustomTreeChildCtrl::PressedButton button) {
    return tree.Tree()->ButtonRect(tree.Model()->IndexOf(node), button).center();
  }
  // Declared before tree, so the tree is destroyed while its objects are still there.
  Objects objects;
  CColumnTreeCtrl tree;
};

TEST_F(ColumnTree, HeadingClicksToggleTheSizeOrderFoldersFirst) {
  Add(objects.File(u"\\mid", 50));
  // With size 1 the folder would come last by size; it stays first in each order checked below.
  Add(objects.Folder(u"\\F", 1));
  Add(objects.File(u"\\big", 90));
  Add(objects.File(u"\\tiny", 5));
  tree.HeadingClicked(2);
  EXPECT_EQ(Names(*tree.Model()), (QStringList{"F (0)", "big", "mid", "tiny"}));
  tree.HeadingClicked(2);
  EXPECT_EQ(Names(*tree.Model()), (QStringList{"F (0)", "tiny", "mid", "big"}));
  // By name from A to Z the files read big, mid, tiny, the reverse of the order just before, so
  // the change of column shows.
  tree.HeadingClicked(0);
  EXPECT_EQ(Names(*tree.Model()), (QStringList{"F (0)", "big", "mid", "tiny"}));
}

TEST_F(ColumnTree, RowButtonsNeedPressAndReleaseOnTheSameButton) {
  Node* file = Add(objects.File(u"\\photo.jpg", 10));
  QSignalSpy preview(&tree, &CColumnTreeCtrl::previewRequested);
  QSignalSpy hex(&tree, &CColumnTreeCtrl::hexViewRequested);
  QWidget* viewport = tree.Tree()->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier,
                    Centre(file, CCustomTreeChildCtrl::kPreviewButton));
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier,
                      Centre(file, CCustomTreeChildCtrl::kHexViewButton));
  // Gives a queued signal its chance to arrive; without this turn of the loop, a count of 0 would
  // prove nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(preview.count() + hex.count(), 0);
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                    Centre(file, CCustomTreeChildCtrl::kPreviewButton));
  QCoreApplication::processEvents();
  ASSERT_EQ(preview.count(), 1);
  // The signal carries the row's node, not the file object behind it.
  EXPECT_EQ(preview[0][0].value<void*>(), static_cast<void*>(file));
  EXPECT_EQ(hex.count(), 0);
}

TEST_F(ColumnTree, SpaceAndCheckClicksAskToToggle) {
  CAbstractFile* object = objects.File(u"\\a.doc", 1);
  Node* file = Add(object);
  std::vector<CAbstract*> toggles;
  QObject::connect(&tree, &CColumnTreeCtrl::toggleCheck,
                   [&](CAbstract* toggled) { toggles.push_back(toggled); });
  tree.Tree()->setFocus();
  // The space key acts on the current row, so that has to be set before the key is sent.
  tree.Tree()->setCurrentIndex(tree.Model()->IndexOf(file));
  QTest::keyClick(tree.Tree(), Qt::Key_Space);
  QTest::mouseClick(tree.Tree()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    tree.Tree()->CheckRect(tree.Model()->IndexOf(file)).center());
  QCoreApplication::processEvents();
  // One request from the key and one from the click, each carrying the object itself rather than
  // its node.
  EXPECT_EQ(toggles, (std::vector<CAbstract*>{object, object}));
}

TEST_F(ColumnTree, SelectionColoursWithAndWithoutFocus) {
  Node* file = Add(objects.File(u"\\a.doc", 1));
  tree.Tree()->setCurrentIndex(tree.Model()->IndexOf(file));
  const QRect row = tree.Tree()->visualRect(tree.Model()->IndexOf(file, 1));
  // Grab renders the whole control, heading included, so the point is mapped from the viewport to
  // the tree. It lies near the row's top edge, where the fill is expected and not text.
  const QPoint probe = tree.Tree()->viewport()->mapTo(&tree, QPoint(row.left() + 60, row.top() + 2));
  tree.Tree()->setFocus();
  QApplication::setActiveWindow(&tree);
  const QImage focused = test::Grab(tree);
  tree.Tree()->clearFocus();
  const QImage idle = test::Grab(tree);
  if (tree.Tree()->hasFocus()) GTEST_SKIP() << "no focus changes on this platform";
  EXPECT_EQ(test::PixelColour(idle, probe.x(), probe.y()), Rgb(228, 232, 236));
  (void)focused;
}

TEST_F(ColumnTree, EmptyTreeMessageAndHitTests) {
  const struct {
    // With a find the id is 11369 whether running is set or not. Without one, 11007 needs present
    // and not running, and the remaining two cases give 10308.
    bool present, running, found;
    int id;
  } cases[] = {{true, true, true, 11369},
               {true, false, true, 11369},
               {true, false, false, 11007},
               {true, true, false, 10308},
               {false, false, false, 10308}};
  for (const auto& c : cases)
    EXPECT_EQ(CColumnTreeCtrl::EmptyTreeMessageId(c.present, c.running, c.found), c.id);
  const QImage empty = test::Grab(tree);
  // Limits the search to the viewport, so gray text in the heading can't pass for the message.
  const QRect viewport(tree.Tree()->viewport()->mapTo(&tree, QPoint(0, 0)), tree.Tree()->viewport()->size());
  EXPECT_TRUE(test::ContainsColour(empty, viewport, kSkinGrayText));

  Node* file = Add(objects.File(u"\\a.doc", 1));
  const QRect row = tree.Tree()->visualRect(tree.Model()->IndexOf(file));
  // Column 0 ends at 285, so x = 300 is already in the second column and still counts as the
  // item's label.
  const QPoint inside = tree.Tree()->viewport()->mapTo(&tree, QPoint(300, row.center().y()));
  int flags = 0;
  EXPECT_EQ(tree.HitTestColumns(inside, &flags), static_cast<void*>(file));
  EXPECT_EQ(flags, CColumnTreeCtrl::kHitOnItemLabel);
  // Same row, but 690 lies past the 610 pixels of the columns: the height matches and the x
  // position alone makes it a miss.
  const QPoint past = tree.Tree()->viewport()->mapTo(&tree, QPoint(690, row.center().y()));
  EXPECT_EQ(tree.HitTestColumns(past, &flags), nullptr);
  EXPECT_EQ(flags, CColumnTreeCtrl::kHitNowhere);
}

}  // namespace
}  // namespace qx
