// The results column tree: its model under QAbstractItemModelTester, the
// comparator, sorting in batches against one stable sort, heading clicks,
// texts, row buttons and keys, the empty tree's message and hit tests.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>
#include <random>

#include "found_objects.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "test_images.h"

namespace qx {
namespace {

using Node = ColumnTreeModel::Node;
using Objects = test::FoundObjects;

QStringList Names(const ColumnTreeModel& model, const QModelIndex& parent = QModelIndex()) {
  QStringList names;
  for (int row = 0; row < model.rowCount(parent); ++row)
    names << model.index(row, 0, parent).data().toString();
  return names;
}

TEST(ColumnTreeModel, StaysConsistentThroughInsertExpandCollapseSortAndDelete) {
  Objects objects;
  ColumnTreeModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Node* folder = model.AddFoundItem(nullptr, objects.Folder(u"\\DCIM", 30, 2));
  model.AddFoundItem(nullptr, objects.File(u"\\b.txt", 5));
  model.AddFoundItem(nullptr, objects.File(u"\\a.txt", 7));
  model.FlushPendingRows();
  EXPECT_EQ(model.rowCount(), 3);
  model.AddFoundItem(folder, objects.File(u"\\DCIM\\y.jpg", 10));
  model.AddFoundItem(folder, objects.File(u"\\DCIM\\x.jpg", 20));
  model.SortIfNeeded();
  EXPECT_EQ(Names(model), (QStringList{"DCIM (2)", "a.txt", "b.txt"}));
  EXPECT_EQ(Names(model, model.index(0, 0)), (QStringList{"x.jpg", "y.jpg"}));
  model.SetSortOrder(ColumnTreeModel::kSize, false);
  model.SortIfNeeded();
  EXPECT_EQ(Names(model), (QStringList{"DCIM (2)", "a.txt", "b.txt"}));
  model.RemoveChildren(folder);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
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
  Node* large = model.AddFoundItem(nullptr, objects.File(u"\\large.bin", 1ull << 63, -5));
  const struct {
    int column;
    bool ascending;
    Node *a, *b;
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
  for (const auto& c : cases) {
    model.SetSortOrder(c.column, c.ascending);
    EXPECT_EQ(model.CompareRows(*c.a, *c.b), c.order) << c.column << " " << c.ascending;
  }
}

TEST(ColumnTreeModel, BatchesSortedAsOneStableSort) {
  Objects objects;
  ColumnTreeModel model;
  std::mt19937 random(7);
  model.SetSortOrder(ColumnTreeModel::kSize, true);
  std::vector<std::pair<uint64_t, int>> expected;  // size, insertion
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 50; ++i) {
      const uint64_t size = random() % 40;  // many equal sizes: the tie order matters
      const int sequence = static_cast<int>(expected.size());
      model.AddFoundItem(nullptr,
                         objects.File(u"\\f" + std::u16string(1, char16_t(u'a' + sequence % 26)), size));
      expected.emplace_back(size, sequence);
    }
    model.SortIfNeeded();
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(model.rowCount(), static_cast<int>(expected.size()));
  for (int row = 0; row < model.rowCount(); ++row) {
    const Node* node = model.NodeOf(model.index(row, 0));
    EXPECT_EQ(node->File()->size, expected[static_cast<size_t>(row)].first);
    EXPECT_EQ(node->sequence, static_cast<uint64_t>(expected[static_cast<size_t>(row)].second));
  }
}

// Folders whose totals grow between batches (as a scan reports files into
// them) are placed again among the rows already sorted; files arriving in
// batches are merged in. The result is one stable sort of the final keys.
TEST(ColumnTreeModel, GrowingFoldersAndBatchesSortedAsOneStableSort) {
  Objects objects;
  ColumnTreeModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::mt19937 random(34);
  model.SetSortOrder(ColumnTreeModel::kSize, false);
  std::vector<CAbstractFolder*> folders;
  std::vector<CAbstract*> arrivals;
  for (int batch = 0; batch < 30; ++batch) {
    if (batch % 3 == 0) {
      folders.push_back(objects.Folder(u"\\d" + std::u16string(1, char16_t(u'a' + batch)), random() % 20));
      model.AddFoundItem(nullptr, folders.back());
      arrivals.push_back(folders.back());
    }
    for (int i = 0; i < 40; ++i) {
      arrivals.push_back(objects.File(u"\\f" + std::u16string(1, char16_t(u'a' + i % 26)), random() % 30));
      model.AddFoundItem(nullptr, arrivals.back());
    }
    for (CAbstractFolder* folder : folders) {
      if (random() % 2 == 0) continue;
      folder->totalSize += random() % 15;
      model.UpdateFolderItem(folder);
    }
    model.SortIfNeeded();
  }
  auto sizeOf = [](const CAbstract* object) {
    const auto* folder = dynamic_cast<const CAbstractFolder*>(object);
    return folder != nullptr ? folder->totalSize : static_cast<const CAbstractFile*>(object)->size;
  };
  std::vector<CAbstract*> expected = arrivals;
  std::stable_sort(expected.begin(), expected.end(), [&](const CAbstract* a, const CAbstract* b) {
    const bool folderA = dynamic_cast<const CAbstractFolder*>(a) != nullptr;
    const bool folderB = dynamic_cast<const CAbstractFolder*>(b) != nullptr;
    if (folderA != folderB) return folderA;
    return sizeOf(a) > sizeOf(b);
  });
  ASSERT_EQ(model.rowCount(), static_cast<int>(expected.size()));
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, 0);
    ASSERT_EQ(model.NodeOf(index)->object, expected[static_cast<size_t>(row)]) << row;
    // The index knows a folder without the node, and every node finds its row.
    EXPECT_EQ(ColumnTreeModel::IsFolder(index), model.NodeOf(index)->isFolder);
    EXPECT_EQ(model.IndexOf(model.NodeOf(index)), index);
  }
}

