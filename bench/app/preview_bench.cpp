// preview_bench: the preview from request to repaint callback (offscreen, the
// 350 ms quiet spell set to 0, the helper warm, medians of 10), each against
// anchors of the same run taken in turn with it, over found files of a FAT32 image read through the
// engine (ReadFileData) into a box of 1920 x 1080:
// - a 24-megapixel JPEG (6000 x 4000, ImageMagick, made once and cached):
//   against its bytes through ReadFileData plus an in-process QImageReader
//   decode at the same box (ratio at most 1.5), and against an in-process
//   decode at full size (ratio at most 0.3); on screen within 1 s of the
//   selection with the 350 ms added;
// - a 24-megapixel DNG with a full-size embedded JPEG: against in-process
//   LibRaw unpack_thumb plus the scaled decode (ratio at most 1.5); on screen
//   within 1.5 s with the 350 ms;
// - the same DNG without a preview: an answer within the helper's 5 s, its
//   ratio against LibRaw's in-process half-size decode reported;
// - the UI thread while the popup previews the JPEG ten times and repaints:
//   no event longer than 16 ms (a resized popup's repaint, which scales the
//   whole picture itself, reported beside);
// - the helper's cold start (start plus a first small picture) reported.
// Exit 1 when a target is missed. The samples are cached in
// $XDG_CACHE_HOME/quarnex-bench (else ~/.cache/quarnex-bench).
//
// On a shared machine wall time mostly measures the others' load, so each
// line gives CPU time too: the preview's is this process's (the worker's
// reads and copies) plus the helper's own (from /proc), the anchors' this
// process's; the ratios are taken on CPU time, the wall times shown beside.
// The UI thread's events are timed on its own CPU clock and on the wall.
#include <fcntl.h>
#include <libraw/libraw.h>
#include <tsk/libtsk.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/preview/found_file_reads.h"
#include "app/preview/preview_block.h"
#include "app/preview/preview_helper.h"
#include "app/preview/preview_worker.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/walk_batch.h"
#include "storage/image/device_image.h"
#include "tests/app/dng_sample.h"

namespace {

using Clock = std::chrono::steady_clock;
const QSize kBox(1920, 1080);
constexpr int kRounds = 10;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A process's time on a processor so far, in milliseconds: the scheduler's
// own count for each of its threads, in nanoseconds (the user and system
// times of /proc/PID/stat come in 10 ms ticks, too coarse for one preview).
double ChildCpuMs(pid_t pid) {
  if (pid <= 0) return 0;
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    unsigned long long onCpuNs = 0;
    if (stat >> onCpuNs) total += static_cast<double>(onCpuNs) / 1e6;
  }
  return total;
}

struct Timing {
  double wall = 0, cpu = 0;
};

