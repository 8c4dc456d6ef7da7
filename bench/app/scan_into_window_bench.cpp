// scan_into_window_bench: a scan's found files arriving in the main window.
//
// A shown CMainFrame in the results view at 1344 x 648, its progress band
// animating (busy, a running scan, timer 1), takes 10^6 found files shaped
// like a deep scan's (type folders with "Group N" folders of 1000 files each,
// and one flat folder of 10^5) from a worker thread: batches of 1000 posted
// through the window's QtUiBridge, a progress update every 100 batches. A
// 10 ms heartbeat timer on the GUI thread records how late it fires.
//
// Anchor, same run: the same batches from a worker thread appended as
// four-column rows (name, date, size, kind) to a plain QTreeView over a
// QStandardItemModel, with the same progress updates and heartbeat.
//
// Targets: no heartbeat later than 100 ms in the window; the window's total
// time (first batch posted to last file listed) at most 1.5 x the anchor's.
//
//   scan_into_window_bench [FILES]   (offscreen unless QT_QPA_PLATFORM is set)
//
// QX_BENCH_VERBOSE=1 prints each late heartbeat with the GUI thread's CPU
// time in it and the time it waited, runnable, for a CPU (on a loaded
// machine most of a late beat is that wait), each batch that took over 20 ms and each event that took over
// 8 ms of the GUI thread's CPU; QX_BENCH_NO_ANCHOR=1 runs the window alone
// (for a profiler). The window's lines also give the longest part of a late
// beat the GUI thread spent blocked (neither running nor waiting for a CPU)
// and the sum of those parts over beats more than 20 ms late.
// QX_BENCH_FREE_ON_GUI=1 first runs the window with the
// batches' storage freed by the GUI thread instead of handed back to the
// worker, and prints that run beside the others (=after: runs it last).
// QX_BENCH_WORKER_PRIORITY=normal leaves the posting threads at the GUI
// thread's priority (the program's workers lower theirs).
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main/main_frame.h"
#include "platform/thread/background_priority.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "session/found_batch_storage.h"
#include "session/frame_session.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "uikit/base/ui_font.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr int kProgressEvery = 100;  // batches
const char16_t* const kTypes[] = {u"jpg", u"png", u"pdf", u"docx", u"mp3", u"mp4", u"zip", u"xlsx", u"txt"};
constexpr int kTypeCount = 9;

// The path, size and time of found file `index` of `total`: the last tenth
// lies flat in one folder, the rest go round the types, each type's first
// 1000 files in its folder and the later ones in "Group N" folders.
struct FoundShape {
  std::u16string path;
  uint64_t size;
  uint64_t time;
};
FoundShape ShapeOf(int index, int total) {
  const int flatFrom = total - total / 10;
  if (index >= flatFrom)
    return {qx::FormatString(u"\\Found files\\flat\\file%06d.dat", index - flatFrom), uint64_t(4096 + index % 7000),
            1700000000ull + uint64_t(index)};
  const int type = index % kTypeCount, nth = index / kTypeCount;
  const std::u16string ext = kTypes[type];
  std::u16string path = nth < 1000 ? qx::FormatString(u"\\Reconstructed files\\%s\\file%06d.%s", ext, nth, ext)
                                   : qx::FormatString(u"\\Reconstructed files\\%s\\Group %d\\file%06d.%s", ext,
                                                      nth / 1000, nth, ext);
  return {std::move(path), uint64_t(1000 + index % 90000), 1700000000ull + uint64_t(index)};
}

// The calling thread's CPU time.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// How long the calling thread has waited, runnable, for a CPU (the
// scheduler's own count; 0 where the kernel keeps none).
double ThreadRunQueueWaitMs() {
  FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (!file) return 0;
  unsigned long long running = 0, waiting = 0;
  const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
  std::fclose(file);
  return read == 2 ? double(waiting) / 1e6 : 0;
}