TEST(ColumnTreeModel, TextsOfFilesAndFolders) {
  Objects objects;
  ColumnTreeModel model;
  CAbstractFile* file = objects.File(u"\\docs\\name\twith tab.txt", 2048, 86400 * 365);
  file->errorText.assign(100, u'e');
  Node* node = model.AddFoundItem(nullptr, file);
  Node* folder = model.AddFoundItem(nullptr, objects.Folder(u"\\docs", 2048, 3));
  model.FlushPendingRows();
  // Columns are never cut out of a joined text: the name is whatever the
  // path's last element is, and the date, size and kind stay in their place.
  const QString name = QString::fromStdU16String(file->GetPath()).section(u'\\', -1);
  EXPECT_EQ(model.ColumnText(*node, 0), name);
  EXPECT_EQ(model.ColumnText(*node, 1), QStringLiteral("01/01/71 00:00:00"));  // %x %X, C locale, UTC
  EXPECT_FALSE(model.ColumnText(*node, 2).isEmpty());
  EXPECT_EQ(model.ColumnText(*folder, 0), QStringLiteral("docs (3)"));
  EXPECT_TRUE(model.ColumnText(*folder, 1).isEmpty());
  EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString().size(), 79);
  model.SetColumnText(node, 3, QStringLiteral("Picture"));
  EXPECT_EQ(model.ColumnText(*node, 3), QStringLiteral("Picture"));
  EXPECT_EQ(model.ColumnText(*node, 0), name);
}

