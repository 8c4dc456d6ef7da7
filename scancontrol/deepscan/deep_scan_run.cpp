/*
 * Runs one deep scan in a fixed order: open the source, check the output paths, build or load a
 * scan result, scan, then save. A fresh result takes the source's free space as its area, a loaded
 * one brings its own, and from there both follow the same path. Files already in the result, files
 * the scan finds and files from the catalog rebuilds all pass through one lambda. The helpers
 * return an empty string on success. The scanner inside the result reads through the volume in
 * Source, so Source must outlive the result.
 */
#include "scancontrol/deepscan/deep_scan_run.h"

#include <tsk/libtsk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "deepscan/area_scan.h"
#include "deepscan/deep_exfat.h"
#include "deepscan/deep_fat32.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"
#include "deepscan/tsk_volume_reader.h"
#include "platform/block_devices.h"
#include "platform/file/file.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recovery_destination.h"
#include "storage/disks/disk.h"
#include "storage/disks/hash_path_md5.h"
#include "storage/disks/partition_discovery.h"
#include "storage/disks/tsk_handles.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

std::u16string ImageDiskKey(const std::string& path, uint64_t size) {
  // The same identity the disk list gives an attached image: one file
  // reached by two spellings is one image.
  std::error_code error;
  const std::string canonical =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path), error).string();
  // If the path cannot be made canonical, the path as given is hashed, so the key then depends on
  // its spelling.
  const std::optional<std::string> id = HashPathMd5(error ? path : canonical);
  if (!id) return {};
  return Utf8ToUtf16(CDisk::KeyFor(*id, size));
}

