// qxscan deep: runs the deep-scan engine over an image (the free space of its
// file system, or the whole image when it has none) in 64 KiB chunks and
// writes every carved file below the output folder at its results path.
// Carves do not continue across the allocated runs between free ones: a
// place of one extent would cover the allocated blocks in between.
//
// After the last chunk the FAT32 catalog rebuild adds the files it found in
// directory sectors; they are written through the recovery copy (their
// extents are image sectors) with numbered names where a path repeats.
//
// Rows: path, size, first block, blocks (the block size is on stderr; the
// rebuilt files count in image sectors). Everything else (progress, timing,
// the finders' and the rebuild's log) goes to stderr.
#include <tsk/libtsk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/deep_fat32.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"
#include "deepscan/tsk_volume_reader.h"
#include "platform/block_devices.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recovery_destination.h"
#include "storage/disks/partition_discovery.h"
#include "storage/disks/tsk_handles.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "tools/qxscan/command.h"

namespace qxscan {
namespace {

using namespace qx;

struct DeepOptions {
  std::string image;
  std::optional<uint64_t> offset;
  std::optional<int> part;
  std::string out;
  std::vector<std::u16string> exclusions;
};

std::vector<std::u16string> SplitList(const std::string& text) {
  std::vector<std::u16string> items;
  std::string item;
  for (char c : text + ";") {
    if (c == ';' || c == ',') {
      if (!item.empty()) items.push_back(Utf8ToUtf16(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  return items;
}

void PrintRow(const CAbstractFile& file) {
  const FileExtent extent =
      file.place && !file.place->extents.empty() ? file.place->extents[0] : FileExtent{};
  std::printf("%s\t%llu\t%llu\t%llu\n", Utf16ToUtf8(file.GetPath()).c_str(),
              static_cast<unsigned long long>(file.size), static_cast<unsigned long long>(extent.start),
              static_cast<unsigned long long>(extent.length));
}

// Copies one found file below the destination and prints its row; false
// when it could not be written.
bool WriteFoundFile(RecoveryDestination& destination, CAbstractFile& file) {
  const bool copied = destination.Recover(file, nullptr);
  if (!file.errorText.empty())
    std::fprintf(stderr, "qxscan deep: %s: %s\n", Utf16ToUtf8(file.GetPath()).c_str(),
                 Utf16ToUtf8(file.errorText).c_str());
  PrintRow(file);
  return copied;
}

int RunDeep(const std::vector<std::string>& args) {
  DeepOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (arg == "--offset" || arg == "--part" || arg == "--out" || arg == "--exclude" || arg == "--disk") {
      const std::string* v = value();
      if (v == nullptr) return Fail(arg + " needs a value");
      try {
        if (arg == "--offset") options.offset = std::stoull(*v);
        if (arg == "--part") options.part = std::stoi(*v);
      } catch (const std::exception&) {
        return Fail("bad number for " + arg + ": " + *v);
      }
      if (arg == "--out") options.out = *v;
      if (arg == "--exclude") options.exclusions = SplitList(*v);
      if (arg == "--disk") options.image = *v;
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (options.image.empty()) {
      options.image = arg;
    } else {
      return Fail("more than one image given");
    }
  }
  if (options.image.empty() || options.out.empty())
    return Fail("usage: qxscan deep IMAGE [--offset B | --disk IMAGE --part N] --out DIR [--exclude LIST]");
  if (options.offset && options.part) return Fail("--offset and --part exclude each other");

  SetPartitionFinderLog(stderr);
  // Opened read-only through the program's own image back end, like every
  // device and image the engine scans.
  const int fd = platform::OpenDeviceReadOnly(options.image);
  if (fd < 0) return Fail("cannot open image " + options.image + ": " + std::strerror(errno));
  TskImagePtr image(OpenDeviceImage(fd, 0));
  if (!image) {
    close(fd);
    return Fail("cannot open image " + options.image + ": " + tsk_error_get());
  }

  TskFileSystemPtr fileSystem;
  if (options.part) {
    std::vector<DiscoveredPartition> partitions;
    if (!DiscoverPartitions(image.get(), partitions)) return Fail("no partitions found in " + options.image);
    if (*options.part < 1 || static_cast<size_t>(*options.part) > partitions.size())
      return Fail("partition " + std::to_string(*options.part) + " does not exist (1 to " +
                  std::to_string(partitions.size()) + ")");
    fileSystem = std::move(partitions[static_cast<size_t>(*options.part) - 1].fileSystem);
  } else {
    fileSystem = OpenFileSystemAt(image.get(), options.offset.value_or(0));
    if (!fileSystem && options.offset)
      return Fail("no file system at offset " + std::to_string(*options.offset));
  }

  // Without a file system the whole image is read as a raw one, so that
  // the carved files are copied by the same recovery copy either way.
  const bool raw = !fileSystem || fileSystem->ftype == TSK_FS_TYPE_RAW;
  if (!fileSystem) fileSystem.reset(OpenRawFileSystemOverSectors(image.get(), options.offset.value_or(0), 0));
  if (!fileSystem) return Fail("cannot read " + options.image + ": " + tsk_error_get());
  const std::string typeName = FileSystemTypeName(fileSystem.get());
  CAbstractFileSystem volumeFileSystem(fileSystem.release());
  TskVolumeReader volume(volumeFileSystem.FsInfo());

  // Carved files go through the recovery copy: below the folder opened
  // once, never onto the storage being read, never over an existing file.
  const std::string problem = MakeDestinationFolder(SourceStorage(volumeFileSystem), options.out);
  if (!problem.empty()) return Fail(problem);
  RecoveryDestination destination(volumeFileSystem, options.out);
  if (!destination.Problem().empty()) return Fail(Utf16ToUtf8(destination.Problem()));

  // The deep scan reads what the file system does not use.
  std::unique_ptr<CAbstractFilePlace> freeSpace = volumeFileSystem.BuildFreeSpaceMap();
  if (!freeSpace) return Fail("cannot map the free space of the " + typeName + " file system");
  std::vector<AreaRun> area;
  uint64_t freeBlocks = 0;
  for (const FileExtent& extent : freeSpace->extents) {
    area.push_back({extent.start, extent.length});
    freeBlocks += extent.length;
  }
  if (raw)
    std::fprintf(stderr, "qxscan deep: no file system, %llu bytes at %llu in %u-byte blocks\n",
                 static_cast<unsigned long long>(volume.BlockCount()) * volume.BlockSize(),
                 static_cast<unsigned long long>(volumeFileSystem.FsInfo()->offset), volume.BlockSize());
  else
    std::fprintf(stderr, "qxscan deep: %s file system, %u-byte blocks, %llu free blocks in %zu runs\n",
                 typeName.c_str(), volume.BlockSize(), static_cast<unsigned long long>(freeBlocks),
                 area.size());

  CDeepScanner scanner(&volume, &options.exclusions);
  scanner.groupFolders = true;
  CDeepFat32* fat32 = &AppendFat32Collector(scanner, volumeFileSystem.FsInfo());
  AreaScan scan(scanner, volume);
  std::printf("path\tsize\tstart\tblocks\n");
  uint64_t files = 0;
  bool writeFailed = false;
  const auto started = std::chrono::steady_clock::now();
  const AreaPosition end = scan.Run(area, {}, [&](std::vector<std::unique_ptr<CAbstractFile>>& found) {
    for (const auto& file : found) {
      if (!WriteFoundFile(destination, *file)) writeFailed = true;
      ++files;
    }
  });
  std::vector<std::unique_ptr<CAbstractFile>> rebuilt = fat32->BuildFileList();
  if (!rebuilt.empty()) {
    std::fprintf(stderr, "Found %u files from garbage FAT32 data\n", static_cast<unsigned>(rebuilt.size()));
    for (const auto& file : rebuilt)
      if (!WriteFoundFile(destination, *file)) writeFailed = true;
    files += rebuilt.size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr,
               "qxscan deep: %llu files, %llu bytes scanned in %.3f s (%.1f MB/s), %llu unreadable chunks\n",
               static_cast<unsigned long long>(files), static_cast<unsigned long long>(end.bytesScanned),
               seconds, seconds > 0 ? end.bytesScanned / seconds / 1e6 : 0.0,
               static_cast<unsigned long long>(scan.FailedChunks()));
  return writeFailed ? 1 : 0;
}

const CommandRegistration registration(
    {"deep", "IMAGE [--offset B | --disk IMAGE --part N] --out DIR [--exclude LIST]",
     "deep-scan an image and write the carved files below DIR", false, RunDeep});

}  // namespace
}  // namespace qxscan
