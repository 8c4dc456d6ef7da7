// hex_view_bench: the hex viewer as a user drives it (offscreen, on a
// 2560 x 1440 screen so that a 1920 x 1080 viewer fits), with a viewer of
// 1920 x 1080 and one of 700 x 500 showing the first 64 KiB of a found file
// read through the engine from a raw image. Per viewer:
// - a full repaint of the control scrolled to the last row, median of 200,
//   against a QPlainTextEdit of the same size and font holding the same
//   visible text (its full repaint): ratio at most 1.5;
// - Page Down from byte 0 to the end, and a mouse drag that selects all of
//   it (press on byte 0, the pointer held below the control while the
//   auto-scroll ticks run the view down): UI-thread CPU time per event with
//   its repaint, p99 at most 16 ms (wall time and the plain text edit's Page
//   Down beside it);
// - ShowFile of another found file whose device read takes 2 s: the longest
//   the UI thread works between two beats of a 5 ms heartbeat (its CPU time;
//   the heartbeat's wall lateness and that over an idle 2 s, the anchor,
//   beside) at most 16 ms, and the last bytes drawn at most 50 ms after the
//   read returned.
// Exit 1 when a target is missed.
#include <time.h>
#include <tsk/libtsk.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "app/windows/hex_viewer_wnd.h"
#include "bench/uikit/bench_timing.h"
#include "platform/file/file.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "storage/model/abstract_file.h"
#include "uikit/base/ui_font.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::platform::File;
using qx::platform::IoStatus;

// The image's file: the next read after Arm() waits, and the time every read
// returns is kept (the "read's end").
class SlowFile : public File {
 public:
  explicit SlowFile(std::unique_ptr<File> base) : base_(std::move(base)) {}
  void Arm(std::chrono::milliseconds delay) { delay_ = delay; }
  Clock::time_point LastReadEnd() const { return Clock::time_point(Clock::duration(lastReadEnd_.load())); }
  int Reads() const { return reads_; }

  IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytesRead) override {
    const std::chrono::milliseconds wait = delay_.exchange(std::chrono::milliseconds(0));
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    const IoStatus status = base_->ReadAt(offset, buffer, size, bytesRead);
    ++reads_;
    lastReadEnd_ = Clock::now().time_since_epoch().count();
    return status;
  }
  IoStatus WriteAt(uint64_t, const void*, size_t) override {
    return IoStatus::FromErrno(EROFS, "bench image");
  }
  IoStatus Sync() override { return IoStatus::Ok(); }
  IoStatus Size(uint64_t* size) override { return base_->Size(size); }
  IoStatus Truncate(uint64_t) override { return IoStatus::FromErrno(EROFS, "bench image"); }
  int Descriptor() const override { return base_->Descriptor(); }
  const std::string& Path() const override { return base_->Path(); }

 private:
  std::unique_ptr<File> base_;
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::atomic<Clock::rep> lastReadEnd_{0};
  std::atomic<int> reads_{0};
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The UI thread's own CPU time in milliseconds: per-event costs read the
// same on a busy machine as on an idle one.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Time of one event on the UI thread: wall and CPU.
struct EventTimes {
  std::vector<double> wall, cpu;
  template <typename Action>
  void Time(Action&& action) {
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    action();
    cpu.push_back(ThreadCpuMs() - cpuStart);
    wall.push_back(Ms(Clock::now() - start));
  }
};

// The visible text of the control as its rows are drawn.
QString VisibleText(const qx::CHexEditBase& hex) {
  const qx::HexLayout& l = hex.Layout();
  QString text;
  for (uint64_t row = hex.TopRow(); row < hex.TopRow() + l.visibleRows; ++row) {
    const uint64_t start = row * l.bytesPerRow;
    if (start >= hex.Length()) break;
    const uint64_t n = std::min<uint64_t>(l.bytesPerRow, hex.Length() - start);
    QString line = QString::asprintf("%08llX  ", static_cast<unsigned long long>(start));
    QString chars;
    for (uint64_t i = 0; i < n; ++i) {
      line += QString::asprintf("%02X ", hex.Data()[start + i]);
      chars += QLatin1Char(qx::HexDisplayChar(hex.Data()[start + i]));
    }
    text += line + QLatin1Char(' ') + chars + QLatin1Char('\n');
  }
  return text;
}

