// The deep-scan worker's bookkeeping against AreaScan driven directly.
//
//   build/bench/scancontrol/deep_worker_bench IMAGE [ROUNDS]
//
// Scans IMAGE (the free space of the file system at its start, else the
// whole image) in alternating rounds: the anchor runs AreaScan with the same
// scanner, collectors and free-space map and appends the files to a result
// (what `qxscan deep` did before the worker); the worker is DeepScanThread
// in a headless session (resume fields before every chunk, progress and
// batches posted to a pumped bridge, the collectors' lists at the end).
// Prints the median seconds of each and the worker's time as a ratio of the
// anchor's (target: at most 1.03). Run it on an image in the page cache
// (cat IMAGE > /dev/null first), for example bench/deepscan's image.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/deep_exfat.h"
#include "deepscan/deep_fat32.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/tsk_volume_reader.h"
#include "scancontrol/scan/headless_scan.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"

namespace {

using namespace qx;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// AreaScan over the partition's free space, as the driver ran it directly.
size_t RunAnchor(CPart& partition) {
  TSK_FS_INFO* fsInfo = partition.fileSystem.FsInfo();
  TskVolumeReader volume(fsInfo);
  const std::vector<std::u16string> exclusions;
  CDeepScanner scanner(&volume, &exclusions);
  scanner.groupFolders = true;
  CDeepExfat* exfat = AppendDeepExfat(scanner, ExfatScanVolumeOf(fsInfo));
  CDeepFat32& fat32 = AppendFat32Collector(scanner, fsInfo);
  std::unique_ptr<CAbstractFilePlace> area = partition.fileSystem.BuildFreeSpaceMap({});
  std::vector<AreaRun> runs;
  if (area)
    for (const FileExtent& extent : area->extents) runs.push_back({extent.start, extent.length});
  CScannerRezult result;
  AreaScan scan(scanner, volume);
  scan.Run(runs, AreaPosition{}, [&](std::vector<std::unique_ptr<CAbstractFile>>& found) {
    for (auto& file : found) result.AppendFile(std::move(file));
  });
  for (auto& file : exfat->BuildFileList()) result.AppendFile(std::move(file));
  for (auto& file : fat32.BuildFileList()) result.AppendFile(std::move(file));
  return result.FileCount();
}

// The worker's scan alone is timed into `seconds` (attaching the image is
// the same for both and left out).
size_t RunWorker(const std::string& image, double& seconds) {
  HeadlessScan scan;
  ScanSourceChoice choice;
  choice.image = image;
  choice.preferVolumeAtStart = true;
  if (!scan.Open(choice).empty()) return 0;
  scan.Environment().autoSave = [](MainFrameState&) {};
  scan.Environment().excludeListSetting = [] { return std::optional<std::u16string>(u""); };
  scan.Environment().log = std::fopen("/dev/null", "w");
  const auto start = Clock::now();
  scan.RunDeepScan(true);
  seconds = Seconds(start);
  const size_t files = scan.Result() ? scan.Result()->FileCount() : 0;
  std::fclose(scan.Environment().log);
  return files;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string image = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  HeadlessScan anchorSession;
  ScanSourceChoice choice;
  choice.image = image;
  choice.preferVolumeAtStart = true;
  const std::string problem = anchorSession.Open(choice);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  std::vector<double> anchor, worker;
  size_t anchorFiles = 0, workerFiles = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    anchorFiles = RunAnchor(*anchorSession.Partition());
    anchor.push_back(Seconds(start));
    double seconds = 0;
    workerFiles = RunWorker(image, seconds);
    worker.push_back(seconds);
  }
  const double a = Median(anchor), w = Median(worker);
  std::printf("run\tmedian_s\tfiles\n");
  std::printf("AreaScan directly (anchor)\t%.3f\t%zu\n", a, anchorFiles);
  std::printf("DeepScanThread\t%.3f\t%zu\n", w, workerFiles);
  std::printf("worker / anchor\t%.3f\n", a > 0 ? w / a : 0.0);
  return 0;
}