// How late a 10 ms timer on the GUI thread fires, at worst.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setInterval(10);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double late = double(now - last_) / 1e6 - 10.0;
      const double cpu = ThreadCpuMs();
      const double cpuSpent = cpu - lastCpu_;
      lastCpu_ = cpu;
      const double waited = ThreadRunQueueWaitMs();
      const double waitedSpent = waited - lastWaited_;
      lastWaited_ = waited;
      if (late > worst_) {
        worst_ = late;
        worstAt_ = double(now) / 1e6;
      }
      // The part of the lateness the thread spent neither running nor
      // waiting for a CPU: blocked (a lock, the allocator's arena lock held
      // by a preempted worker). Unlike the lateness it barely depends on the
      // machine's load.
      const double blocked = std::max(0.0, late - cpuSpent - waitedSpent);
      worstBlocked_ = std::max(worstBlocked_, blocked);
      if (late > 20) blockedSum_ += blocked;
      if (late > 50 && std::getenv("QX_BENCH_VERBOSE"))
        std::printf("late %.1f ms at %.0f ms (GUI thread CPU %.1f ms of it, waiting for a CPU %.1f ms)\n", late,
                    double(now) / 1e6, cpuSpent, waitedSpent);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    worst_ = 0;
    worstBlocked_ = 0;
    blockedSum_ = 0;
    lastCpu_ = ThreadCpuMs();
    lastWaited_ = ThreadRunQueueWaitMs();
    timer_.start();
  }
  double Stop() {
    timer_.stop();
    return worst_;
  }
  double WorstAtMs() const { return worstAt_; }
  double WorstBlockedMs() const { return worstBlocked_; }
  double BlockedSumMs() const { return blockedSum_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  double worst_ = 0;
  double worstAt_ = 0;
  double worstBlocked_ = 0;
  double blockedSum_ = 0;  // over beats more than 20 ms late
  double lastCpu_ = 0;
  double lastWaited_ = 0;
};

// Runs the GUI thread's event loop until `done` answers true (looked at every
// 5 ms), sleeping between events as the program's own event loop does: a
// loop of processEvents calls would keep the thread running all the time,
// and a scheduler treats a thread that never sleeps as a CPU hog.
void RunEventLoopUntil(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer check;
  check.setInterval(5);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start();
  loop.exec();
}

// The posting thread stands for a scan worker: it runs at the priority the
// program's workers take (both runs, so the totals compare the listing, not
// the scheduling), unless QX_BENCH_WORKER_PRIORITY=normal.
void LowerPosterPriority() {
  const char* priority = std::getenv("QX_BENCH_WORKER_PRIORITY");
  if (priority && std::string(priority) == "normal") return;
  if (!qx::LowerThisThreadToBackground()) std::printf("the poster's priority could not be lowered\n");
}

// A scan session whose worker is a plain thread of the bench's.
struct ThreadSession : qx::FrameSession {
  using FrameSession::FrameSession;
  ~ThreadSession() override {
    if (thread.joinable()) thread.join();
  }
  bool HasWorker() const override { return thread.joinable(); }
  void JoinWorker(qx::MainFrameState& frame) override {
    frame.WaitProcessingEvents([this] { return returned.load(); });
    thread.join();
    frame.PumpPendingMessage();
  }
  std::thread thread;
  std::atomic<bool> returned{false};
};

struct Result {
  double totalMs = 0;
  double worstLateMs = 0;
  double worstBlockedMs = 0;
  double blockedSumMs = 0;
};

