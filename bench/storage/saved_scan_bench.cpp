// Saves and loads a scan of N found files (default 10^6) and prints the time
// of each, the file size per found file and the peak memory per found file.
// The scan is built and saved in a child process, so that the load's peak
// memory is its own. The time to build the same files in memory is printed
// too: loading cannot be faster than allocating what it loads.
//
//   build/bench/storage/saved_scan_bench [N] [FOLDER]
//   build/bench/storage/saved_scan_bench --load FILE   (load only, for profiling;
//   QX_BENCH_KEEP=1 keeps the file the first form writes)
//
// Targets: save and load each under 3 s, under 150 bytes per found file of
// ordinary path length, peak memory under 1 KiB per found file.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/storage/bench_found_files.h"
#include "platform/text/text_codec.h"
#include "storage/model/saved_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int LoadOnly(const std::string& path) {
  auto start = Clock::now();
  qx::SavedScanLoad load = qx::LoadSavedScan(path);
  if (!load.result) {
    std::fprintf(stderr, "load failed: %s\n", load.error.c_str());
    return 1;
  }
  std::printf("load_seconds\t%.3f\nfiles\t%zu\n", Seconds(start), load.result->FileCount());
  return 0;
}

int main(int argc, char** argv) {
  // "--load FILE" loads an existing saved scan only (for profiling the loader).
  if (argc == 3 && std::string(argv[1]) == "--load") return LoadOnly(argv[2]);
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  const std::string path = folder + "/saved_scan_bench_" + std::to_string(getpid()) + ".qxwscan";

  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    // Build and save in its own process.
    const long before = PeakKiB();
    const auto buildStart = Clock::now();
    qx::CScannerRezult result;
    result.kind = qx::ScanKindAllMethods;
    result.diskKey = u"WD-WCC4N1234567-2000398934016";
    qx::FileArray files;
    files.reserve(count);
    for (uint64_t i = 0; i < count; ++i) files.push_back(qx::bench::MakeBenchFoundFile(i));
    result.AppendFiles(std::move(files));
    const long built = PeakKiB();
    const double buildSeconds = Seconds(buildStart);
    auto start = Clock::now();
    std::string error;
    if (!qx::SaveObjectToFile(result, path, &error)) {
      std::fprintf(stderr, "save failed: %s\n", error.c_str());
      _exit(1);
    }
    const double saveSeconds = Seconds(start);
    struct stat st;
    stat(path.c_str(), &st);
    std::printf("files\t%" PRIu64 "\n", count);
    std::printf("build_in_memory_seconds\t%.3f\n", buildSeconds);
    std::printf("save_seconds\t%.3f\n", saveSeconds);
    std::printf("file_bytes\t%lld\n", static_cast<long long>(st.st_size));
    std::printf("bytes_per_file\t%.1f\n", static_cast<double>(st.st_size) / static_cast<double>(count));
    std::printf("model_kib_per_1000_files\t%.1f\n",
                static_cast<double>(built - before) * 1000.0 / static_cast<double>(count));
    std::printf("save_extra_peak_kib\t%ld\n", PeakKiB() - built);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  const long before = PeakKiB();
  auto start = Clock::now();
  qx::SavedScanLoad load = qx::LoadSavedScan(path);
  const double loadSeconds = Seconds(start);
  if (!std::getenv("QX_BENCH_KEEP")) unlink(path.c_str());
  if (!load.result) {
    std::fprintf(stderr, "load failed: %s\n", load.error.c_str());
    return 1;
  }
  const long peak = PeakKiB();
  std::printf("load_seconds\t%.3f\n", loadSeconds);
  std::printf("load_peak_bytes_per_file\t%.1f\n",
              static_cast<double>(peak - before) * 1024.0 / static_cast<double>(load.result->FileCount()));
  return 0;
}