Timing MedianOf(std::vector<Timing> runs) {
  std::vector<double> walls, cpus;
  for (const Timing& run : runs) {
    walls.push_back(run.wall);
    cpus.push_back(run.cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// In-process work once: wall and process CPU.
Timing TimeOnce(const std::function<void()>& work) {
  const auto start = Clock::now();
  const double cpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
  work();
  return {Ms(Clock::now() - start), CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

// In-process work: wall and process CPU, median of `rounds` after a warm-up.
Timing Anchor(int rounds, const std::function<void()>& work) {
  work();
  std::vector<Timing> runs;
  for (int i = 0; i < rounds; ++i) runs.push_back(TimeOnce(work));
  return MedianOf(runs);
}

// Each measurement once per round, in turn, after a warm-up of each: on a
// shared machine the load changes from one second to the next, and measures
// taken one after another in blocks of ten saw the full-size anchor alone
// vary twofold between runs; taken in turn, all see the same moments.
// Medians of each, in the order given.
std::vector<Timing> Alternated(int rounds, const std::vector<std::function<Timing()>>& measures) {
  for (const auto& measure : measures) measure();
  std::vector<std::vector<Timing>> runs(measures.size());
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < measures.size(); ++i) runs[i].push_back(measures[i]());
  std::vector<Timing> medians;
  for (auto& measured : runs) medians.push_back(MedianOf(std::move(measured)));
  return medians;
}

bool Ratio(const char* what, Timing measured, Timing anchor, double bound) {
  const double ratio = measured.cpu / anchor.cpu;
  const bool ok = ratio <= bound;
  std::printf("%-36s cpu %8.1f ms  anchor cpu %8.1f ms  ratio %5.2f (bound %.1f) %s   [wall %8.1f / %8.1f ms]\n",
              what, measured.cpu, anchor.cpu, ratio, bound, ok ? "ok" : "BEYOND", measured.wall, anchor.wall);
  return ok;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "preview_bench: failed: %s\n", command.c_str());
  return false;
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string folder = cache && *cache ? cache : std::string(home ? home : "/tmp") + "/.cache";
  folder += "/quarnex-bench";
  std::filesystem::create_directories(folder);
  return folder;
}

// The samples, made once: the photo, the two DNGs and a FAT32 image holding
// all three.
bool MakeSamples(const std::string& folder) {
  const std::string photo = folder + "/photo24.jpg", image = folder + "/preview-fat32.img";
  if (std::filesystem::exists(image)) return true;
  // A photo's entropy: a fractal landscape with grain, at 24 megapixels.
  if (!Run("convert -size 1500x1000 plasma:fractal -resize 6000x4000! -attenuate 0.4 +noise Gaussian -quality 90 '" +
           photo + "'"))
    return false;
  const std::string jpeg = ReadAll(photo);
  qx::test::DngSample sample;
  sample.width = 6000;
  sample.height = 4000;
  sample.previewJpeg = jpeg;
  sample.previewWidth = 6000;
  sample.previewHeight = 4000;
  std::ofstream(folder + "/preview.dng", std::ios::binary) << qx::test::MakeDng(sample);
  sample.previewJpeg.clear();
  std::ofstream(folder + "/raw.dng", std::ios::binary) << qx::test::MakeDng(sample);
  const std::string partial = image + ".part";
  return Run("rm -f '" + partial + "' && mkfs.vfat -F 32 -C '" + partial + "' 262144 >/dev/null") &&
         Run("mcopy -i '" + partial + "' '" + photo + "' '" + folder + "/preview.dng' '" + folder +
             "/raw.dng' ::/") &&
         Run("mv '" + partial + "' '" + image + "'");
}

// A user's event loop, timed event by event.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing || depth_ > 0) return QApplication::notify(receiver, event);
    const auto start = Clock::now();
    const double cpu = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    longest = std::max(longest, Clock::now() - start);
    const double spent = CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu;
    if (spent > longestCpu) {
      longestCpu = spent;
      longestWhat = std::string(receiver->metaObject()->className()) + " event " + std::to_string(int(event->type()));
    }
    return handled;
  }
  bool timing = false;
  Clock::duration longest{};
  double longestCpu = 0;
  std::string longestWhat;

 private:
  int depth_ = 0;
};

// Request to repaint callback through the loop and the real helper.
class Previewer {
 public:
  Previewer(qx::CAbstractFileSystem* fs, qx::preview::PreviewHelper& helper)
      : loop_(qx::preview::FoundFileReadCallbacks([fs] { return qx::preview::FoundFileSource{fs, {}}; }),
              [&helper](qx::preview::PreviewSource& source, const std::string& extension, QSize box,
                        const std::atomic<bool>* stop) { return helper.Decode(source, extension, box, stop); },
              [this] {
                std::lock_guard lock(mutex_);
                painted_ = true;
                changed_.notify_all();
              },
              kBox) {
    loop_.SetDecodeDelay(std::chrono::milliseconds(0));
    loop_.StartLoop();
  }
  // Milliseconds from the request to the repaint callback of its picture.
  double Once(qx::CAbstractFile* file, QSize* size) {
    {
      std::lock_guard lock(mutex_);
      painted_ = false;
    }
    const auto start = Clock::now();
    loop_.requestPreview__pv_popup(file);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      const auto current = loop_.Current();
      return painted_ && current;  // the request retired the one shown before
    });
    Timing took{Ms(Clock::now() - start), 0};
    if (size) *size = loop_.Current()->picture.size();
    return took.wall;
  }
  // Wall and CPU (this process and the helper) of one preview.
  Timing Measured(qx::CAbstractFile* file, QSize* size, pid_t helper) {
    const double cpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID) + ChildCpuMs(helper);
    const double wall = Once(file, size);
    return {wall, CpuMs(CLOCK_PROCESS_CPUTIME_ID) + ChildCpuMs(helper) - cpu};
  }
  // Bytes the last preview read through ReadFileData.
  std::uint64_t LastBytesRead() const {
    const auto current = loop_.Current();
    return current ? current->bytesRead : 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool painted_ = false;
  qx::preview::PreviewLoop loop_;
};

