// The preview and the hex viewer when the rows or the session they came from
// go, on a live main window with the real preview loop and the real helper:
// a found file whose bytes lie in many small pieces of an image, read
// through a device whose reads the test can hold (a read hanging on a
// failing disk), and the session ended while the preview's read hangs:
// leaving the results view, closing the window, a new session (a new scan or
// a load), a rebuild of the list. The window must not wait for the hanging
// read, the popup must be hidden and the hex viewer closed before the result
// is freed, and once the read comes back nothing of the freed result may be
// touched (AddressSanitizer tells). A folder's preview still waiting for its
// quiet spell when a rebuild deletes the folder is dropped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/main/main_frame.h"
#include "app/preview/preview_popup.h"
#include "platform/file/file.h"
#include "platform/file/forwarding_file.h"
#include "scancontrol/results/results_model.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/session/disk_removal.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "tests/support/samples.h"
#include "tests/app/preview_window_support.h"
#include "tests/support/support.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Reads that wait while the gate is closed, as a failing disk's retries do;
// a read never waits longer than `kLongest`, so a window that waits for it
// goes on (and then shows what it did) instead of hanging the suite.
class ReadGate {
 public:
  static constexpr auto kLongest = 5s;
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    opensAt_.reset();
  }
  // Closed until `slowness` has passed: a slow disk's read, which comes
  // back by itself (a window that waits for it is late by that much).
  void CloseFor(std::chrono::milliseconds slowness) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    opensAt_ = std::chrono::steady_clock::now() + slowness;
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    if (!closed_) return;
    ++held_;
    const auto until = opensAt_.value_or(std::chrono::steady_clock::now() + kLongest);
    changed_.wait_until(lock, until, [this] { return !closed_; });
    if (opensAt_ && std::chrono::steady_clock::now() >= *opensAt_) closed_ = false;
  }
  // Reads that came to the gate while it was closed.
  int Held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  bool Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::optional<std::chrono::steady_clock::time_point> opensAt_;
  int held_ = 0;
};

class GatedFile final : public platform::ForwardingFile {
 public:
  GatedFile(std::unique_ptr<platform::File> file, ReadGate& gate) : ForwardingFile(std::move(file)), gate_(gate) {}
  platform::IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytesRead) override {
    gate_.Pass();
    return Wrapped().ReadAt(offset, buffer, size, bytesRead);
  }

 private:
  ReadGate& gate_;
};

// A result that tells when it is freed (its files are still there then).
class WatchedResult final : public CScannerRezult {
 public:
  ~WatchedResult() override {
    if (onFree) onFree();
  }
  std::function<void()> onFree;
};

constexpr uint64_t kImageBytes = 8u << 20;
// The big file: 4 KiB pieces with a 4 KiB gap after each, so that every
// piece of a read is a separate run over the device, 2 MiB in all (two of
// the preview's 1 MiB reads).
constexpr uint64_t kRunSectors = 8;
constexpr uint64_t kRuns = 512;

struct Ending {
  const char* what;
  std::function<void(CMainFrame&)> act;
  bool sessionEnds;
};

std::ostream& operator<<(std::ostream& out, const Ending& ending) { return out << ending.what; }

class PreviewOverFailingDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<test::TempDir>("qx-preview-session");
    imagePath_ = folder_->File("failing.img");
    test::WriteFile(imagePath_, test::RandomBytes(kImageBytes, 63));
    std::unique_ptr<platform::File> file;
    ASSERT_TRUE(platform::PosixFileSystem().OpenReadOnly(imagePath_, &file).ok());
    std::unique_ptr<platform::File> gated = std::make_unique<GatedFile>(std::move(file), gate_);
    image_ = OpenDeviceImage(gated, 512);
    ASSERT_NE(image_, nullptr);
    TSK_FS_INFO* info = OpenRawFileSystemOverSectors(image_, 0, 0);
    ASSERT_NE(info, nullptr);
    fs_ = std::make_unique<CAbstractFileSystem>(info);

    window_ = test::ShownWindowWithRealPreview();
    ASSERT_NE(window_, nullptr);
    part_.displayName = u"Failing card";
    part_.size = kImageBytes;
    window_->State().SelectPartition(&part_, part_.displayName, part_.size, fs_.get());

    auto result = std::make_unique<WatchedResult>();
    // A kind that is never saved: closing the window asks nothing.
    result->kind = 4;
    auto big = std::make_unique<CAbstractFile>();
    big->SetPath(u"\\big.jpg");
    big->size = kRuns * kRunSectors * 512;
    auto place = std::make_unique<CAbstractFilePlace>();
    place->unit = DeviceSectors;
    for (uint64_t run = 0; run < kRuns; ++run) place->extents.push_back({run * 2 * kRunSectors, kRunSectors});
    big->SetPlace(std::move(place));
    big_ = big.get();
    result->AppendFile(std::move(big));
    // A file in a folder, for the folder's row.
    auto note = std::make_unique<CAbstractFile>();
    note->SetPath(u"\\DCIM\\note.txt");
    note->size = 1000;
    auto notePlace = std::make_unique<CAbstractFilePlace>();
    notePlace->unit = DeviceSectors;
    notePlace->extents.push_back({kRuns * 2 * kRunSectors, 2});
    note->SetPlace(std::move(notePlace));
    result->AppendFile(std::move(note));
    result_ = result.get();
    result_->onFree = [this] {
      // What the window showed of the result has let go of it first.
      freedWithHexViewer_ = window_ && window_->HexViewer() != nullptr;
      freedWithPopupShown_ = popup_ && popup_->isVisible();
      result_ = nullptr;
    };
    window_->State().SetCurrentResult(std::move(result));
    window_->SetUiMode(kModeResults);
    window_->RebuildResultsList();
    popup_ = window_->findChild<preview::pv_popup_t*>(QStringLiteral("previewPopup"));
    ASSERT_NE(popup_, nullptr);
  }

  void TearDown() override {
    gate_.Open();
    if (result_) result_->onFree = nullptr;
    window_.reset();
    fs_.reset();
    if (image_) tsk_img_close(image_);
  }

  QModelIndex RowOf(CAbstract* object) {
    ColumnTreeModel* model = window_->ResultsTree()->Model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex index = model->index(row, 0);
      if (model->NodeOf(index)->object == object) return index;
    }
    return {};
  }

  // Enter on the row, as the user asks for a preview.
  void AskForPreview(CAbstract* object) {
    CCustomTreeChildCtrl* tree = window_->ResultsTree()->Tree();
    const QModelIndex row = RowOf(object);
    ASSERT_TRUE(row.isValid());
    tree->setFocus();
    tree->setCurrentIndex(row);
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup_->isVisible(); }, 3000));
  }

  std::unique_ptr<test::TempDir> folder_;
  std::string imagePath_;
  ReadGate gate_;
  TSK_IMG_INFO* image_ = nullptr;
  std::unique_ptr<CAbstractFileSystem> fs_;
  CPart part_;
  std::unique_ptr<CMainFrame> window_;
  WatchedResult* result_ = nullptr;
  CAbstractFile* big_ = nullptr;
  preview::pv_popup_t* popup_ = nullptr;
  bool freedWithHexViewer_ = false;
  bool freedWithPopupShown_ = false;
};

class PreviewSessionEnd : public PreviewOverFailingDisk, public ::testing::WithParamInterface<Ending> {};

// The hex viewer open on the file and the preview reading it, held in the
// middle of its first 1 MiB; then the ending.
TEST_P(PreviewSessionEnd, WhileThePreviewReadHangs) {
  const Ending& ending = GetParam();
  window_->ShowHexViewer(big_);
  ASSERT_NE(window_->HexViewer(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->HexViewer()->HexControl()->Reading(); }, 10000));
  gate_.Close();
  AskForPreview(big_);
  // The decode starts after the quiet spell and its read hangs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Held() >= 1; }, 5000));

  ending.act(*window_);
  // The window did not wait for the hanging read.
  EXPECT_TRUE(gate_.Closed() && gate_.Held() == 1) << "the window waited for the preview's read";
  EXPECT_FALSE(popup_->isVisible());
  if (ending.sessionEnds) {
    EXPECT_EQ(result_, nullptr) << "the session did not end";
    EXPECT_FALSE(freedWithHexViewer_) << "the hex viewer was open when the result was freed";
    EXPECT_FALSE(freedWithPopupShown_) << "the preview was shown when the result was freed";
    EXPECT_EQ(window_->HexViewer(), nullptr);
  }
  // The read comes back: the preview goes on with what it copied (the
  // sanitizer tells when it touches the freed result) and shows nothing.
  gate_.Open();
  QTest::qWait(300);
  EXPECT_FALSE(popup_->isVisible());
}