// freeOnGui: the batches' storage is freed by the GUI thread with the
// callback (as before it was handed back), for a comparison in one run.
Result RunWindow(int total, bool freeOnGui) {
  qx::CMainFrame window;
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(qx::kModeNoDrive);
  window.resize(QSize(1344, 648).grownBy(window.Margins()));
  window.show();
  window.UpdateWindowRegion();
  window.InitUpdater();  // timer 1: the band's stripes move every 100 ms
  qx::CPart part;
  window.State().SelectPartition(&part, u"Bench", 1ull << 40, nullptr);
  auto owned = std::make_unique<qx::CScannerRezult>();
  qx::CScannerRezult* scan = owned.get();
  scan->scanning = 1;
  auto session = std::make_unique<ThreadSession>(window.State().NewSessionGeneration(), std::move(owned));
  ThreadSession* running = session.get();
  const uint64_t generation = running->Generation();
  if (!window.State().InstallSession(std::move(session))) std::abort();
  window.SetUiMode(qx::kModeResults);
  window.State().busy = 1;
  QApplication::processEvents();

  Heartbeat heartbeat;
  heartbeat.Start();
  const auto start = Clock::now();
  qx::MainFrameState& frame = window.State();
  running->thread = std::thread([&frame, scan, total, generation, running, freeOnGui] {
    qx::ScopedSessionGeneration bound(generation);
    LowerPosterPriority();
    int batches = 0;
    for (int first = 0; first < total; first += kBatch) {
      // As the scan workers do (AppendAndPostFiles): the batch's storage
      // comes back to this thread, unless the run measures the GUI thread
      // freeing it.
      qx::FoundBatchStorage batch =
          freeOnGui ? qx::FoundBatchStorage() : qx::TakeFoundBatchStorage();
      batch.files.reserve(kBatch);
      for (int i = first; i < std::min(first + kBatch, total); ++i) {
        FoundShape shape = ShapeOf(i, total);
        auto file = std::make_unique<qx::CAbstractFile>();
        file->SetPath(shape.path);
        file->size = shape.size;
        file->time = shape.time;
        batch.files.push_back(file.get());
        scan->AppendFile(std::move(file));
      }
      frame.Bridge()->Post([batch = std::move(batch), first](qx::MainFrameState& f) {
        const auto t0 = Clock::now();
        const double cpu0 = ThreadCpuMs();
        f.AddFoundFilesToList(batch.files);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (ms > 20 && std::getenv("QX_BENCH_VERBOSE"))
          std::printf("batch of files from %d took %.1f ms (%.1f ms of GUI thread CPU)\n", first, ms,
                      ThreadCpuMs() - cpu0);
      });
      if (++batches % kProgressEvery == 0) {
        const uint64_t done = uint64_t(first + kBatch);
        frame.Bridge()->Post([done, total](qx::MainFrameState& f) {
          f.progressPos = done;
          f.progressTotal = uint64_t(total);
          f.secondStatusText = qx::FormatString(u"%llu files found", done);
        });
      }
    }
    running->returned = true;
  });
  qx::ScanUiView& view = window.View();
  RunEventLoopUntil([&view, total] { return view.Results().ListedFileCount() >= size_t(total); });
  Result result;
  result.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.worstLateMs = heartbeat.Stop();
  result.worstBlockedMs = heartbeat.WorstBlockedMs();
  result.blockedSumMs = heartbeat.BlockedSumMs();
  scan->scanning = 0;
  window.State().busy = 0;
  window.SetUiMode(qx::kModeNoDrive);  // ends the session: joins the worker, frees the result
  return result;
}

Result RunAnchor(int total) {
  QStandardItemModel model;
  model.setHorizontalHeaderLabels({"Name", "Modification date", "Size", "Kind"});
  QTreeView view;
  view.setModel(&model);
  view.resize(1344, 648);
  QLabel status;
  view.show();
  QApplication::processEvents();

  Heartbeat heartbeat;
  heartbeat.Start();
  const auto start = Clock::now();
  std::atomic<int> appended{0};
  std::thread worker([&model, &status, &appended, total] {
    LowerPosterPriority();
    int batches = 0;
    for (int first = 0; first < total; first += kBatch) {
      auto rows = std::make_shared<std::vector<FoundShape>>();
      rows->reserve(kBatch);
      for (int i = first; i < std::min(first + kBatch, total); ++i) rows->push_back(ShapeOf(i, total));
      QMetaObject::invokeMethod(&model, [&model, &appended, rows] {
        for (const FoundShape& shape : *rows) {
          const QString path = QString::fromStdU16String(shape.path);
          const int slash = path.lastIndexOf(QLatin1Char('\\'));
          const int dot = path.lastIndexOf(QLatin1Char('.'));
          model.appendRow(QList<QStandardItem*>{new QStandardItem(path.mid(slash + 1)),
                           new QStandardItem(QDateTime::fromSecsSinceEpoch(qint64(shape.time)).toString()),
                           new QStandardItem(QString::number(shape.size)), new QStandardItem(path.mid(dot + 1))});
        }
        appended += int(rows->size());
      }, Qt::QueuedConnection);
      if (++batches % kProgressEvery == 0) {
        const int done = first + kBatch;
        QMetaObject::invokeMethod(&status, [&status, done] { status.setText(QString("%1 files found").arg(done)); },
                                  Qt::QueuedConnection);
      }
    }
  });
  RunEventLoopUntil([&appended, total] { return appended.load() >= total; });
  Result result;
  result.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.worstLateMs = heartbeat.Stop();
  worker.join();
  return result;
}