QImage DecodeInProcess(const std::string& bytes, QSize box) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setAllocationLimit(1024);
  if (box.isValid()) reader.setScaledSize(reader.size().scaled(box, Qt::KeepAspectRatio));
  return reader.read();
}

std::string ReadThrough(qx::CAbstractFileSystem& fs, qx::CAbstractFile& file) {
  std::string bytes(file.size, '\0');
  for (std::uint64_t at = 0; at < file.size;) {
    const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(1u << 20, file.size - at));
    const std::int32_t got = fs.ReadFileData(file, at, bytes.data() + at, piece);
    if (got <= 0) break;
    at += static_cast<std::uint64_t>(got);
  }
  return bytes;
}

// LibRaw's stream over a found file, reading exactly what LibRaw asks
// through ReadFileData (a small window serves its byte-by-byte reads): the
// in-process anchor reads what an in-process decoder would.
class FoundFileStream : public LibRaw_abstract_datastream {
 public:
  FoundFileStream(qx::CAbstractFileSystem& fs, qx::CAbstractFile& file) : fs_(fs), file_(file) {}
  int valid() override { return 1; }
  int read(void* ptr, size_t sz, size_t nmemb) override {
    if (sz == 0 || position_ >= static_cast<INT64>(file_.size)) return 0;
    const std::uint64_t want = std::min<std::uint64_t>(std::uint64_t{sz} * nmemb, file_.size - position_);
    std::uint64_t done = 0;
    while (done < want) {
      const std::int32_t got = fs_.ReadFileData(file_, position_ + done, static_cast<char*>(ptr) + done,
                                                static_cast<std::uint32_t>(std::min<std::uint64_t>(want - done, 1u << 30)));
      if (got <= 0) break;
      done += static_cast<std::uint64_t>(got);
    }
    position_ += static_cast<INT64>(done);
    return static_cast<int>(done / sz);
  }
  int seek(INT64 offset, int whence) override {
    const INT64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : static_cast<INT64>(file_.size);
    position_ = std::max<INT64>(0, base + offset);
    return 0;
  }
  INT64 tell() override { return position_; }
  INT64 size() override { return static_cast<INT64>(file_.size); }
  int get_char() override {
    if (position_ < windowStart_ || position_ >= windowStart_ + static_cast<INT64>(window_.size())) {
      window_.assign(4096, '\0');
      windowStart_ = position_;
      const std::int32_t got = fs_.ReadFileData(file_, position_, window_.data(), 4096);
      window_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      if (window_.empty()) return -1;
    }
    return static_cast<unsigned char>(window_[static_cast<std::size_t>(position_++ - windowStart_)]);
  }
  char* gets(char* s, int sz) override {
    int i = 0;
    for (; i + 1 < sz; ++i) {
      const int c = get_char();
      if (c < 0) break;
      s[i] = static_cast<char>(c);
      if (c == '\n') {
        ++i;
        break;
      }
    }
    if (sz > 0) s[i] = '\0';
    return i > 0 ? s : nullptr;
  }
  int scanf_one(const char*, void*) override { return 0; }
  int eof() override { return position_ >= static_cast<INT64>(file_.size); }
  void* make_jas_stream() override { return nullptr; }