namespace {

// The opened source: image, chosen file system, and the volume the deep
// scan reads through it.
struct Source {
  // Members are destroyed in reverse order, so the volume goes before the file system it reads,
  // and the file system before the image under it.
  TskImagePtr image;
  std::unique_ptr<CAbstractFileSystem> fileSystem;
  std::unique_ptr<TskVolumeReader> volume;
  bool raw = false;
};

std::string OpenSource(const DeepScanJob& job, Source& source) {
  const int fd = platform::OpenDeviceReadOnly(job.image);
  if (fd < 0) return platform::SourceOpenErrorText(job.image, errno);
  source.image.reset(OpenDeviceImage(fd, 0));
  if (!source.image) {
    close(fd);
    return "cannot open image " + job.image + ": " + tsk_error_get();
  }
  TskFileSystemPtr fileSystem;
  if (job.part) {
    std::vector<DiscoveredPartition> partitions;
    if (!DiscoverPartitions(source.image.get(), partitions)) return "no partitions found in " + job.image;
    // The number is 1-based: with three partitions, 1 to 3 pass and 3 picks index 2, while 0 and 4
    // are refused. The lower bound is tested before the cast to an unsigned type.
    if (*job.part < 1 || static_cast<size_t>(*job.part) > partitions.size())
      return "partition " + std::to_string(*job.part) + " does not exist (1 to " +
             std::to_string(partitions.size()) + ")";
    fileSystem = std::move(partitions[static_cast<size_t>(*job.part) - 1].fileSystem);
  } else {
    fileSystem = OpenFileSystemAt(source.image.get(), job.offset.value_or(0));
    // A missing file system is an error only for an offset the job named; without one, the raw
    // fallback below takes over.
    if (!fileSystem && job.offset) return "no file system at offset " + std::to_string(*job.offset);
  }
  // Without a file system the whole image is read as a raw one, so that the
  // carved files are copied by the same recovery copy either way.
  source.raw = !fileSystem || fileSystem->ftype == TSK_FS_TYPE_RAW;
  if (!fileSystem)
    fileSystem.reset(OpenRawFileSystemOverSectors(source.image.get(), job.offset.value_or(0), 0));
  if (!fileSystem) return "cannot read " + job.image + ": " + tsk_error_get();
  source.fileSystem = std::make_unique<CAbstractFileSystem>(fileSystem.release());
  source.volume = std::make_unique<TskVolumeReader>(source.fileSystem->FsInfo());
  return {};
}

// Order and count are kept, so an extent's index in the area is also its run index; the resume
// position relies on this.
std::vector<AreaRun> RunsOf(const CAbstractFilePlace& area) {
  std::vector<AreaRun> runs;
  for (const FileExtent& extent : area.extents) runs.push_back({extent.start, extent.length});
  return runs;
}

// A new scan result for `source`: its free space as the area, a new scanner.
std::string NewResult(const DeepScanJob& job, Source& source, const std::u16string& diskKey,
                      std::unique_ptr<CScannerRezult>& result, std::FILE* log) {
  std::unique_ptr<CAbstractFilePlace> freeSpace = source.fileSystem->BuildFreeSpaceMap();
  const std::string typeName = FileSystemTypeName(source.fileSystem->FsInfo());
  if (!freeSpace) return "cannot map the free space of the " + typeName + " file system";
  uint64_t freeBlocks = 0;
  for (const FileExtent& extent : freeSpace->extents) freeBlocks += extent.length;
  const TskVolumeReader& volume = *source.volume;
  if (source.raw)
    std::fprintf(log, "qxscan deep: no file system, %llu bytes at %llu in %u-byte blocks\n",
                 static_cast<unsigned long long>(volume.BlockCount()) * volume.BlockSize(),
                 static_cast<unsigned long long>(source.fileSystem->FsInfo()->offset), volume.BlockSize());
  else
    std::fprintf(log, "qxscan deep: %s file system, %u-byte blocks, %llu free blocks in %zu runs\n",
                 typeName.c_str(), volume.BlockSize(), static_cast<unsigned long long>(freeBlocks),
                 freeSpace->extents.size());

  result = std::make_unique<CScannerRezult>();
  result->kind = ScanKindDeep;
  result->fsOffset = static_cast<uint64_t>(source.fileSystem->FsInfo()->offset);
  result->fsSize = volume.MaxFileSize();
  result->diskKey = diskKey;
  result->area = std::move(freeSpace);
  auto scanner = std::make_unique<CDeepScanner>(source.volume.get(), &job.exclusions);
  scanner->groupFolders = true;
  result->SetDeepScanner(std::move(scanner));
  return {};
}

// The saved result of `job.resumeFrom`, checked against the opened source.
std::string LoadResult(const DeepScanJob& job, Source& source, const std::u16string& diskKey,
                       std::unique_ptr<CScannerRezult>& result) {
  SavedScanLoad load = LoadSavedScan(job.resumeFrom);
  if (!load.result) return job.resumeFrom + ": " + load.error;
  // The result moves to the caller before it is checked, so after an error it may hold a refused
  // scan and must not be used.
  result = std::move(load.result);
  if (result->diskKey != diskKey)
    return job.resumeFrom + ": saved for another disk (key " + Utf16ToUtf8(result->diskKey) + ", " +
           job.image + " has " + Utf16ToUtf8(diskKey) + ")";
  if (result->fsOffset != static_cast<uint64_t>(source.fileSystem->FsInfo()->offset))
    return job.resumeFrom + ": saved for the file system at offset " + std::to_string(result->fsOffset) +
           ", not " + std::to_string(source.fileSystem->FsInfo()->offset);
  // This test is what makes the static_cast below, and the one in RunDeepScan, valid for a loaded
  // result.
  if (dynamic_cast<CDeepScanner*>(result->GetDeepScanner()) == nullptr || !result->area)
    return job.resumeFrom + ": not a deep scan that can be resumed";
  if (result->completed != 0) return job.resumeFrom + ": the scan was already complete";
  // A position equal to the extent count is accepted: with three extents, 0 to 3 pass and 4 is
  // refused, 3 meaning that no run is left.
  if (result->resumeExtent > result->area->extents.size())
    return job.resumeFrom + ": resume position outside the scanned area";
  auto* scanner = static_cast<CDeepScanner*>(result->GetDeepScanner());
  // Collectors are saved without their class and come back as bare carvers
  // that do nothing; a new collector takes their place below.
  std::erase_if(scanner->registeredCarvers, [](const std::unique_ptr<CDeepAbstract>& carver) {
    // The exact class is compared, by the address of its class object, so carvers that report a
    // class of their own stay registered.
    return &carver->GetRuntimeClass() == &CDeepAbstract::Class();
  });
  scanner->RebuildClassMap();
  scanner->SetVolume(source.volume.get());
  return {};
}

}  // namespace