// A protected file's copy recovered whole says in its tooltip what its
// content was compared in: the whole file, or samples with the bytes between
// them not compared, as far as its check's kind covers (kind 2 whole up to
// 256 KiB, kind 3 up to 1 MiB). An error text goes before it; a file not
// recovered, or one from another scan, says nothing.
TEST(ColumnTreeModel, TooltipOfAWholeVaultCopySaysWhatItsCheckCompared) {
  constexpr char kSampled[] = "compared in 66 samples of 4 KiB; the bytes between them were not compared";
  constexpr char kWhole[] = "compared whole with what the protection service recorded";
  struct Case {
    const char16_t* name;
    uint64_t size;
    FoundFileGroup group;
    bool recovered;
    const char16_t* error;
    QString tooltip;
    FoundFileAttr check = ContentCheck3;
  } const cases[] = {
      {u"\\large.bin", 4 << 20, FoundFileGroup::Pellisk, true, u"", kSampled},
      {u"\\huge.bin", 3ull << 30, FoundFileGroup::Pellisk, true, u"", kSampled},
      {u"\\small.bin", 100 * 1024, FoundFileGroup::Pellisk, true, u"", kWhole},
      {u"\\middle.bin", 600 * 1024, FoundFileGroup::Pellisk, true, u"", kWhole},
      {u"\\middle2.bin", 600 * 1024, FoundFileGroup::Pellisk, true, u"", kSampled, ContentCheck2},
      {u"\\small2.bin", 100 * 1024, FoundFileGroup::Pellisk, true, u"", kWhole, ContentCheck2},
      {u"\\waiting.bin", 4 << 20, FoundFileGroup::Pellisk, false, u"", ""},
      {u"\\partial.bin", 4 << 20, FoundFileGroup::Pellisk, true, u"Error: short", "Error: short"},
      {u"\\walked.bin", 4 << 20, FoundFileGroup::Found, true, u"", ""},
  };
  Objects objects;
  ColumnTreeModel model;
  for (const Case& c : cases) {
    CAbstractFile* file = objects.File(c.name, c.size);
    file->group = static_cast<uint8_t>(c.group);
    file->recovered = c.recovered ? 1 : 0;
    file->errorText = c.error;
    auto attributes = std::make_unique<AttributeMap>();
    attributes->Set(c.check, CVarObj::MakeU64(0x1234));
    file->SetAttributes(std::move(attributes));
    model.AddFoundItem(nullptr, file);
  }
  model.FlushPendingRows();
  std::map<QString, QString> tooltips;  // name -> tooltip
  for (int row = 0; row < model.rowCount(); ++row)
    tooltips[model.index(row, 0).data().toString()] = model.index(row, 0).data(Qt::ToolTipRole).toString();
  for (const Case& c : cases)
    EXPECT_EQ(tooltips[QString::fromStdU16String(c.name).mid(1)], c.tooltip)
        << QString::fromStdU16String(c.name).toStdString();
}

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
  Node* Add(CAbstract* object, Node* parent = nullptr) {
    tree.AddFoundItem(parent, object);
    tree.SortIfNeeded();
    return ColumnTreeModel::NodeOfHandle(dynamic_cast<CAbstractFile*>(object)
                                             ? static_cast<CAbstractFile*>(object)->treeItem
                                             : static_cast<CAbstractFolder*>(object)->treeItem);
  }
  QPoint Centre(const Node* node, CCustomTreeChildCtrl::PressedButton button) {
    return tree.Tree()->ButtonRect(tree.Model()->IndexOf(node), button).center();
  }
  Objects objects;
  CColumnTreeCtrl tree;
};