 private:
  qx::CAbstractFileSystem& fs_;
  qx::CAbstractFile& file_;
  INT64 position_ = 0;
  std::string window_;
  INT64 windowStart_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TimedApplication app(argc, argv);
  const std::string folder = CacheFolder();
  if (!MakeSamples(folder)) return 2;
  TSK_IMG_INFO* image = qx::OpenDeviceImage(open((folder + "/preview-fat32.img").c_str(), O_RDONLY | O_CLOEXEC), 0);
  TSK_FS_INFO* fsInfo = image ? tsk_fs_open_img(image, 0, TSK_FS_TYPE_DETECT) : nullptr;
  if (!fsInfo) {
    std::fprintf(stderr, "preview_bench: cannot open the FAT32 image\n");
    return 2;
  }
  qx::CAbstractFileSystem fs(fsInfo);
  fs.unmounted = 1;  // the live files too
  std::unique_ptr<qx::WalkBatch> batch = fs.QuickScan({});
  if (!batch) {
    std::fprintf(stderr, "preview_bench: the quick scan failed\n");
    return 2;
  }
  qx::CAbstractFile *photo = nullptr, *withPreview = nullptr, *rawOnly = nullptr;
  for (auto& file : batch->files) {
    const std::u16string& path = file->GetPath();
    if (path.ends_with(u"PHOTO24.JPG") || path.ends_with(u"photo24.jpg")) photo = file.get();
    if (path.ends_with(u"PREVIEW.DNG") || path.ends_with(u"preview.dng")) withPreview = file.get();
    if (path.ends_with(u"RAW.DNG") || path.ends_with(u"raw.dng")) rawOnly = file.get();
  }
  if (!photo || !withPreview || !rawOnly) {
    std::fprintf(stderr, "preview_bench: the quick scan did not find the samples\n");
    return 2;
  }
  std::printf("preview_bench: box %d x %d, medians of %d after a warm-up; helper %s\n", kBox.width(), kBox.height(),
              kRounds, QX_BENCH_PREVIEW_DECODER);
  bool ok = true;