const Ending kEndings[] = {
    {"leaving the results view", [](CMainFrame& window) { window.SetUiMode(kModeNoDrive); }, true},
    {"closing the window", [](CMainFrame& window) { window.close(); }, true},
    {"a new session (a new scan or a load)",
     [](CMainFrame& window) { window.State().SetCurrentResult(std::make_unique<CScannerRezult>()); }, true},
    {"a rebuild of the list", [](CMainFrame& window) { window.RebuildResultsList(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Endings, PreviewSessionEnd, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// A folder's preview waits for its quiet spell when a rebuild deletes every
// folder of the list: it is dropped with the popup, never decoded.
TEST_F(PreviewOverFailingDisk, AFolderPreviewWaitingWhenARebuildDeletesTheFolderIsDropped) {
  CAbstractFolder* folder = window_->View().Results().FindFolder(u"\\DCIM");
  ASSERT_NE(folder, nullptr);
  AskForPreview(folder);
  window_->RebuildResultsList();
  EXPECT_FALSE(popup_->isVisible());
  QTest::qWait(600);  // past the quiet spell of the dropped request
  EXPECT_FALSE(popup_->isVisible());
  // The new list's folder previews as before.
  CAbstractFolder* rebuilt = window_->View().Results().FindFolder(u"\\DCIM");
  ASSERT_NE(rebuilt, nullptr);
  AskForPreview(rebuilt);
}

// The GUI thread's worst lateness on a 10 ms timer while it lives.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      worst_ = std::max(worst_, now - last_ - 10);
      last_ = now;
    });
    clock_.start();
    timer_.start(10);
  }
  qint64 WorstMs() const { return worst_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

// Two disks of the window's own disk list: a slow one (its reads held by the
// test) whose found file the preview reads, and another one. Unplugging the
// other disk must not wait for the slow disk's read; unplugging the slow disk
// itself must not wait either, and the disk then stays until the read has
// come back, freed only after (AddressSanitizer tells when a freed disk is
// read).
class PreviewOfAListedDisk : public ::testing::Test {
 protected:
  static constexpr auto kSlowness = std::chrono::milliseconds(3000);
  // Loose, for a loaded machine; the window that waits is late by kSlowness.
  static constexpr qint64 kLateBoundMs = 1500;

  void SetUp() override {
    folder_ = std::make_unique<test::TempDir>("qx-preview-unplug");
    window_ = test::ShownWindowWithRealPreview();
    ASSERT_NE(window_, nullptr);
    CDriveRoute& drives = window_->Drives();

    const std::string slowPath = folder_->File("slow.img");
    test::WriteFile(slowPath, test::RandomBytes(kImageBytes, 64));
    std::unique_ptr<platform::File> file;
    ASSERT_TRUE(platform::PosixFileSystem().OpenReadOnly(slowPath, &file).ok());
    std::unique_ptr<platform::File> gated = std::make_unique<GatedFile>(std::move(file), gate_);
    auto slow = std::make_unique<CDisk>();
    slow->AttachTo(&drives, nullptr);
    slow->isImage = true;
    slow->devicePath = slowPath;
    slow->diskId = "slow";
    slow->geometry.diskSize = kImageBytes;
    slow->image.reset(OpenDeviceImage(gated, 512));
    ASSERT_NE(slow->image, nullptr);
    ASSERT_TRUE(slow->OpenWholeDiskAndDiscover());
    slow_ = slow.get();
    ASSERT_TRUE(drives.AddOpenedDiskImage(std::move(slow)));

    const std::string otherPath = folder_->File("other.img");
    test::WriteFile(otherPath, test::RandomBytes(1u << 20, 65));
    ASSERT_TRUE(drives.AddDiskImage(otherPath));
    other_ = drives.allDisks.back().get();
    ASSERT_EQ(other_->devicePath, otherPath);

    CPart* part = slow_->wholeDisk.get();
    window_->State().SelectPartition(part, u"Slow card", part->size, &part->fileSystem, DiskHold(slow_));
    auto result = std::make_unique<CScannerRezult>();
    result->kind = 4;
    auto big = std::make_unique<CAbstractFile>();
    big->SetPath(u"\\big.jpg");
    big->size = kRuns * kRunSectors * 512;
    auto place = std::make_unique<CAbstractFilePlace>();
    place->unit = DeviceSectors;
    for (uint64_t run = 0; run < kRuns; ++run) place->extents.push_back({run * 2 * kRunSectors, kRunSectors});
    big->SetPlace(std::move(place));
    big_ = big.get();
    result->AppendFile(std::move(big));
    result->saved = 1;  // nothing to save or tell when its disk goes
    window_->State().SetCurrentResult(std::move(result));
    window_->SetUiMode(kModeResults);
    window_->RebuildResultsList();
    popup_ = window_->findChild<preview::pv_popup_t*>(QStringLiteral("previewPopup"));
    ASSERT_NE(popup_, nullptr);
  }

  void TearDown() override {
    gate_.Open();
    window_.reset();
  }

  // Enter on the file's row; the decode starts after the quiet spell and its
  // first read is held.
  void PreviewWhileTheReadHangs() {
    CCustomTreeChildCtrl* tree = window_->ResultsTree()->Tree();
    ColumnTreeModel* model = window_->ResultsTree()->Model();
    QModelIndex row;
    for (int i = 0; i < model->rowCount(); ++i)
      if (model->NodeOf(model->index(i, 0))->object == big_) row = model->index(i, 0);
    ASSERT_TRUE(row.isValid());
    gate_.CloseFor(kSlowness);
    tree->setFocus();
    tree->setCurrentIndex(row);
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Held() >= 1; }, 5000));
  }

  std::unique_ptr<test::TempDir> folder_;
  ReadGate gate_;
  std::unique_ptr<CMainFrame> window_;
  CDisk* slow_ = nullptr;
  CDisk* other_ = nullptr;
  CAbstractFile* big_ = nullptr;
  preview::pv_popup_t* popup_ = nullptr;
};

