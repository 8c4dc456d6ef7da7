// A save of more than 10000 files runs in its progress dialog while holding
// the result's lock; the window asking for the file list meanwhile waits for
// the lock and the save still ends.
#include <gtest/gtest.h>

#include <chrono>

#include "scancontrol/session/save_session.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

TEST(SaveWhileListing, ASaveOfManyFilesEndsWhileTheWindowAsksForTheList) {
  constexpr size_t kFiles = kSaveSessionDialogThreshold + 2000;
  ScanHarness h;
  auto result = std::make_unique<CScannerRezult>();
  FileArray files;
  for (size_t i = 0; i < kFiles; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(u"\\folder\\file" + std::u16string(1, char16_t(u'a' + i % 26)) + u".txt");
    file->size = i;
    files.push_back(std::move(file));
  }
  result->AppendFiles(std::move(files));
  h.frame.SetCurrentResult(std::move(result));

  // Queued before the save: the dialog's pumping runs it while the save
  // holds the lock.
  std::atomic<size_t> listed{0};
  h.bridge.Post([&](MainFrameState& frame) { listed = frame.CurrentResult()->SnapshotFiles().size(); });
  TempDir dir;
  const std::string path = dir.File("many.qxwscan");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SaveSession(h.frame, path));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  h.bridge.Pump();
  EXPECT_EQ(listed.load(), kFiles);
  SavedScanLoad load = LoadSavedScan(path);
  ASSERT_NE(load.result, nullptr) << load.error;
  EXPECT_EQ(load.result->FileCount(), kFiles);
}

}  // namespace
}  // namespace qx::test