// With QX_BENCH_VERBOSE: every event the GUI thread delivers that takes
// more than 8 ms of its CPU, by receiver and type (an event handled inside
// another is counted in both).
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!verbose_) return QApplication::notify(receiver, event);
    const double cpu = ThreadCpuMs();
    const int type = int(event->type());
    const QByteArray name = receiver->metaObject()->className() + QByteArray("/") + receiver->objectName().toLatin1();
    const bool handled = QApplication::notify(receiver, event);
    const double spent = ThreadCpuMs() - cpu;
    if (spent > 8) std::printf("event %d to %s: %.1f ms CPU\n", type, name.constData(), spent);
    return handled;
  }

 private:
  bool verbose_ = std::getenv("QX_BENCH_VERBOSE") != nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_SCALE_FACTOR", "1", 1);
  TimedApplication app(argc, argv);
  qx::InstallUiFonts();
  const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::printf("scan_into_window_bench: %d found files in batches of %d, platform %s\n", total, kBatch,
              qPrintable(QGuiApplication::platformName()));

  const Result anchor = std::getenv("QX_BENCH_NO_ANCHOR") ? Result{1, 0} : RunAnchor(total);
  const char* compare = std::getenv("QX_BENCH_FREE_ON_GUI");
  const bool compareAfter = compare && std::string(compare) == "after";
  auto runFreedOnGui = [total] {
    const Result freed = RunWindow(total, /*freeOnGui=*/true);
    std::printf("%-40s %10.1f ms  longest heartbeat lateness %7.1f ms  blocked: longest %.1f ms, sum %.1f ms\n",
                "window, storage freed on the GUI thread", freed.totalMs, freed.worstLateMs, freed.worstBlockedMs,
                freed.blockedSumMs);
  };
  if (compare && !compareAfter) runFreedOnGui();
  const Result window = RunWindow(total, /*freeOnGui=*/false);
  if (compareAfter) runFreedOnGui();
  const double ratio = window.totalMs / anchor.totalMs;
  std::printf("%-40s %10.1f ms  longest heartbeat lateness %7.1f ms  blocked: longest %.1f ms, sum %.1f ms\n",
              "window (CMainFrame, QtUiBridge)", window.totalMs, window.worstLateMs, window.worstBlockedMs,
              window.blockedSumMs);
  std::printf("%-40s %10.1f ms  longest heartbeat lateness %7.1f ms\n", "anchor (QTreeView, QStandardItemModel)",
              anchor.totalMs, anchor.worstLateMs);
  const bool lateOk = window.worstLateMs <= 100.0;
  const bool timeOk = ratio <= 1.5;
  std::printf("lateness %.1f ms (bound 100) %s; total ratio %.2f (bound 1.5) %s\n", window.worstLateMs,
              lateOk ? "ok" : "BEYOND", ratio, timeOk ? "ok" : "BEYOND");
  std::printf("\n%s\n", lateOk && timeOk ? "all targets met" : "a target was missed");
  return lateOk && timeOk ? 0 : 1;
}
