// The scan-control windows at scale, in a shown window with a column tree,
// with a GUI heartbeat (how late a 10 ms timer fires) recorded throughout:
//
// 1. A saved scan of N found files (default 10^6, made as saved_scan_bench
//    makes them) on an attached FAT32 image, so that its disk matches, opened
//    through OpenSavedScan with the real dialogs (CUPDialog "Loading
//    session", then "Updating files list"). Printed: the load (the read,
//    until the loading dialog closes), the time from the end of the read to
//    the first rows painted in the tree, and the total until the list is
//    whole and painted. Anchor of the same run: the engine alone
//    (OpenSavedScan with HeadlessProgressDialog and a recording tree).
//    Targets: first rows under 1 s after the read; total at most 1.3x the
//    anchor; no heartbeat late by more than 100 ms.
// 2. A worker under CUPDialog that sends N positions and texts, each after a
//    piece of work of its own (a checksum over 4 KiB, as a copy does).
//    Anchor: the same worker with no dialog. Targets: at most 1.05x; no
//    heartbeat late by more than 100 ms.
//
//   build/test/bench/scancontrol/ui_open_bench [N] [FOLDER]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. Exit status 1 when a
// target is missed.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/storage/bench_found_files.h"
#include "platform/text/text_codec.h"
#include "scancontrol/results/recording_results_tree.h"
#include "scancontrol/results/results_frame.h"
#include "scancontrol/session/session_commands.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/qt_ui_bridge.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/ui/up_dialog.h"
#include "session/main_frame_state.h"
#include "session/progress_dialog.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"

namespace {

using namespace qx;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// How late a 10 ms timer fires, the worst since the last Reset.
class Heartbeat {
 public:
  Heartbeat() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = MsSince(start_);
      worst_ = std::max(worst_, now - last_ - 10.0);
      last_ = now;
    });
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(10);
    Reset();
  }
  void Reset() {
    start_ = Clock::now();
    last_ = 0;
    worst_ = 0;
  }
  // A timer that did not fire at all since the last tick counts too.
  double WorstLateMs() const { return std::max(worst_, MsSince(start_) - last_ - 10.0); }

 private:
  QTimer timer_;
  Clock::time_point start_;
  double last_ = 0;
  double worst_ = 0;
};

// A plain main window: the tree, shown.
class BenchWindow final : public QWidget, public ScanUiHost {
 public:
  explicit BenchWindow(CDriveRoute& drives) : drives_(drives) {
    frame_.SetBridge(&bridge_);
    SetTheMainFrame(&frame_);
    auto* layout = new QVBoxLayout(this);
    tree = new CColumnTreeCtrl(this);
    tree->CreateChildControls();
    layout->addWidget(tree);
    resize(1000, 700);
    view_ = std::make_unique<ScanUiView>(*this, *tree);
    frame_.SetView(view_.get());
    show();
  }
  ~BenchWindow() override {
    frame_.SetUiMode(kModeNoDrive);
    frame_.SetView(nullptr);
    view_.reset();
    SetTheMainFrame(nullptr);
    bridge_.Close();
    frame_.SetBridge(nullptr);
  }
  QWidget* OwnerWidget() override { return this; }
  MainFrameState& Frame() override { return frame_; }
  CDriveRoute& Drives() override { return drives_; }
  void RedrawDriveList() override {}
  bool ShowTrayNotice(const QString&, const QString&) override { return false; }
  QString LastTrayNoticeText() const override { return {}; }
  QString RecoveryFolderText() const override { return {}; }
  void SetRecoveryFolderText(const QString&) override {}

  CColumnTreeCtrl* tree = nullptr;

 private:
  CDriveRoute& drives_;
  MainFrameState frame_;
  QtUiBridge bridge_{frame_};
  std::unique_ptr<ScanUiView> view_;
};

// Notes when the loading dialog closes and when the tree first paints rows.
class OpenSpy : public QObject {
 public:
  OpenSpy(CColumnTreeCtrl& tree) : tree_(tree) {
    qApp->installEventFilter(this);
    start = Clock::now();
  }
  ~OpenSpy() override { qApp->removeEventFilter(this); }

