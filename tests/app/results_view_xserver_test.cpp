// The results view of the main window in a real X server (Xvfb, openbox), in
// the window's default size, driven by xdotool as a user drives it: a click
// on a heading of the results tree sorts its rows (Size: the largest first,
// a second click the smallest first; folders always above files), and the
// name column takes the width the other columns leave. The screen is kept
// as screenshots in QX_SCREENSHOT_DIR. Runs in the suite's pass under Xvfb
// (xvfb_suite.sh); skipped elsewhere.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <string>
#include <vector>

#include "app/main/main_frame.h"
#include "main_frame_xserver.h"
#include "scancontrol/session/session_commands.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/column_tree_model.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "tests/app/drive_list_wait.h"
#include "tests/support/support.h"

namespace qx {
namespace {

// A FAT16 volume with one folder of three files of different sizes beside a
// subfolder smaller than any of them, and a file with a long name.
test::FixtureStatus MakeMixedVolume(const std::string& folder) {
  test::FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16ull << 20;
  options.label = "MIXED";
  return test::MakeFatImage(folder + "/mixed.img", options,
                            {{"Mixed/apple.txt", std::string(7000, 'a')},
                             {"Mixed/banana.txt", std::string(24000, 'b')},
                             {"Mixed/cherry.txt", std::string(1200, 'c')},
                             {"Mixed/Sub/inner.txt", std::string(500, 'i')},
                             {"Beach sunset number twelve at the harbour wall.txt", std::string(900, 'b')}});
}

// The row of the tree whose name column starts with `name`, among the
// children of `parent`.
QModelIndex ChildNamed(ColumnTreeModel& model, const QModelIndex& parent, const QString& name) {
  for (int row = 0; row < model.rowCount(parent); ++row) {
    const QModelIndex index = model.index(row, 0, parent);
    if (index.data().toString().startsWith(name)) return index;
  }
  return {};
}

// Opens rows down to the folder "Mixed", wherever its result group put it.
QModelIndex OpenMixedFolder(CColumnTreeCtrl& tree) {
  ColumnTreeModel& model = *tree.Model();
  std::vector<QModelIndex> pending{QModelIndex()};
  while (!pending.empty()) {
    const QModelIndex parent = pending.back();
    pending.pop_back();
    if (parent.isValid()) {
      tree.Tree()->expand(parent);
      if (!QTest::qWaitFor([&] { return model.rowCount(parent) > 0; }, 3000)) continue;
    }
    const QModelIndex mixed = ChildNamed(model, parent, QStringLiteral("Mixed"));
    if (mixed.isValid()) {
      tree.Tree()->expand(mixed);
      (void)QTest::qWaitFor([&] { return model.rowCount(mixed) >= 4; }, 3000);
      return mixed;
    }
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex child = model.index(row, 0, parent);
      if (model.NodeOf(child)->Folder()) pending.push_back(child);
    }
  }
  return {};
}

// The rows under `parent` as the tree shows them: "dir" for a folder, else
// the file's size.
std::vector<std::string> RowsOf(ColumnTreeModel& model, const QModelIndex& parent) {
  std::vector<std::string> rows;
  for (int row = 0; row < model.rowCount(parent); ++row) {
    const ColumnTreeNode* node = model.NodeOf(model.index(row, 0, parent));
    rows.push_back(node->Folder() ? std::string("dir")
                                  : std::to_string(node->File() ? node->File()->size : 0));
  }
  return rows;
}

// A click by the X server on the middle of heading `column`.
void ClickHeading(QHeaderView& header, int column) {
  const QPoint middle(header.sectionViewportPosition(column) + header.sectionSize(column) / 2,
                      header.height() / 2);
  const QPoint at = header.viewport()->mapToGlobal(middle);
  Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

class ResultsViewXServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
    std::string fixture;
    QX_REQUIRE_FIXTURE(test::CachedFixture("results-view-fruit", MakeMixedVolume, fixture));
    image_ = fixture + "/mixed.img";
    const std::string saved = folder_.Path() + "/mixed.qxwscan";
    ASSERT_NO_FATAL_FAILURE(SaveSampleScan(image_, saved));
    window_ = StartWindow(tray_);
    ASSERT_TRUE(window_->Drives().AddDiskImage(image_));
    ASSERT_TRUE(test::RefreshDriveListAndWait(*window_));
    ASSERT_EQ(OpenSavedScan(window_->State(), window_->Drives(), saved), LoadSessionOutcome::kLoaded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->View().Results().ListedFileCount() > 0; }, 5000));
    tree_ = window_->ResultsTree();
  }
  void TearDown() override {
    if (window_) window_->SetUiMode(kModeNoDrive);
  }

  test::TempDir folder_{"qx-results-view"};
  std::string image_;
  test::FakeTray tray_;
  std::unique_ptr<CMainFrame> window_;
  CColumnTreeCtrl* tree_ = nullptr;
};