void Key(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

void Mouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(viewport, &event);
}

struct Scene {
  QSettings* profile;
  qx::CAbstractFileSystem* fs;
  SlowFile* slow;
};

std::unique_ptr<qx::CAbstractFile> FoundFile(uint64_t sector, uint64_t size) {
  auto file = std::make_unique<qx::CAbstractFile>();
  file->SetPath(u"\\Found files\\Pictures\\holiday_2021.jpg");
  file->size = size;
  auto place = std::make_unique<qx::CAbstractFilePlace>();
  place->unit = qx::DeviceSectors;
  place->extents = {{sector, (size + 511) / 512}};
  file->SetPlace(std::move(place));
  return file;
}

bool RunViewer(const Scene& scene, QSize content, uint64_t freshSector) {
  bool ok = true;
  std::printf("\n== viewer %d x %d\n", content.width(), content.height());
  auto* viewer = new qx::CHexViewerWnd(*scene.profile);
  viewer->CreateChildren();
  viewer->setGeometry(QRect(QPoint(20, 20), content).marginsAdded(viewer->Margins()));
  viewer->show();
  QCoreApplication::processEvents();
  if (viewer->ContentRect().size() != content) {
    std::printf("the viewer is %d x %d, not the size asked for\n", viewer->ContentRect().width(),
                viewer->ContentRect().height());
    return false;
  }
  qx::CHexEditBase* hex = viewer->HexControl();
  const auto first = FoundFile(0, 100000);
  viewer->ShowFile(*first, scene.fs);
  while (hex->Reading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::processEvents();
  hex->setFocus();
  std::printf("control %d x %d, %llu bytes per row, %llu rows shown\n", hex->viewport()->width(),
              hex->viewport()->height(), static_cast<unsigned long long>(hex->Layout().bytesPerRow),
              static_cast<unsigned long long>(hex->Layout().visibleRows));

  // 1. Full repaint at the last row against a plain text edit.
  Key(hex, Qt::Key_End);
  QCoreApplication::processEvents();
  const double repaint = qx::bench::MedianMs(200, [&] { hex->viewport()->repaint(); });
  QPlainTextEdit plain;
  plain.setFrameShape(QFrame::NoFrame);
  plain.setFont(hex->font());
  plain.setPlainText(VisibleText(*hex));
  plain.setLineWrapMode(QPlainTextEdit::NoWrap);
  plain.resize(hex->size());
  plain.show();
  QCoreApplication::processEvents();
  plain.verticalScrollBar()->setValue(plain.verticalScrollBar()->maximum());
  const double plainRepaint = qx::bench::MedianMs(200, [&] { plain.viewport()->repaint(); });
  ok &= qx::bench::Report("full repaint at the last row", repaint, plainRepaint, 1.5);
  const double windowRepaint = qx::bench::MedianMs(20, [&] { viewer->repaint(); });
  std::printf("%-34s %9.3f ms (the whole window: shadow, caption band and control)\n", "window repaint",
              windowRepaint);

  // 2. Page Down through the 64 KiB, then a drag selecting all of it. Each
  // event is timed with its repaint; the bound holds for the UI thread's CPU
  // time (its wall time is printed beside, and grows with the machine's load).
  EventTimes pageDown;
  Key(hex, Qt::Key_Home);
  while (hex->CaretByte() + 1 < hex->Length()) {
    pageDown.Time([&] {
      Key(hex, Qt::Key_PageDown);
      hex->viewport()->repaint();
    });
  }
  EventTimes plainPageDown;
  plain.setPlainText(VisibleText(*hex).repeated(static_cast<qsizetype>(
      hex->Layout().maxTopRow / std::max<uint64_t>(hex->Layout().visibleRows, 1) + 1)));
  plain.moveCursor(QTextCursor::Start);
  plain.setFocus();
  for (size_t i = 0; i < pageDown.cpu.size(); ++i) {
    plainPageDown.Time([&] {
      Key(&plain, Qt::Key_PageDown);
      plain.viewport()->repaint();
    });
  }
  const double pageP99 = Percentile(pageDown.cpu, 0.99);
  std::printf(
      "%-34s %9.3f ms p99 CPU over %zu events (wall %.3f)  plain text edit %.3f (wall %.3f)  (bound 16) %s\n",
      "Page Down", pageP99, pageDown.cpu.size(), Percentile(pageDown.wall, 0.99),
      Percentile(plainPageDown.cpu, 0.99), Percentile(plainPageDown.wall, 0.99),
      pageP99 <= 16 ? "ok" : "BEYOND");
  ok &= pageP99 <= 16;

  hex->setFocus();
  Key(hex, Qt::Key_Home);
  QWidget* viewport = hex->viewport();
  const qx::HexLayout& l = hex->Layout();
  const QPoint byte0(l.dataRect.left() + static_cast<int>(l.hexLeft) + 1, l.dataRect.top() + l.rowHeight / 2);
  const QPoint below(byte0.x() + 40, l.dataRect.top() + l.dataRect.height() + 40);
  EventTimes drag;
  auto timed = [&](auto&& action) {
    drag.Time([&] {
      action();
      viewport->repaint();
    });
  };
  timed([&] { Mouse(viewport, QEvent::MouseButtonPress, byte0, Qt::LeftButton, Qt::LeftButton); });
  timed([&] { Mouse(viewport, QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton); });
  while (hex->SelectionLast() != hex->Length() - 1 && drag.cpu.size() < 1000000)
    timed([&] { hex->AutoScrollTick(); });
  timed([&] { Mouse(viewport, QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton); });
  const double dragP99 = Percentile(drag.cpu, 0.99);
  const bool all = hex->SelectionFirst() == 0 && hex->SelectionLast() == hex->Length() - 1;
  std::printf("%-34s %9.3f ms p99 CPU over %zu events (wall %.3f), all selected: %s  (bound 16) %s\n",
              "drag selection", dragP99, drag.cpu.size(), Percentile(drag.wall, 0.99), all ? "yes" : "NO",
              dragP99 <= 16 && all ? "ok" : "BEYOND");
  ok &= dragP99 <= 16 && all;

  // 3. ShowFile while the device takes 2 s to answer.
  const auto second = FoundFile(freshSector, 100000);
  Clock::time_point lastArrival{};
  uint64_t arrived = 0;
  const auto connection = QObject::connect(hex, &qx::CHexEditBase::pieceArrived, [&](quint64, bool) {
    lastArrival = Clock::now();
    ++arrived;
  });
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(5);
  Clock::time_point previousBeat = Clock::now();
  double previousCpu = ThreadCpuMs();
  double longestGap = 0;
  double longestBurst = 0;  // the UI thread's CPU time between two beats
  Clock::time_point burstAt{};
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const double cpu = ThreadCpuMs();
    longestGap = std::max(longestGap, Ms(now - previousBeat));
    if (cpu - previousCpu > longestBurst) {
      longestBurst = cpu - previousCpu;
      burstAt = now;
    }
    previousBeat = now;
    previousCpu = cpu;
  });
  heartbeat.start();
  // Anchor: the same heartbeat over 2 s of an idle event loop (on a busy
  // machine the scheduler alone makes it late).
  previousBeat = Clock::now();
  for (const auto idleEnd = Clock::now() + std::chrono::seconds(2); Clock::now() < idleEnd;)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  const double idleGap = longestGap;
  longestGap = 0;
  longestBurst = 0;
  previousBeat = Clock::now();
  previousCpu = ThreadCpuMs();
  scene.slow->Arm(std::chrono::milliseconds(2000));
  const auto showStart = Clock::now();
  viewer->ShowFile(*second, scene.fs);
  const double showCall = Ms(Clock::now() - showStart);
  const uint64_t pieces = (hex->Length() + 4095) / 4096;
  while (arrived < pieces && Clock::now() - showStart < std::chrono::seconds(20))
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  QCoreApplication::processEvents();
  heartbeat.stop();
  QObject::disconnect(connection);
  const double blocked = std::max(longestGap - 5, showCall);
  const double appear = Ms(lastArrival - scene.slow->LastReadEnd());
  const double total = Ms(lastArrival - showStart);
  // The bound holds for the UI thread's work between two beats (its CPU
  // time, the same on a busy machine); the heartbeat's wall lateness and
  // that of the idle anchor are printed beside.
  const double stall = std::max(longestBurst, showCall);
  std::printf(
      "%-34s %9.3f ms longest UI-thread work between beats, %.0f ms after ShowFile (ShowFile itself %.3f ms);"
      " heartbeat late %.3f ms, idle anchor %.3f ms  (bound 16) %s\n",
      "ShowFile, a 2 s read", stall, Ms(burstAt - showStart), showCall, blocked, std::max(idleGap - 5, 0.0),
      stall <= 16 ? "ok" : "BEYOND");
  std::printf("%-34s %9.3f ms after the read's end (%.0f ms after ShowFile, %llu pieces)  (bound 50) %s\n",
              "bytes shown", appear, total, static_cast<unsigned long long>(arrived),
              appear <= 50 && arrived == pieces ? "ok" : "BEYOND");
  ok &= stall <= 16 && appear <= 50 && arrived == pieces;
  delete viewer;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // A screen larger than the largest viewer plus its margin of 200 x 100.
  QTemporaryDir folder;
  const QString screens = folder.filePath(QStringLiteral("screens.json"));
  {
    std::ofstream out(screens.toStdString());
    out << R"({"screens":[{"name":"bench","x":0,"y":0,"width":2560,"height":1440,)"
        << R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
  }
  const std::string platform = "offscreen:configfile=" + screens.toStdString();
  setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
  QApplication app(argc, argv);
  qx::InstallUiFonts();
  QSettings profile(folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat);

  // A 1 MiB image of seeded bytes; every found file lies in its own part,
  // so no read is served from an earlier one's cache.
  const std::string imagePath = folder.filePath(QStringLiteral("disk.img")).toStdString();
  {
    std::mt19937_64 random(51);
    std::vector<uint64_t> words(1 << 17);
    for (uint64_t& word : words) word = random();
    std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), 1 << 20);
  }
  std::unique_ptr<File> file;
  if (!qx::platform::PosixFileSystem().OpenReadOnly(imagePath, &file).ok()) return 1;
  auto slow = std::make_unique<SlowFile>(std::move(file));
  SlowFile* slowFile = slow.get();
  std::unique_ptr<File> device = std::move(slow);
  TSK_IMG_INFO* image = qx::OpenDeviceImage(device, 512);
  TSK_FS_INFO* raw = image ? qx::OpenRawFileSystemOverSectors(image, 0, 0) : nullptr;
  if (raw == nullptr) {
    std::fprintf(stderr, "hex_view_bench: cannot open the image\n");
    return 1;
  }
  auto fs = std::make_unique<qx::CAbstractFileSystem>(raw);
  const Scene scene{&profile, fs.get(), slowFile};
  const QSize screen = QGuiApplication::primaryScreen()->size();
  std::printf("hex_view_bench: screen %d x %d, offscreen\n", screen.width(), screen.height());

  bool ok = RunViewer(scene, QSize(1920, 1080), 512);  // second file at 256 KiB
  ok &= RunViewer(scene, QSize(700, 500), 1024);       // and at 512 KiB
  fs.reset();
  tsk_img_close(image);
  std::printf("\n%s\n", ok ? "all targets met" : "a target was missed");
  return ok ? 0 : 1;
}