  Clock::time_point start;
  double readEndMs = -1;    // the loading dialog closed
  double firstRowsMs = -1;  // the tree painted rows

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && readEndMs < 0) {
      if (auto* dialog = dynamic_cast<CUPDialog*>(watched);
          dialog && dialog->windowTitle() == QStringLiteral("Loading session"))
        readEndMs = MsSince(start);
    } else if (event->type() == QEvent::Paint && readEndMs >= 0 && firstRowsMs < 0 &&
               watched == tree_.Tree()->viewport() && tree_.Model()->rowCount() > 0) {
      firstRowsMs = MsSince(start);
    }
    return false;
  }

 private:
  CColumnTreeCtrl& tree_;
};

void HandleEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

CPart* ScannedPartition(const CDriveRoute& drives) {
  const CDisk& disk = *drives.allDisks.front();
  const std::vector<CPart*> parts = disk.Partitions();
  return parts.empty() ? disk.wholeDisk.get() : parts.front();
}

bool MakeSavedScan(const CDriveRoute& drives, uint64_t count, const std::string& path) {
  CPart* part = ScannedPartition(drives);
  CScannerRezult result;
  result.kind = ScanKindAllMethods;
  result.completed = 1;
  result.diskKey = Utf8ToUtf16(part->disk->GetKey());
  result.fsOffset = part->fsOffset;
  result.fsSize = part->size;
  FileArray files;
  files.reserve(count);
  for (uint64_t i = 0; i < count; ++i) files.push_back(bench::MakeBenchFoundFile(i));
  result.AppendFiles(std::move(files));
  std::string error;
  if (!SaveObjectToFile(result, path, &error)) {
    std::fprintf(stderr, "save failed: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The engine alone: the same open with the headless dialog and a recording tree.
double AnchorOpenMs(CDriveRoute& drives, const std::string& path) {
  RecordingResultsTree tree;
  ResultsFrame frame(tree);
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  const auto start = Clock::now();
  const LoadSessionOutcome outcome = OpenSavedScan(frame, drives, path);
  const double ms = MsSince(start);
  if (outcome != LoadSessionOutcome::kLoaded) std::fprintf(stderr, "anchor: the scan did not open\n");
  frame.SetUiMode(kModeNoDrive);
  bridge.Close();
  frame.SetBridge(nullptr);
  return ms;
}

// The reporting worker: a checksum over 4 KiB per step, then its position
// and text.
struct ReportingWork {
  uint64_t steps = 0;
  std::atomic<uint64_t> checksum{0};
};

bool ReportingWorker(UPWorkerContext* context) {
  auto& work = *static_cast<ReportingWork*>(context->parameter);
  std::vector<uint8_t> block(4096);
  uint64_t sum = 0;
  for (uint64_t i = 0; i < work.steps && !context->IsTerminating(); ++i) {
    block[i % block.size()] = static_cast<uint8_t>(i);
    for (uint8_t byte : block) sum = sum * 31 + byte;
    context->SetProgress(static_cast<int>(i * 100 / work.steps));
    context->SetText(FormatString(u"Recovered %llu files of %llu", i, work.steps));
  }
  work.checksum = sum;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::string folder =
      (argc > 2 ? std::string(argv[2]) : std::string("/tmp")) + "/ui_open_bench_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  setenv("XDG_DATA_HOME", (folder + "/share").c_str(), 1);
  bool ok = true;

  // An attached FAT32 image the saved scan belongs to.
  const std::string image = folder + "/card.img";
  const std::string mkfs = "mkfs.vfat -C -F 32 -n QXBENCH " + image + " 40960 >/dev/null";
  if (std::system(mkfs.c_str()) != 0) {
    std::fprintf(stderr, "mkfs.vfat failed\n");
    return 2;
  }
  CDriveRoute drives;
  if (!drives.AddDiskImage(image)) {
    std::fprintf(stderr, "the image does not attach\n");
    return 2;
  }
  const std::string scan = folder + "/scan.qxwscan";
  if (!MakeSavedScan(drives, count, scan)) return 2;
  std::printf("saved scan of %llu files: %.1f MiB\n", static_cast<unsigned long long>(count),
              std::filesystem::file_size(scan) / 1048576.0);

  // The anchor runs before and after the window's open; the faster counts.
  double anchorMs = AnchorOpenMs(drives, scan);

  // The window's open, twice (the machine may be busy with other work):
  // the faster run counts, its heartbeat the worse of both.
  double loadMs = 0, firstRowsAfterReadMs = 0, totalMs = 0, openLateMs = 0;
  for (int round = 0; round < 2; ++round) {
    BenchWindow window(drives);
    HandleEventsFor(200);
    Heartbeat heartbeat;
    OpenSpy spy(*window.tree);
    const LoadSessionOutcome outcome = OpenSavedScan(window.Frame(), drives, scan);
    // Until the tree has painted its rows once the list is whole.
    while (spy.firstRowsMs < 0 && MsSince(spy.start) < 30000) HandleEventsFor(5);
    window.tree->Tree()->viewport()->repaint();
    const double roundMs = MsSince(spy.start);
    openLateMs = std::max(openLateMs, heartbeat.WorstLateMs());
    if (outcome != LoadSessionOutcome::kLoaded) {
      std::fprintf(stderr, "the scan did not open in the window\n");
      ok = false;
    }
    std::printf("window open %d: %9.1f ms, %zu files listed\n", round + 1, roundMs, window.Frame().listedFileCount);
    if (round == 0 || roundMs < totalMs) {
      totalMs = roundMs;
      loadMs = spy.readEndMs;
      firstRowsAfterReadMs = spy.firstRowsMs - spy.readEndMs;
    }
  }
  anchorMs = std::min(anchorMs, AnchorOpenMs(drives, scan));
  std::printf("open: load (read)            %9.1f ms\n", loadMs);
  std::printf("open: read end to first rows %9.1f ms  (target < 1000) %s\n", firstRowsAfterReadMs,
              firstRowsAfterReadMs >= 0 && firstRowsAfterReadMs < 1000 ? "ok" : "MISSED");
  const double openRatio = totalMs / anchorMs;
  std::printf("open: total                  %9.1f ms  anchor (engine alone) %9.1f ms  ratio %.2f (target <= 1.3) %s\n",
              totalMs, anchorMs, openRatio, openRatio <= 1.3 ? "ok" : "MISSED");
  std::printf("open: heartbeat worst late   %9.1f ms  (target <= 100) %s\n", openLateMs,
              openLateMs <= 100 ? "ok" : "MISSED");
  ok = ok && firstRowsAfterReadMs >= 0 && firstRowsAfterReadMs < 1000 && openRatio <= 1.3 && openLateMs <= 100;

  // The reporting worker, alone and under the dialog.
  ReportingWork alone;
  alone.steps = count;
  UPWorkerContext bare;
  bare.worker = ReportingWorker;
  bare.parameter = &alone;
  auto start = Clock::now();
  std::thread([&] { RunUPWorker(bare); }).join();
  const double aloneMs = MsSince(start);

  double dialogMs = 0, dialogLateMs = 0;
  {
    BenchWindow window(drives);
    HandleEventsFor(200);
    ReportingWork shown;
    shown.steps = count;
    CUPDialog dialog(&window, ReportingWorker, &shown, u"Recover", false);
    Heartbeat heartbeat;
    start = Clock::now();
    dialog.RunModal();
    dialogMs = MsSince(start);
    dialogLateMs = heartbeat.WorstLateMs();
  }
  const double workerRatio = dialogMs / aloneMs;
  std::printf("worker: %llu positions and texts under the dialog %9.1f ms  alone %9.1f ms  ratio %.3f (target <= 1.05) %s\n",
              static_cast<unsigned long long>(count), dialogMs, aloneMs, workerRatio,
              workerRatio <= 1.05 ? "ok" : "MISSED");
  std::printf("worker: heartbeat worst late %9.1f ms  (target <= 100) %s\n", dialogLateMs,
              dialogLateMs <= 100 ? "ok" : "MISSED");
  ok = ok && workerRatio <= 1.05 && dialogLateMs <= 100;

  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
