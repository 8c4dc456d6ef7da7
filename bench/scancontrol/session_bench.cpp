// Scan sessions: what ending and replacing a session costs the
// user-interface thread, against the way a result was dropped before
// sessions owned their worker, in the same run.
//
//   build/test/bench/scancontrol/session_bench [FILES] [ROUNDS] [IMAGE_MIB]
//
// FILES carved files (default 10^5) are made by a worker and handed to the
// user-interface thread in batches of 256, as the deep scan hands them
// (AppendAndPostFiles). Each figure is the median of ROUNDS (default 5):
//  - end: EndSession after the worker has returned (stop, join, the last
//    notices, the results view cleared, the result freed), against the flag
//    wait that ended a scan before (stop request, wait for `scanning` to
//    drop, results view cleared, result freed). Target: at most 1.2x.
//  - stop then load: the worker still runs and stops only when asked;
//    StopWorkersAndWait and then SetCurrentResult of a loaded result of as
//    many files, against the flag wait followed by the same swap of
//    results. Target: at most 1.2x.
//  - batches per second: the worker's batches through the frame's bridge
//    until the last is listed, bound to the session (dropped once it ends),
//    against the same batches from a thread of no session. Target: at least
//    0.95x.
//  - stop to joined: a new deep scan of a healthy FAT32 image of IMAGE_MIB
//    MiB (default 256; random bytes in its free space) is stopped once it
//    has shown progress; the time from the stop request until its worker is
//    joined. Target: at most 200 ms. Needs mkfs.vfat; skipped without it.
// The first three are also given in the user-interface thread's processor
// time (CLOCK_THREAD_CPUTIME_ID), which a loaded machine does not stretch:
// the wall time of a join includes the wait for the worker to be scheduled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "deepscan/carved_file.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/scan/worker_support.h"
#include "session/main_frame_state.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"