TEST_F(ResultsViewXServer, AClickOnTheSizeHeadingSortsTheRowsLargestFirstThenSmallestFirst) {
  const QModelIndex mixed = OpenMixedFolder(*tree_);
  ASSERT_TRUE(mixed.isValid()) << "no folder Mixed among the results";
  ColumnTreeModel& model = *tree_->Model();
  ASSERT_EQ(model.rowCount(mixed), 4);
  QHeaderView& header = *tree_->Tree()->header();

  ClickHeading(header, 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return RowsOf(model, mixed)[1] == "24000"; }, 3000));
  EXPECT_EQ(RowsOf(model, mixed), (std::vector<std::string>{"dir", "24000", "7000", "1200"}));
  Screenshot(*window_, QStringLiteral("results-size-largest-first.png"));

  QTest::qWait(600);  // not a double click
  ClickHeading(header, 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return RowsOf(model, mixed)[1] == "1200"; }, 3000));
  EXPECT_EQ(RowsOf(model, mixed), (std::vector<std::string>{"dir", "1200", "7000", "24000"}));
  Screenshot(*window_, QStringLiteral("results-size-smallest-first.png"));

  // A new heading starts with its own direction: names from A to Z.
  QTest::qWait(600);
  ClickHeading(header, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return RowsOf(model, mixed)[1] == "7000"; }, 3000));
  EXPECT_EQ(RowsOf(model, mixed),
            (std::vector<std::string>{"dir", "7000", "24000", "1200"}));  // apple, banana, cherry
}

TEST_F(ResultsViewXServer, TheNameColumnTakesTheWidthTheOtherColumnsLeave) {
  QHeaderView& header = *tree_->Tree()->header();
  const int viewport = tree_->Tree()->viewport()->width();
  int others = 0;
  for (int column = 1; column < header.count(); ++column)
    if (!header.isSectionHidden(column)) others += header.sectionSize(column);
  EXPECT_EQ(header.sectionSize(0) + others, viewport)
      << "name " << header.sectionSize(0) << ", others " << others << ", tree " << viewport;
  // Nothing of the row's last column is cut, and no horizontal scroll.
  EXPECT_EQ(tree_->Tree()->horizontalScrollBar()->maximum(), 0);
  // The long name is shown whole.
  const QModelIndex longName = [&] {
    ColumnTreeModel& model = *tree_->Model();
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
      const QModelIndex parent = pending.back();
      pending.pop_back();
      if (parent.isValid()) {
        tree_->Tree()->expand(parent);
        (void)QTest::qWaitFor([&] { return model.rowCount(parent) > 0; }, 3000);
      }
      const QModelIndex found = ChildNamed(model, parent, QStringLiteral("Beach sunset"));
      if (found.isValid()) return found;
      for (int row = 0; row < model.rowCount(parent); ++row)
        if (model.NodeOf(model.index(row, 0, parent))->Folder())
          pending.push_back(model.index(row, 0, parent));
    }
    return QModelIndex();
  }();
  ASSERT_TRUE(longName.isValid());
  const QFontMetrics metrics(tree_->Tree()->font());
  const int needed = metrics.horizontalAdvance(longName.data().toString());
  // The row's text starts after its indent, icon and check box; the
  // preview and hex buttons take the column's last 52 pixels.
  const int textLeft = tree_->Tree()->visualRect(longName).left() + 40;
  EXPECT_LT(textLeft + needed + 52, header.sectionSize(0))
      << "the name column cuts " << longName.data().toString().toStdString();
  Screenshot(*window_, QStringLiteral("results-name-column-default-size.png"));
}

}  // namespace
}  // namespace qx