  // The helper's cold start: a process started and its first small picture.
  {
    QImage tiny(64, 48, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    tiny.save(&out, "PNG");
    std::vector<double> cold, warm;
    for (int i = 0; i < 5; ++i) {
      qx::preview::PreviewHelper helper(QX_BENCH_PREVIEW_DECODER);
      auto start = Clock::now();
      helper.Decode(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), "png", kBox);
      cold.push_back(Ms(Clock::now() - start));
      start = Clock::now();
      helper.Decode(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), "png", kBox);
      warm.push_back(Ms(Clock::now() - start));
    }
    std::sort(cold.begin(), cold.end());
    std::sort(warm.begin(), warm.end());
    std::printf("%-36s wall %8.1f ms  (a warm helper's same picture %.1f ms)\n", "helper cold start + 64x48 PNG",
                cold[2], warm[2]);
  }

  qx::preview::PreviewHelper helper(QX_BENCH_PREVIEW_DECODER);
  helper.Start();
  Previewer previewer(&fs, helper);

  // The JPEG.
  {
    QSize shown;
    const std::string bytes = ReadThrough(fs, *photo);
    const std::vector<Timing> timed = Alternated(
        kRounds, {[&] { return previewer.Measured(photo, &shown, helper.Pid()); },
                  [&] { return TimeOnce([&] { DecodeInProcess(ReadThrough(fs, *photo), kBox); }); },
                  [&] { return TimeOnce([&] { DecodeInProcess(bytes, QSize()); }); }});
    const Timing preview = timed[0], scaledAnchor = timed[1], fullAnchor = timed[2];
    std::printf("24 MP JPEG (%zu bytes) shown as %d x %d\n", bytes.size(), shown.width(), shown.height());
    ok &= Ratio("JPEG preview vs read+scaled decode", preview, scaledAnchor, 1.5);
    ok &= Ratio("JPEG preview vs full-size decode", preview, fullAnchor, 0.3);
    const double onScreen = preview.wall + 350;
    std::printf("%-36s wall %8.1f ms  (target 1000 ms) %s\n", "JPEG on screen after selection", onScreen,
                onScreen <= 1000 ? "ok" : "BEYOND");
    ok &= onScreen <= 1000;
  }

  // The DNG with its full-size preview.
  {
    QSize shown;
    const std::string bytes = ReadThrough(fs, *withPreview);
    const Timing read = Anchor(3, [&] { ReadThrough(fs, *withPreview); });
    const std::vector<Timing> timed = Alternated(
        kRounds,
        {[&] { return previewer.Measured(withPreview, &shown, helper.Pid()); },
         // In process, LibRaw reading the found file as it asks (its headers
         // and the preview), then the preview decoded at the box.
         [&] {
           return TimeOnce([&] {
             FoundFileStream stream(fs, *withPreview);
             auto raw = std::make_unique<LibRaw>();
             if (raw->open_datastream(&stream) != LIBRAW_SUCCESS) return;
             if (raw->unpack_thumb() != LIBRAW_SUCCESS) return;
             const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
             DecodeInProcess(std::string(thumb.thumb, thumb.tlength), kBox);
           });
         },
         // The same from bytes already in memory (the anchor of earlier runs).
         [&] {
           return TimeOnce([&] {
             auto raw = std::make_unique<LibRaw>();
             if (raw->open_buffer(const_cast<char*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS) return;
             if (raw->unpack_thumb() != LIBRAW_SUCCESS) return;
             const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
             DecodeInProcess(std::string(thumb.thumb, thumb.tlength), kBox);
           });
         }});
    const Timing preview = timed[0], anchor = timed[1], inMemory = timed[2];
    std::printf("24 MP DNG with a preview (%zu bytes; their read alone: cpu %.1f ms, wall %.1f ms) shown as %d x %d;"
                " the preview read %llu bytes of it\n",
                bytes.size(), read.cpu, read.wall, shown.width(), shown.height(),
                static_cast<unsigned long long>(previewer.LastBytesRead()));
    ok &= Ratio("DNG preview vs unpack_thumb+decode", preview, anchor, 1.5);
    Ratio("DNG preview vs the same from memory", preview, inMemory, 1e9);
    const double onScreen = preview.wall + 350;
    std::printf("%-36s wall %8.1f ms  (target 1500 ms) %s\n", "DNG on screen after selection", onScreen,
                onScreen <= 1500 ? "ok" : "BEYOND");
    ok &= onScreen <= 1500;
  }

  // The DNG without one: the half-size decode.
  {
    QSize shown;
    std::vector<Timing> runs;
    bool answered = true;
    for (int i = 0; i < 3; ++i) {
      runs.push_back(previewer.Measured(rawOnly, &shown, helper.Pid()));
      answered &= !shown.isEmpty();
    }
    const Timing preview = MedianOf(runs);
    const std::string bytes = ReadThrough(fs, *rawOnly);
    const Timing anchor = Anchor(3, [&] {
      auto raw = std::make_unique<LibRaw>();
      raw->imgdata.params.half_size = 1;
      raw->imgdata.params.use_camera_wb = 1;
      if (raw->open_buffer(const_cast<char*>(bytes.data()), bytes.size()) == LIBRAW_SUCCESS && raw->unpack() == 0 &&
          raw->dcraw_process() == 0) {
        if (libraw_processed_image_t* developed = raw->dcraw_make_mem_image()) LibRaw::dcraw_clear_mem(developed);
      }
    });
    std::printf("24 MP DNG without a preview shown as %d x %d (medians of 3)\n", shown.width(), shown.height());
    Ratio("raw DNG vs in-process half-size", preview, anchor, 1e9);
    std::printf("%-36s wall %8.1f ms  (limit 5000 ms) %s\n", "raw DNG answer", preview.wall,
                preview.wall < 5000 && answered ? "ok" : "BEYOND");
    ok &= preview.wall < 5000 && answered;
  }

  // The UI thread while the popup shows the JPEG ten times.
  {
    QWidget owner;
    qx::preview::PreviewPopupOptions options;
    options.decodeDelay = std::chrono::milliseconds(0);
    options.helperProgram = QX_BENCH_PREVIEW_DECODER;
    auto block = qx::preview::InitPreviewPopup(&owner, qx::preview::FoundFileReadCallbacks([&fs] { return qx::preview::FoundFileSource{&fs, {}}; }),
                                               options);
    block->StartLoop();
    QApplication::processEvents();
    app.timing = true;
    for (int i = 0; i < kRounds; ++i) {
      block->Request(photo);
      QElapsedTimer waited;
      waited.start();
      // The request retires the shown job; the new one arrives decoded.
      while (waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto current = block->Loop().Current();
        if (current && current->decoded) break;  // the request retired the one shown before
      }
      // Its repaint.
      for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    }
    app.timing = false;
    // A resize: the popup scales the whole picture itself (reported).
    const double before = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    block->Popup()->resize(block->Popup()->size() + QSize(7, 0));
    block->Popup()->repaint();
    std::printf("%-36s cpu %8.1f ms\n", "a resized popup's repaint", CpuMs(CLOCK_THREAD_CPUTIME_ID) - before);
    std::printf("%-36s cpu %8.1f ms  (target 16 ms) %s   [wall %8.1f ms] (%s)\n", "UI thread's longest event",
                app.longestCpu, app.longestCpu <= 16 ? "ok" : "BEYOND", Ms(app.longest), app.longestWhat.c_str());
    ok &= app.longestCpu <= 16;
  }
  return ok ? 0 : 1;
}