TEST_F(PreviewOfAListedDisk, UnpluggingAnotherDiskDoesNotWaitForThePreviewsRead) {
  PreviewWhileTheReadHangs();
  Heartbeat heartbeat;
  QTest::qWait(50);
  DetachDiskImage(window_->State(), window_->Drives(), other_);
  QTest::qWait(50);
  EXPECT_TRUE(gate_.Closed()) << "the window waited for the preview's read";
  EXPECT_LT(heartbeat.WorstMs(), kLateBoundMs);
  EXPECT_EQ(window_->Drives().allDisks.size(), 1u);
  // The preview of the slow disk goes on: the read comes back and is shown.
  EXPECT_TRUE(popup_->isVisible());
  EXPECT_EQ(window_->State().SelectedPartition(), slow_->wholeDisk.get());
}

TEST_F(PreviewOfAListedDisk, UnpluggingThePreviewedDiskKeepsItUntilItsReadCameBack) {
  PreviewWhileTheReadHangs();
  Heartbeat heartbeat;
  DetachDiskImage(window_->State(), window_->Drives(), slow_);
  EXPECT_TRUE(gate_.Closed()) << "the window waited for the preview's read";
  EXPECT_FALSE(popup_->isVisible());
  EXPECT_EQ(window_->State().SelectedPartition(), nullptr);
  EXPECT_TRUE(window_->Drives().allDisks.size() == 1u && window_->Drives().allDisks[0].get() == other_);
  // The preview's reader holds the disk: gone from the list, not freed.
  EXPECT_EQ(window_->Drives().GoneDiskCount(), 1u);
  // The read comes back, the decode gives up, the reader lets go: the disk
  // is freed on the GUI thread.
  gate_.Open();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->Drives().GoneDiskCount() == 0; }, 5000));
  EXPECT_LT(heartbeat.WorstMs(), kLateBoundMs);
}

}  // namespace
}  // namespace qx
