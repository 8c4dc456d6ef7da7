#include "scancontrol/scan/all_methods_thread.h"

#include <tsk/libtsk.h>

#include <algorithm>

#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/scan/partition_search_thread.h"
#include "scancontrol/scan/quick_scan_thread.h"
#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "scancontrol/session/save_session.h"
#include "session/walk_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

std::unique_ptr<CAbstractFilePlace> WholeDiskAreaOf(CPart& partition, CPart& wholeDisk,
                                                    const WalkReporting& reporting) {
  if (partition.IsLostPartition()) return nullptr;
  CAbstractFileSystem& fs = partition.fileSystem;
  const TSK_FS_INFO* fsInfo = fs.FsInfo();
  const TSK_FS_INFO* diskInfo = wholeDisk.fileSystem.FsInfo();
  if (!fsInfo || !diskInfo || !fsInfo->img_info) return nullptr;
  std::unique_ptr<CAbstractFilePlace> area;
  if (partition.IsFileSystemSupported()) area = fs.BuildFreeSpaceMap(reporting);
  if (!area) {
    area = std::make_unique<CAbstractFilePlace>();
    if (fsInfo->last_block >= fsInfo->first_block)
      area->extents.push_back({fsInfo->first_block, fsInfo->last_block - fsInfo->first_block + 1});
  }
  if (area->extents.empty()) return nullptr;
  // The deep scan reads the area through the whole-disk volume, in its
  // blocks. Each run is placed in bytes and widened to the blocks that hold
  // it: the partition's blocks need not fall on the disk's sectors (a FAT
  // volume of 512-byte sectors on a disk of 4096-byte sectors), where a
  // conversion through device sectors would leave the runs in the
  // partition's own blocks.
  const uint64_t fsBlock = fsInfo->block_size;
  const uint64_t diskBlock = diskInfo->block_size ? diskInfo->block_size : 512;
  const uint64_t fsOffset = static_cast<uint64_t>(fsInfo->offset);
  auto share = std::make_unique<CAbstractFilePlace>();
  share->unit = FileSystemBlocks;
  for (const FileExtent& extent : area->extents) {
    uint64_t startByte = 0, lengthBytes = 0, endByte = 0;
    if (extent.start == kHoleStart || extent.length == 0 ||
        __builtin_mul_overflow(extent.start, fsBlock, &startByte) ||
        __builtin_add_overflow(startByte, fsOffset, &startByte) ||
        __builtin_mul_overflow(extent.length, fsBlock, &lengthBytes) ||
        __builtin_add_overflow(startByte, lengthBytes, &endByte) || endByte > UINT64_MAX - diskBlock)
      continue;
    const uint64_t first = startByte / diskBlock;
    const uint64_t end = (endByte + diskBlock - 1) / diskBlock;
    // Widened neighbours may now touch or overlap: one run, read once.
    if (!share->extents.empty()) {
      FileExtent& last = share->extents.back();
      if (first <= last.start + last.length && first >= last.start) {
        last.length = std::max(last.start + last.length, end) - last.start;
        continue;
      }
    }
    share->extents.push_back({first, end - first});
  }
  if (share->extents.empty()) return nullptr;
  return share;
}

namespace {

void AutoSaveIfFiles(ScanJob& job) {
  if (job.result->FileCount() > 0)
    SendNotice(job.frame, job.env.autoSave ? UiCallback(job.env.autoSave) : UiAutoSaveSession());
}

bool HasProtectedData(ScanEnvironment& env, CPart& partition) {
  return env.protectedData && env.protectedData->HasProtectedData(partition);
}

void ScanWholeDisk(ScanJob& job, CPart& wholeDisk) {
  ScanEnvironment& env = job.env;
  CScannerRezult& result = *job.result;
  if (!job.StopRequested()) PartitionSearchThread(env, &wholeDisk, nullptr);
  AutoSaveIfFiles(job);
  if (!job.StopRequested()) {
    for (CPart* partition : wholeDisk.disk->Partitions()) {
      if (std::unique_ptr<CAbstractFilePlace> share = WholeDiskAreaOf(*partition, wholeDisk, job.Walks())) {
        if (!result.area) {
          result.area = std::move(share);
        } else {
          for (const FileExtent& extent : share->extents) result.area->extents.push_back(extent);
        }
      }
      if (!job.StopRequested() && partition->IsFileSystemSupported()) QuickScanThread(job, partition);
      if (!job.StopRequested() && HasProtectedData(env, *partition))
        env.protectedData->ProtectedDataThread(job, partition);
    }
  }
  AutoSaveIfFiles(job);
  if (!job.StopRequested()) DeepScanThread(job, /*newScan=*/true);
}

void ScanOnePartition(ScanJob& job, CPart& partition) {
  ScanEnvironment& env = job.env;
  if (HasProtectedData(env, partition)) env.protectedData->ProtectedDataThread(job, &partition);
  if (!job.StopRequested() && partition.IsFileSystemSupported()) QuickScanThread(job, &partition);
  AutoSaveIfFiles(job);
  if (!job.StopRequested()) DeepScanThread(job, /*newScan=*/true);
}

}  // namespace

void AllMethodsThread(ScanJob& job) {
  MainFrameState& frame = job.frame;
  CPart* partition = job.partition;
  if (!partition || !job.result) {
    SendNotice(frame, UiAbortAllMethods());
    return;
  }
  WalkStopRequested() = 0;
  KeepAwakeGuard awake(job.env.keepAwake);
  // A stop before the sequence began: nothing runs, and the session ends as
  // one that could not start (its end frees the result).
  if (job.StopRequested()) {
    PostNotice(frame, UiEndScanSession(job.env.autoSave));
    return;
  }
  SendNotice(frame, UiBeginAllMethods());
  if (partition->disk && partition->disk->wholeDisk.get() == partition)
    ScanWholeDisk(job, *partition);
  else
    ScanOnePartition(job, *partition);
  SendNotice(frame, UiFinishAllMethods());
}

}  // namespace qx
