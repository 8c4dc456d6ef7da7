// unplug_bench: the GUI thread's worst lateness while another disk is
// unplugged and the preview reads a slow disk (offscreen, the program's own
// preview helper). The main window's disk list holds two disk images: a slow
// one, each of whose reads takes `slowness` (a failing disk's retries), and
// another. The preview is asked for a found file of the slow disk; once its
// first read waits, the other disk leaves the list (as an unplug does, by
// the same removal). A 10 ms heartbeat on the GUI thread, as QX_HEARTBEAT_LOG
// keeps it in the program, gives the worst lateness from the request to 1 s
// after the unplug; the same over an idle second is the anchor.
//
//   unplug_bench [slowness-ms]      (default 2000)
// Prints "worst lateness N ms (idle anchor M ms), goal 100"; exit 1 when
// missed.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "app/main/main_frame.h"
#include "platform/file/file.h"
#include "platform/file/forwarding_file.h"
#include "scancontrol/results/results_model.h"
#include "scancontrol/session/disk_removal.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/image/device_image.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"

namespace {

using namespace qx;

// Every read waits `slowness` while the disk is slow.
class SlowFile final : public platform::ForwardingFile {
 public:
  SlowFile(std::unique_ptr<platform::File> file, std::chrono::milliseconds slowness)
      : ForwardingFile(std::move(file)), slowness_(slowness) {}
  void SetSlow(bool slow) {
    {
      std::lock_guard lock(mutex_);
      slow_ = slow;
    }
    changed_.notify_all();
  }
  int Waiting() const { return waiting_.load(); }
  platform::IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytesRead) override {
    {
      std::unique_lock lock(mutex_);
      if (slow_) {
        ++waiting_;
        changed_.wait_for(lock, slowness_, [this] { return !slow_; });
        --waiting_;
      }
    }
    return Wrapped().ReadAt(offset, buffer, size, bytesRead);
  }

 private:
  std::chrono::milliseconds slowness_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool slow_ = false;
  std::atomic<int> waiting_{0};
};

void WriteRandom(const std::string& path, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The 10 ms heartbeat of QX_HEARTBEAT_LOG: the largest lateness seen.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (ticks_++ > 0) worst_ = std::max(worst_, now - last_ - 10);
      last_ = now;
    });
    clock_.start();
    timer_.start(10);
  }
  qint64 Worst() const { return worst_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, worst_ = 0, ticks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const auto slowness = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 2000);
  QTemporaryDir folder;
  const std::string slowPath = folder.filePath("slow.img").toStdString();
  const std::string otherPath = folder.filePath("other.img").toStdString();
  constexpr uint64_t kImageBytes = 8u << 20;
  WriteRandom(slowPath, kImageBytes, 1);
  WriteRandom(otherPath, 1u << 20, 2);

  MainFrameSeams seams;
  seams.deviceUdev = false;
  seams.makePreview = DefaultPreview(QX_BENCH_PREVIEW_DECODER);
  CMainFrame window(seams);
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  CDriveRoute& drives = window.Drives();

  std::unique_ptr<platform::File> file;
  if (!platform::PosixFileSystem().OpenReadOnly(slowPath, &file).ok()) return 2;
  auto slowFile = std::make_unique<SlowFile>(std::move(file), slowness);
  SlowFile* slowReads = slowFile.get();
  std::unique_ptr<platform::File> device = std::move(slowFile);
  auto slow = std::make_unique<CDisk>();
  slow->AttachTo(&drives, nullptr);
  slow->isImage = true;
  slow->devicePath = slowPath;
  slow->diskId = "slow";
  slow->geometry.diskSize = kImageBytes;
  slow->image.reset(OpenDeviceImage(device, 512));
  if (!slow->image || !slow->OpenWholeDiskAndDiscover()) return 2;
  CDisk* slowDisk = slow.get();
  drives.AddOpenedDiskImage(std::move(slow));
  if (!drives.AddDiskImage(otherPath)) return 2;
  CDisk* other = drives.allDisks.back().get();

  CPart* part = slowDisk->wholeDisk.get();
  window.State().SelectPartition(part, u"Slow card", part->size, &part->fileSystem, DiskHold(slowDisk));
  auto result = std::make_unique<CScannerRezult>();
  result->kind = 4;
  auto big = std::make_unique<CAbstractFile>();
  big->SetPath(u"\\big.jpg");
  big->size = 2u << 20;
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = DeviceSectors;
  for (uint64_t run = 0; run < 512; ++run) place->extents.push_back({run * 16, 8});
  big->SetPlace(std::move(place));
  CAbstractFile* bigFile = big.get();
  result->AppendFile(std::move(big));
  result->saved = 1;
  window.State().SetCurrentResult(std::move(result));
  window.SetUiMode(kModeResults);
  window.RebuildResultsList();

  qint64 anchor = 0;
  {
    Heartbeat idle;
    QTest::qWait(1000);
    anchor = idle.Worst();
  }

  Heartbeat beat;
  CCustomTreeChildCtrl* tree = window.ResultsTree()->Tree();
  ColumnTreeModel* model = window.ResultsTree()->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->NodeOf(model->index(row, 0))->object == bigFile) tree->setCurrentIndex(model->index(row, 0));
  slowReads->SetSlow(true);
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Return);
  if (!QTest::qWaitFor([&] { return slowReads->Waiting() > 0; }, 5000)) {
    std::printf("the preview never read the slow disk\n");
    return 2;
  }
  QElapsedTimer unplug;
  unplug.start();
  DetachDiskImage(window.State(), drives, other);
  const qint64 removal = unplug.elapsed();
  QTest::qWait(1000);
  const qint64 worst = beat.Worst();
  slowReads->SetSlow(false);
  std::printf(
      "slowness %lld ms: the unplug took %lld ms; worst lateness %lld ms (idle anchor %lld ms), goal 100 "
      "%s\n",
      static_cast<long long>(slowness.count()), static_cast<long long>(removal),
      static_cast<long long>(worst), static_cast<long long>(anchor), worst < 100 ? "met" : "MISSED");
  return worst < 100 ? 0 : 1;
}