TEST_F(ColumnTree, HeadingClicksToggleTheSizeOrderFoldersFirst) {
  Add(objects.File(u"\\mid", 50));
  Add(objects.Folder(u"\\F", 1));
  Add(objects.File(u"\\big", 90));
  Add(objects.File(u"\\tiny", 5));
  QHeaderView* header = tree.Tree()->header();
  EXPECT_EQ(header->sortIndicatorSection(), -1);  // no mark before the first click
  tree.HeadingClicked(2);
  EXPECT_EQ(Names(*tree.Model()), (QStringList{"F (0)", "big", "mid", "tiny"}));
  EXPECT_EQ(header->sortIndicatorSection(), 2);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  tree.HeadingClicked(2);
  EXPECT_EQ(Names(*tree.Model()), (QStringList{"F (0)", "tiny", "mid", "big"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  tree.HeadingClicked(0);
  EXPECT_EQ(Names(*tree.Model()), (QStringList{"F (0)", "big", "mid", "tiny"}));
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// A folder that grows moves up among the sorted rows; the selected file
// below it stays selected (the views keep rows by their old order until they
// are told of the move).
TEST_F(ColumnTree, SelectionFollowsItsRowWhenAFolderMoves) {
  tree.HeadingClicked(2);  // size, largest first
  CAbstractFolder* small = objects.Folder(u"\\small", 5);
  Add(objects.Folder(u"\\large", 10));
  Add(small);
  Node* first = Add(objects.File(u"\\first", 3));
  Node* chosen = Add(objects.File(u"\\chosen", 2));
  (void)first;
  tree.Tree()->setCurrentIndex(tree.Model()->IndexOf(chosen));
  small->totalSize = 20;
  tree.UpdateFolderItem(small);
  tree.SortIfNeeded();
  EXPECT_EQ(Names(*tree.Model()), (QStringList{"small (0)", "large (0)", "first", "chosen"}));
  const QModelIndexList selected = tree.Tree()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(tree.Model()->NodeOf(selected[0]), chosen);
  EXPECT_EQ(tree.Model()->NodeOf(tree.Tree()->currentIndex()), chosen);
}

// Width changes from the header (a drag resizes sections this way): one is
// refused right after the widths were re-read, and the first column never
// gets narrower than its minimum.
TEST_F(ColumnTree, HeaderWidthChangesAreGuarded) {
  QHeaderView* header = tree.Tree()->header();
  const struct {
    int column, width;
    bool stands;
  } steps[] = {
      {2, 120, false},                                                    // the widths were just re-read
      {2, 120, true},  {1, 200, false}, {1, 200, true}, {0, 279, false},  // re-read after the last change
      {0, 279, false},                                                    // below the minimum
      {0, 320, true},
  };
  for (const auto& step : steps) {
    const int before = header->sectionSize(step.column);
    header->resizeSection(step.column, step.width);
    EXPECT_EQ(header->sectionSize(step.column), step.stands ? step.width : before)
        << step.column << " " << step.width;
    EXPECT_EQ(tree.ColumnWidths()[static_cast<size_t>(step.column)], header->sectionSize(step.column));
  }
  // StretchFirstColumn clears the mark: its own change stands.
  tree.resize(1000, 300);
  tree.StretchFirstColumn();
  EXPECT_GT(header->sectionSize(0), 320);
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
  QCoreApplication::processEvents();
  EXPECT_EQ(preview.count() + hex.count(), 0);
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                    Centre(file, CCustomTreeChildCtrl::kPreviewButton));
  QCoreApplication::processEvents();
  ASSERT_EQ(preview.count(), 1);
  EXPECT_EQ(preview[0][0].value<Node*>(), file);
  EXPECT_EQ(hex.count(), 0);
}

TEST_F(ColumnTree, SpaceAndCheckClicksAskToToggle) {
  CAbstractFile* object = objects.File(u"\\a.doc", 1);
  Node* file = Add(object);
  std::vector<CAbstract*> toggles;
  QObject::connect(&tree, &CColumnTreeCtrl::toggleCheck,
                   [&](CAbstract* toggled) { toggles.push_back(toggled); });
  tree.Tree()->setFocus();
  tree.Tree()->setCurrentIndex(tree.Model()->IndexOf(file));
  QTest::keyClick(tree.Tree(), Qt::Key_Space);
  QTest::mouseClick(tree.Tree()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    tree.Tree()->CheckRect(tree.Model()->IndexOf(file)).center());
  QCoreApplication::processEvents();
  EXPECT_EQ(toggles, (std::vector<CAbstract*>{object, object}));
}

TEST_F(ColumnTree, SelectionColoursWithAndWithoutFocus) {
  Node* file = Add(objects.File(u"\\a.doc", 1));
  tree.Tree()->setCurrentIndex(tree.Model()->IndexOf(file));
  const QRect row = tree.Tree()->visualRect(tree.Model()->IndexOf(file, 1));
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

TEST_F(ColumnTree, FocusedSelectionHasAFocusRectangle) {
  Node* file = Add(objects.File(u"\\a.doc", 1));
  tree.Tree()->setCurrentIndex(tree.Model()->IndexOf(file));
  const QRect row = tree.Tree()->visualRect(tree.Model()->IndexOf(file, 1));
  const QRect topLine(tree.Tree()->viewport()->mapTo(&tree, QPoint(row.left(), row.top())),
                      QSize(row.width(), 1));
  constexpr Colorref kInvertedSelection = Rgb(255 - 51, 255 - 153, 255 - 255);
  QApplication::setActiveWindow(&tree);
  tree.Tree()->setFocus();
  if (!tree.Tree()->hasFocus()) GTEST_SKIP() << "no focus on this platform";
  const QImage focused = test::Grab(tree);
  EXPECT_TRUE(test::ContainsColour(focused, topLine, kInvertedSelection));
  EXPECT_TRUE(test::ContainsColour(focused, topLine, Rgb(51, 153, 255)));  // every second pixel
  tree.Tree()->clearFocus();
  EXPECT_FALSE(test::ContainsColour(test::Grab(tree), topLine, kInvertedSelection));
}

// A press left of a row's button, check image and icon is no press on the
// row; a press on a row cut off by the bottom edge only brings it into view.
TEST_F(ColumnTree, PressesBesideRowsAndOnCutOffRows) {
  std::vector<Node*> rows;
  for (int i = 0; i < 30; ++i)
    rows.push_back(Add(objects.File(u"\\f" + std::u16string(1, char16_t(u'a' + i)), 1)));
  QTreeView* view = tree.Tree();
  QApplication::processEvents();
  std::vector<CAbstract*> toggles;
  QObject::connect(&tree, &CColumnTreeCtrl::toggleCheck,
                   [&](CAbstract* toggled) { toggles.push_back(toggled); });
  const QModelIndex second = tree.Model()->index(1, 0);
  const QRect check = tree.Tree()->CheckRect(second);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(check.left() - 6, check.center().y()));
  EXPECT_NE(view->currentIndex().row(), 1);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, check.center().y()));
  EXPECT_EQ(view->currentIndex().row(), 1);

  // The first row whose bottom is below the view.
  int cut = 0;
  while (view->visualRect(tree.Model()->index(cut, 0)).bottom() < view->viewport()->height()) ++cut;
  ASSERT_LT(view->visualRect(tree.Model()->index(cut, 0)).top(), view->viewport()->height());
  const QRect cutCheck = tree.Tree()->CheckRect(tree.Model()->index(cut, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(cutCheck.center().x(), cutCheck.top() + 1));
  QCoreApplication::processEvents();
  EXPECT_EQ(view->currentIndex().row(), cut);
  EXPECT_LT(view->visualRect(view->currentIndex()).bottom(), view->viewport()->height());
  EXPECT_TRUE(toggles.empty());  // brought into view, not toggled
}

TEST_F(ColumnTree, EmptyTreeMessageAndHitTests) {
  const struct {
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
  const QRect viewport(tree.Tree()->viewport()->mapTo(&tree, QPoint(0, 0)), tree.Tree()->viewport()->size());
  EXPECT_TRUE(test::ContainsColour(empty, viewport, kSkinGrayText));

  Node* file = Add(objects.File(u"\\a.doc", 1));
  const QRect row = tree.Tree()->visualRect(tree.Model()->IndexOf(file));
  const QPoint inside = tree.Tree()->viewport()->mapTo(&tree, QPoint(300, row.center().y()));
  int flags = 0;
  EXPECT_EQ(tree.HitTestColumns(inside, &flags), file);
  EXPECT_EQ(flags, CColumnTreeCtrl::kHitOnItemLabel);
  const QPoint past = tree.Tree()->viewport()->mapTo(&tree, QPoint(690, row.center().y()));
  EXPECT_EQ(tree.HitTestColumns(past, &flags), nullptr);
  EXPECT_EQ(flags, CColumnTreeCtrl::kHitNowhere);
}


// A shown tree scrolled down its rows, emptied and destroyed at once: its
// children go in ~QWidget, after the tree's own destructor, and the view's
// scroll range shrinks then; nothing of theirs may reach the tree any more
// (it used to: the heap was corrupted; the sanitizer stage runs this with
// the vptr check on).
TEST(ColumnTreeTeardown, DestroyedWhileShownWithRowsAndItsScrollBar) {
  Objects objects;
  auto tree = std::make_unique<CColumnTreeCtrl>();
  tree->resize(700, 300);
  tree->CreateChildControls();
  tree->AddHeaderColumn(0, QStringLiteral("Name"), 285);
  tree->AddHeaderColumn(1, QStringLiteral("Size"), 80);
  tree->show();
  tree->StretchFirstColumn();
  for (int i = 0; i < 300; ++i)
    tree->AddFoundItem(nullptr, objects.File(u"\\file" + std::u16string(1, char16_t(u'a' + i % 26)), i));
  tree->SortIfNeeded();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
  QApplication::processEvents();
  ASSERT_GT(tree->Tree()->verticalScrollBar()->maximum(), 0);
  tree->Tree()->verticalScrollBar()->setValue(tree->Tree()->verticalScrollBar()->maximum() / 2);
  QApplication::processEvents();
  tree->DeleteAllItems();
  tree.reset();
  QApplication::processEvents();
}

}  // namespace
}  // namespace qx
