// The results list on the Qt view: a rebuild of 2001 files runs under the
// progress dialog ("Updating files list", 11247, no cancel) and fills the
// shown column tree; a batch that arrives meanwhile is listed after it, once.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "scancontrol/ui/up_dialog.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "tests/scancontrol/ui/modal.h"
#include "tests/scancontrol/ui/ui_harness.h"

namespace qx::test {
namespace {

std::unique_ptr<CAbstractFile> FoundFile(int index) {
  auto file = std::make_unique<CAbstractFile>();
  file->SetPath(FormatString(u"\\Found files\\file%05d.jpg", index));
  file->size = 1000 + index;
  return file;
}

TEST(ResultsUi, ALargeRebuildRunsUnderTheDialogAndABatchMeanwhileFollowsOnce) {
  TestHost host;
  CPart part;
  host.frame.SelectPartition(&part, u"Data", 1 << 30, nullptr);
  host.frame.SetUiMode(kModeProtection);
  auto result = std::make_unique<CScannerRezult>();
  for (int i = 0; i < 2001; ++i) result->AppendFile(FoundFile(i));
  CScannerRezult* scan = result.get();
  host.frame.SetCurrentResult(std::move(result));

  // The dialog may come and go between two looks of a timer: what it shows
  // is taken as it opens and as it closes.
  DialogSpy spy([&] {
    // A scan hands over one more file while the list is being rebuilt.
    auto late = FoundFile(5000);
    CAbstractFile* file = late.get();
    scan->AppendFile(std::move(late));
    host.frame.Bridge()->Post([file](MainFrameState& frame) { frame.AddFoundFilesToList({file}); });
  });
  host.view->Results().AddFoundFilesToList(std::nullopt);
  QTest::qWait(20);

  EXPECT_EQ(spy.title, QStringLiteral("Updating files list"));
  EXPECT_EQ(spy.lastStatus, QStringLiteral("Now updating files list. This can take some time, please wait"));
  EXPECT_FALSE(spy.cancelEnabled);
  EXPECT_EQ(spy.shown, 1);
  EXPECT_EQ(host.view->Results().ListedFileCount(), 2002u);
  CAbstractFolder* folder = host.view->Results().FindFolder(u"\\Found files");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->fileCount, 2002);  // the late file once
  EXPECT_EQ(host.tree->Model()->rowCount(), 1);
  EXPECT_TRUE(host.tree->isVisible());
  EXPECT_EQ(host.tree->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("2002 items"));
  // Expanded, the folder's row shows every file (the model announces new
  // rows in batches, on its own timer).
  host.view->Results().ExpandFolder(folder);
  ColumnTreeModel* model = host.tree->Model();
  EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(0, 0)) == 2002; }, 5000))
      << model->rowCount(model->index(0, 0));
  host.frame.SetUiMode(kModeNoDrive);
}

TEST(ResultsUi, TheEmptyTreesMessageFollowsTheScan) {
  TestHost host;
  ASSERT_TRUE(host.tree->scanState);
  auto state = host.tree->scanState();
  EXPECT_FALSE(state.present);
  CPart part;
  host.frame.SelectPartition(&part, u"Data", 1 << 30, nullptr);
  host.frame.SetUiMode(kModeProtection);
  auto result = std::make_unique<CScannerRezult>();
  result->scanning = 1;
  CScannerRezult* scan = result.get();
  host.frame.SetCurrentResult(std::move(result));
  state = host.tree->scanState();
  EXPECT_TRUE(state.present && state.running && !state.filesFound);
  scan->AppendFile(FoundFile(1));
  scan->scanning = 0;
  state = host.tree->scanState();
  EXPECT_TRUE(state.present && !state.running && state.filesFound);
  {
    // While a save on its worker holds the result's lock for a whole file,
    // painting asks and does not wait.
    std::atomic<bool> held{false}, release{false};
    std::thread saver([&] {
      std::lock_guard<ResultLock> hold(scan->lock);
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state = host.tree->scanState();
    EXPECT_TRUE(state.filesFound);
    release = true;
    saver.join();
  }
  host.frame.SetUiMode(kModeNoDrive);
}

}  // namespace
}  // namespace qx::test
