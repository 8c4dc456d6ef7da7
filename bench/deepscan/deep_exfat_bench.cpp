// The exFAT rebuild's cost in the deep scan: the engine over a whole image
// (as raw 512-byte sectors) with every carver, finder and the FAT32 rebuild,
// once with CDeepExfat appended and once without, in alternating rounds.
// Prints the median MB/s of each and their ratio, and the files the rebuild
// listed.
//
// Usage: deep_exfat_bench IMAGE [ROUNDS]   (5 rounds by default)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/deep_exfat.h"
#include "deepscan/deep_fat32.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/tsk_volume_reader.h"
#include "platform/block_devices.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"

namespace {

using namespace qx;

struct Round {
  double seconds = 0;
  size_t rebuilt = 0;
};

Round Scan(TskVolumeReader& volume, TSK_FS_INFO* fs, bool withExfat) {
  const auto started = std::chrono::steady_clock::now();
  CDeepScanner scanner(&volume, nullptr);
  scanner.groupFolders = true;
  CDeepExfat* exfat = withExfat ? AppendDeepExfat(scanner, ExfatScanVolumeOf(fs)) : nullptr;
  CDeepFat32& fat32 = AppendFat32Collector(scanner, fs);
  AreaScan scan(scanner, volume);
  scan.Run({{0, volume.BlockCount()}}, {}, [](std::vector<std::unique_ptr<CAbstractFile>>&) {});
  Round round;
  if (exfat != nullptr) round.rebuilt = exfat->BuildFileList().size();
  fat32.BuildFileList();
  round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return round;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: deep_exfat_bench IMAGE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int fd = platform::OpenDeviceReadOnly(argv[1]);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  TSK_IMG_INFO* image = OpenDeviceImage(fd, 0);
  TSK_FS_INFO* raw = image != nullptr ? OpenRawFileSystemOverSectors(image, 0, 0) : nullptr;
  if (raw == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  CAbstractFileSystem fileSystem(raw);
  TskVolumeReader volume(fileSystem.FsInfo());
  // The rebuild logs every layout step; the engine's own speed is measured.
  setConsoleThreshold__log(consoleSink__log(), LogLevel::Error);
  std::vector<double> with, without;
  size_t rebuilt = 0;
  for (int r = 0; r < rounds; ++r) {
    const Round on = Scan(volume, raw, true);
    with.push_back(on.seconds);
    rebuilt = on.rebuilt;
    without.push_back(Scan(volume, raw, false).seconds);
  }
  const double bytes = static_cast<double>(volume.BlockCount()) * volume.BlockSize();
  const double withMbps = bytes / Median(with) / 1e6;
  const double withoutMbps = bytes / Median(without) / 1e6;
  std::printf("with CDeepExfat    %8.1f MB/s (%zu files rebuilt)\n", withMbps, rebuilt);
  std::printf("without CDeepExfat %8.1f MB/s\n", withoutMbps);
  std::printf("cost of the rebuild: %.1f%% of MB/s (target: at most 10%% on random fill)\n",
              100.0 * (1.0 - withMbps / withoutMbps));
  return 0;
}