DeepScanOutcome RunDeepScan(const DeepScanJob& job, const std::function<void(const CAbstractFile&)>& onFile,
                            std::FILE* log) {
  DeepScanOutcome outcome;
  SetPartitionFinderLog(log);
  Source source;
  outcome.error = OpenSource(job, source);
  if (!outcome.error.empty()) return outcome;

  const std::vector<platform::StoragePiece> storage = SourceStorage(*source.fileSystem);
  std::unique_ptr<RecoveryDestination> destination;
  if (!job.out.empty()) {
    // Carved files go through the recovery copy: below the folder opened
    // once, never onto the storage being read, never over an existing file.
    outcome.error = MakeDestinationFolder(storage, job.out);
    if (outcome.error.empty()) {
      destination = std::make_unique<RecoveryDestination>(*source.fileSystem, job.out);
      outcome.error = Utf16ToUtf8(destination->Problem());
    }
  }
  // The save path is checked before the scan, so a refusal comes at once and not after the whole
  // area was read. The check is skipped after a destination error, which it would otherwise
  // overwrite.
  if (outcome.error.empty() && !job.saveTo.empty()) outcome.error = OutputFileProblem(storage, job.saveTo);
  if (!outcome.error.empty()) {
    outcome.destinationRefused = true;
    return outcome;
  }

  const std::u16string diskKey = ImageDiskKey(job.image, static_cast<uint64_t>(source.image->size));
  if (diskKey.empty()) {
    outcome.error = "cannot hash the path of " + job.image;
    return outcome;
  }
  std::unique_ptr<CScannerRezult> result;
  outcome.error = job.resumeFrom.empty() ? NewResult(job, source, diskKey, result, log)
                                         : LoadResult(job, source, diskKey, result);
  if (!outcome.error.empty()) return outcome;
  auto& scanner = *static_cast<CDeepScanner*>(result->GetDeepScanner());

  // A failed copy only sets writeFailed; the file is still reported and counted, and the scan goes
  // on. The error text is read after the copy because the copy may set it.
  auto take = [&](CAbstractFile& file) {
    if (destination && !destination->Recover(file, nullptr)) outcome.writeFailed = true;
    if (!file.errorText.empty())
      std::fprintf(log, "qxscan deep: %s: %s\n", Utf16ToUtf8(file.GetPath()).c_str(),
                   Utf16ToUtf8(file.errorText).c_str());
    onFile(file);
    ++outcome.files;
  };
  // These files are already in the result, so they are reported and copied but not appended again.
  for (CAbstractFile* file : result->SnapshotFiles()) take(*file);

  // The collectors join the scanner before the scan so that they see its blocks, and the pointers
  // are kept because their file lists are built after it.
  CDeepExfat* exfat = AppendDeepExfat(scanner, ExfatScanVolumeOf(source.fileSystem->FsInfo()));
  CDeepFat32* fat32 =
      job.fat32Rebuild ? &AppendFat32Collector(scanner, source.fileSystem->FsInfo()) : nullptr;
  const std::vector<AreaRun> area = RunsOf(*result->area);
  AreaPosition from;
  from.run = result->resumeExtent;
  from.offset = result->resumeOffset;
  // The count is stored as a double, which holds whole numbers exactly up to 2^53.
  from.bytesScanned = static_cast<uint64_t>(result->bytesScanned);

  AreaScan scan(scanner, *source.volume);
  const auto started = std::chrono::steady_clock::now();
  const AreaPosition reached = scan.Run(
      area, from,
      [&](std::vector<std::unique_ptr<CAbstractFile>>& found) {
        for (auto& file : found) {
          // The call to take comes first, as the move leaves the pointer empty.
          take(*file);
          result->AppendFile(std::move(file));
        }
      },
      [&](const AreaPosition& next) {
        // The count starts from the saved one, so the limit covers earlier sessions: with 4096
        // bytes saved and a limit of 10000, this session is asked to stop once it has scanned 5904
        // more. The position may step past the limit, hence the >= test.
        return job.stopAfterBytes && next.bytesScanned >= *job.stopAfterBytes;
      });
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  outcome.bytesScanned = reached.bytesScanned;
  outcome.failedChunks = scan.FailedChunks();
  // With three runs, ending in run 1 counts as stopped and reaching 3 as finished. An empty area
  // can never count as stopped, since no index is below 0.
  outcome.stopped = reached.run < area.size();

  if (!outcome.stopped) {
    // The rebuilds' files come after the last block.
    const auto addRebuilt = [&](std::vector<std::unique_ptr<CAbstractFile>> rebuilt, const char* kind) {
      if (!rebuilt.empty())
        std::fprintf(log, "Found %u files from garbage %s data\n", unsigned(rebuilt.size()), kind);
      for (auto& file : rebuilt) {
        take(*file);
        result->AppendFile(std::move(file));
      }
    };
    addRebuilt(exfat->BuildFileList(), "exFAT");
    if (fat32 != nullptr) addRebuilt(fat32->BuildFileList(), "FAT32");
  }

  if (!job.saveTo.empty()) {
    result->resumeExtent = static_cast<uint32_t>(reached.run);
    result->resumeOffset = reached.offset;
    result->bytesScanned = static_cast<double>(reached.bytesScanned);
    // Seconds are added up over the sessions, while the byte count above is assigned, because it
    // already includes the earlier ones.
    result->elapsedSeconds += outcome.seconds;
    // LoadResult refuses a result marked 1, so only a stopped scan can be resumed.
    result->completed = outcome.stopped ? 0 : 1;
    std::string error;
    if (!SaveObjectToFile(*result, job.saveTo, &error)) {
      std::fprintf(log, "qxscan deep: cannot save %s: %s\n", job.saveTo.c_str(), error.c_str());
      // The scan itself ran, so a failed save is reported through writeFailed and the error stays
      // empty.
      outcome.writeFailed = true;
    }
  }
  return outcome;
}

}  // namespace qx