namespace {

using namespace qx;
using Clock = std::chrono::steady_clock;
using Batch = std::vector<std::unique_ptr<CAbstractFile>>;

constexpr size_t kBatchFiles = 256;

double Millis(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The calling thread's processor time in milliseconds: what the
// user-interface thread spends itself, without the time it waits for the
// worker to be scheduled (which a loaded machine stretches at random).
double ThreadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// `files` carved files in batches, named and placed as the deep scan names
// and places them.
std::vector<Batch> CarvedBatches(size_t files) {
  std::vector<Batch> batches;
  for (size_t n = 0; n < files; ++n) {
    if (n % kBatchFiles == 0) batches.emplace_back();
    char name[64];
    std::snprintf(name, sizeof name, "\\Pictures\\JPEG\\file%06zu.jpg", n);
    std::u16string path(name, name + std::char_traits<char>::length(name));
    batches.back().push_back(MakeFoundFile(path, 4096 + n % 65536, 0, MakeSingleExtentPlace(64 + n * 17, 17)));
  }
  return batches;
}

std::unique_ptr<CScannerRezult> ResultOf(std::vector<Batch> batches) {
  auto result = std::make_unique<CScannerRezult>();
  for (Batch& batch : batches) result->AppendFiles(std::move(batch));
  return result;
}

// A worker of a session: posts the batches, then (when `untilStopped`)
// waits for the stop request, then posts its last notice.
ScanWork PostingWork(std::vector<Batch>& batches, bool untilStopped) {
  return [&batches, untilStopped](ScanJob& job) {
    for (Batch& batch : batches) AppendAndPostFiles(job.frame, *job.result, std::move(batch));
    while (untilStopped && !job.StopRequested()) std::this_thread::yield();
    PostNotice(job.frame, [](MainFrameState&) {});
  };
}

// The same on a thread of no session, filling a result it was not handed
// by a session: `scanning` is its only sign of life, as before.
std::thread PostingThread(MainFrameState& frame, CScannerRezult& result, std::vector<Batch>& batches,
                          bool untilStopped) {
  result.scanning = 1;
  return std::thread([&frame, &result, &batches, untilStopped] {
    for (Batch& batch : batches) AppendAndPostFiles(frame, result, std::move(batch));
    while (untilStopped && !frame.stopRequested.load()) std::this_thread::yield();
    result.scanning = 0;
    PostNotice(frame, [](MainFrameState&) {});
  });
}

// The end of a scan before sessions: the stop request, the wait for the
// flag, the results view cleared, the result freed.
void EndByFlag(MainFrameState& frame, std::unique_ptr<CScannerRezult>& result) {
  frame.stopRequested = 1;
  frame.WaitProcessingEvents([&] { return result->scanning.load() == 0; });
  frame.ClearResultsView();
  result.reset();
  frame.stopRequested = 0;
}

struct Pair {
  std::vector<double> session, anchor;
  // The user-interface thread's processor time of the same spans.
  std::vector<double> sessionCpu, anchorCpu;
};

void EndAfterScan(HeadlessScan& scan, size_t files, Pair& times) {
  MainFrameState& frame = scan.Frame();
  {
    std::vector<Batch> batches = CarvedBatches(files);
    if (!StartScanSession(scan.Environment(), std::make_unique<CScannerRezult>(), PostingWork(batches, false)))
      std::abort();
    WaitForScan(frame);
    const auto start = Clock::now();
    const double cpu = ThreadCpuMillis();
    frame.EndSession();
    times.session.push_back(Millis(start));
    times.sessionCpu.push_back(ThreadCpuMillis() - cpu);
  }
  {
    std::vector<Batch> batches = CarvedBatches(files);
    auto result = std::make_unique<CScannerRezult>();
    std::thread worker = PostingThread(frame, *result, batches, false);
    frame.WaitProcessingEvents([&] { return result->scanning.load() == 0; });
    worker.join();
    frame.PumpPendingMessage();
    const auto start = Clock::now();
    const double cpu = ThreadCpuMillis();
    EndByFlag(frame, result);
    times.anchor.push_back(Millis(start));
    times.anchorCpu.push_back(ThreadCpuMillis() - cpu);
  }
}

void StopThenLoad(HeadlessScan& scan, size_t files, Pair& times) {
  MainFrameState& frame = scan.Frame();
  {
    std::vector<Batch> batches = CarvedBatches(files);
    std::unique_ptr<CScannerRezult> loaded = ResultOf(CarvedBatches(files));
    // The wait below counts this worker's files only: the end of the flag
    // wait in EndAfterScan leaves the count at `files`, and the wait then
    // returned before the worker had posted anything, so the timed stop
    // took in the posting and listing of every batch.
    frame.listedFileCount = 0;
    if (!StartScanSession(scan.Environment(), std::make_unique<CScannerRezult>(), PostingWork(batches, true)))
      std::abort();
    frame.WaitProcessingEvents([&] { return frame.listedFileCount >= files; });
    const auto start = Clock::now();
    const double cpu = ThreadCpuMillis();
    frame.StopWorkersAndWait();
    frame.SetCurrentResult(std::move(loaded));
    times.session.push_back(Millis(start));
    times.sessionCpu.push_back(ThreadCpuMillis() - cpu);
    frame.EndSession();
  }
  {
    std::vector<Batch> batches = CarvedBatches(files);
    std::unique_ptr<CScannerRezult> loaded = ResultOf(CarvedBatches(files));
    auto result = std::make_unique<CScannerRezult>();
    std::thread worker = PostingThread(frame, *result, batches, true);
    frame.WaitProcessingEvents([&] { return frame.listedFileCount >= files; });
    const auto start = Clock::now();
    const double cpu = ThreadCpuMillis();
    EndByFlag(frame, result);
    result = std::move(loaded);
    times.anchor.push_back(Millis(start));
    times.anchorCpu.push_back(ThreadCpuMillis() - cpu);
    worker.join();
    frame.PumpPendingMessage();
  }
  frame.listedFileCount = 0;
}

void BatchesPerSecond(HeadlessScan& scan, size_t files, Pair& rates) {
  MainFrameState& frame = scan.Frame();
  const double batchCount = static_cast<double>((files + kBatchFiles - 1) / kBatchFiles);
  {
    std::vector<Batch> batches = CarvedBatches(files);
    frame.listedFileCount = 0;
    const auto start = Clock::now();
    const double cpu = ThreadCpuMillis();
    if (!StartScanSession(scan.Environment(), std::make_unique<CScannerRezult>(), PostingWork(batches, false)))
      std::abort();
    frame.WaitProcessingEvents([&] { return frame.listedFileCount >= files; });
    rates.session.push_back(batchCount / (Millis(start) / 1000));
    rates.sessionCpu.push_back(batchCount / ((ThreadCpuMillis() - cpu) / 1000));
    WaitForScan(frame);
    frame.EndSession();
  }
  {
    std::vector<Batch> batches = CarvedBatches(files);
    auto result = std::make_unique<CScannerRezult>();
    frame.listedFileCount = 0;
    const auto start = Clock::now();
    const double cpu = ThreadCpuMillis();
    std::thread worker = PostingThread(frame, *result, batches, false);
    frame.WaitProcessingEvents([&] { return frame.listedFileCount >= files; });
    rates.anchor.push_back(batchCount / (Millis(start) / 1000));
    rates.anchorCpu.push_back(batchCount / ((ThreadCpuMillis() - cpu) / 1000));
    worker.join();
    frame.PumpPendingMessage();
    EndByFlag(frame, result);
  }
  frame.listedFileCount = 0;
}

// A FAT32 volume over random bytes: its free space is what a used disk's
// free space looks like to the carvers.
bool MakeHealthyImage(const std::string& path, uint64_t mib) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::mt19937_64 random(42);
  std::vector<uint64_t> chunk(1 << 17);
  for (uint64_t written = 0; written < mib << 20; written += chunk.size() * 8) {
    for (uint64_t& word : chunk) word = random();
    if (std::fwrite(chunk.data(), 8, chunk.size(), file) != chunk.size()) {
      std::fclose(file);
      return false;
    }
  }
  std::fclose(file);
  const std::string command = "mkfs.vfat -F 32 " + path + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::vector<double> StopToJoined(const std::string& image, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    HeadlessScan scan;
    ScanSourceChoice choice;
    choice.image = image;
    choice.preferVolumeAtStart = true;
    if (!scan.Open(choice).empty()) return {};
    scan.Environment().autoSave = [](MainFrameState&) {};
    scan.Environment().excludeListSetting = [] { return std::optional<std::u16string>(u""); };
    scan.Environment().log = std::fopen("/dev/null", "w");
    MainFrameState& frame = scan.Frame();
    if (!StartDeepScan(scan.Environment(), true)) return {};
    // Well into the scan: the progress has moved past the first chunks.
    frame.WaitProcessingEvents([&] { return frame.progressPos.load() > (16u << 20) || !ScanWorking(frame); });
    const bool stillScanning = ScanWorking(frame);
    const auto start = Clock::now();
    frame.StopWorkersAndWait();
    const double elapsed = Millis(start);
    frame.EndSession();
    std::fclose(scan.Environment().log);
    if (!stillScanning) {
      std::fprintf(stderr, "the scan ended before the stop: use a larger image\n");
      return {};
    }
    times.push_back(elapsed);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const uint64_t imageMib = argc > 3 ? std::max(64, std::atoi(argv[3])) : 256;

  Pair end, load, rate;
  {
    HeadlessScan scan;
    for (int round = 0; round < rounds; ++round) {
      EndAfterScan(scan, files, end);
      StopThenLoad(scan, files, load);
      BatchesPerSecond(scan, files, rate);
    }
  }
  std::printf("measure\tsession\tanchor\tratio\ttarget\n");
  auto row = [](const char* name, const std::vector<double>& session, const std::vector<double>& anchor,
                const char* target) {
    const double s = Median(session), a = Median(anchor);
    std::printf("%s\t%.2f\t%.2f\t%.3f\t%s\n", name, s, a, a > 0 ? s / a : 0.0, target);
  };
  row("end after scan (ms)", end.session, end.anchor, "<= 1.2");
  row("stop then load (ms)", load.session, load.anchor, "<= 1.2");
  row("batches per second", rate.session, rate.anchor, ">= 0.95");
  // The same spans in the user-interface thread's processor time.
  row("end after scan (ui cpu ms)", end.sessionCpu, end.anchorCpu, "<= 1.2");
  row("stop then load (ui cpu ms)", load.sessionCpu, load.anchorCpu, "<= 1.2");
  row("batches per ui cpu second", rate.sessionCpu, rate.anchorCpu, ">= 0.95");

  const std::string image = "/tmp/qx-session-bench-" + std::to_string(getpid()) + ".img";
  if (!MakeHealthyImage(image, imageMib)) {
    std::printf("stop to joined (ms)\tskipped: no FAT32 image (mkfs.vfat)\n");
  } else {
    const std::vector<double> times = StopToJoined(image, rounds);
    if (times.empty())
      std::printf("stop to joined (ms)\tskipped: the scan could not be stopped mid-way\n");
    else
      std::printf("stop to joined (ms)\t%.2f\t(max %.2f)\t\t<= 200\n", Median(times),
                  *std::max_element(times.begin(), times.end()));
  }
  std::remove(image.c_str());
  return 0;
}
