#include "scancontrol/scan/deep_scan_thread.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/text/ui_strings.h"
#include "deepscan/area_scan.h"
#include "deepscan/deep_exfat.h"
#include "deepscan/deep_fat32.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/tsk_volume_reader.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/exclude_list.h"
#include "scancontrol/scan/quick_scan_thread.h"
#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "scancontrol/session/save_session.h"
#include "session/walk_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/resume_check.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"

namespace qx {

bool CarvedPartitionOffset(const CAbstractFile& file, const CPart& partition, uint64_t& byteOffset) {
  if (!file.place || file.place->extents.empty()) return false;
  const TSK_FS_INFO* fsInfo = partition.fileSystem.FsInfo();
  if (!fsInfo || !fsInfo->img_info) return false;
  const uint64_t sectorSize = fsInfo->img_info->sector_size ? fsInfo->img_info->sector_size : 512;
  const uint64_t start = file.place->extents[0].start;
  const uint64_t unitBytes = file.place->unit == PlaceUnit::DeviceSectors ? sectorSize : fsInfo->block_size;
  if (unitBytes != 0 && start > (UINT64_MAX - partition.fsOffset) / unitBytes) return false;
  uint64_t offset = start * unitBytes;
  if (file.place->unit != PlaceUnit::DeviceSectors) offset += partition.fsOffset;
  byteOffset = offset / sectorSize * sectorSize;
  return true;
}

namespace {

UiCallback AutoSaveCallback(const ScanEnvironment& env) {
  if (env.autoSave) return env.autoSave;
  return UiAutoSaveSession();
}

bool IsCarvedPartition(const CAbstractFile& file) {
  static const std::u16string kPrefix = u"\\Partitions";
  const std::u16string path = file.GetPath();
  return file.Group() == FoundFileGroup::Reconstructed && path.compare(0, kPrefix.size(), kPrefix) == 0 &&
         (path.size() == kPrefix.size() || path[kPrefix.size()] == u'\\') && file.place &&
         !file.place->extents.empty();
}

CDeepScanner* ScannerOf(CScannerRezult& result) {
  CAbstract* scanner = result.GetDeepScanner();
  if (!scanner || &scanner->GetRuntimeClass() != &CDeepScanner::Class()) return nullptr;
  return static_cast<CDeepScanner*>(scanner);
}

// Points the result's scanner at the worker's volume for as long as the
// worker runs: on every way out (a stop during the set-up, the end, an
// error) a scanner still with the result is pointed at none, since the
// volume lives on the worker's stack.
class ScannerVolumeGuard {
 public:
  ScannerVolumeGuard(CScannerRezult& result, VolumeReader& volume) : result_(result), volume_(volume) {}
  ~ScannerVolumeGuard() { Clear(); }
  void Clear() {
    if (CDeepScanner* scanner = ScannerOf(result_); scanner && scanner->volume == &volume_)
      scanner->SetVolume(nullptr);
  }
  ScannerVolumeGuard(const ScannerVolumeGuard&) = delete;
  ScannerVolumeGuard& operator=(const ScannerVolumeGuard&) = delete;

 private:
  CScannerRezult& result_;
  VolumeReader& volume_;
};

// The set-up of a new scan into the job's result; false when the worker
// ends (the session is asked to end).
bool SetUpNewScan(ScanJob& job, CPart& partition, TskVolumeReader& volume, CDeepExfat*& exfat,
                  CDeepFat32*& fat32) {
  ScanEnvironment& env = job.env;
  CScannerRezult& result = *job.result;
  LoadExcludeList(env.excludeListSetting ? env.excludeListSetting() : std::nullopt);
  // Marked before the free-space map, which can take minutes.
  result.scanning = 1;
  result.completed = 0;
  if (CDisk* disk = partition.disk)
    for (CPart* part : disk->Partitions())
      if (part->IsLostPartition()) result.AddLostPartitionOffset(part->fsOffset);

  if (!result.area) {
    std::unique_ptr<CAbstractFilePlace> map = partition.fileSystem.BuildFreeSpaceMap(job.Walks());
    if (!map) {
      // Nothing to scan: the session ends, and its end frees the result.
      PostNotice(job.frame, UiEndScanSession(env.autoSave));
      return false;
    }
    result.area = std::move(map);
  }
  if (result.kind != ScanKindAllMethods) result.kind = ScanKindDeep;
  PostNotice(job.frame, UiRefreshMode());
  result.fsOffset = partition.fsOffset;
  result.fsSize = partition.size;
  if (partition.disk) result.diskKey = Utf8ToUtf16(partition.disk->GetKey());

  auto scanner = std::make_unique<CDeepScanner>(&volume, &ExcludedExtensions());
  scanner->groupFolders = true;
  result.resumeExtent = 0;
  result.resumeOffset = 0;
  TSK_FS_INFO* fsInfo = partition.fileSystem.FsInfo();
  exfat = AppendDeepExfat(*scanner, ExfatScanVolumeOf(fsInfo));
  if (env.fat32Rebuild) fat32 = &AppendFat32Collector(*scanner, fsInfo);
  result.SetDeepScanner(std::move(scanner));
  return true;
}

// The set-up of a resume of the job's result; false when there is nothing to
// resume (the result stays as it was).
bool SetUpResume(ScanJob& job, TskVolumeReader& volume) {
  CScannerRezult* result = job.result;
  CDeepScanner* scanner = result ? ScannerOf(*result) : nullptr;
  const uint64_t volumeBlocks = volume.BlockCount();
  if (!scanner || !IsResumable(*result, volumeBlocks)) {
    if (scanner)
      std::fprintf(job.env.log, "The saved scan cannot be resumed: %s\n",
                   ResumeFieldsProblem(*result, volumeBlocks).c_str());
    return false;
  }
  // The saved positions and carves count blocks of the saved size: over
  // blocks of another size they would place files at other bytes.
  const std::string problem = BlockSizeProblem(scanner->blockSize, volume.BlockSize());
  if (!problem.empty()) {
    std::fprintf(job.env.log, "The saved scan cannot be resumed: %s\n", problem.c_str());
    return false;
  }
  // The collectors come back from a saved scan as bare stand-ins of their
  // base class: their catalogs were not saved, so they cannot go on.
  if (scanner->DropStandIns() > 0)
    std::fprintf(job.env.log, "The exFAT and FAT32 catalog rebuilds do not resume; carving goes on\n");
  // The saved carvers do not hold every permission flag: the ones they lack
  // come from the exclusion list, as a new scan's do.
  LoadExcludeList(job.env.excludeListSetting ? job.env.excludeListSetting() : std::nullopt);
  scanner->RestoreExclusions(ExcludedExtensions());
  scanner->SetVolume(&volume);
  return true;
}

std::vector<AreaRun> RunsOf(const CAbstractFilePlace& area) {
  std::vector<AreaRun> runs;
  runs.reserve(area.extents.size());
  for (const FileExtent& extent : area.extents) runs.push_back({extent.start, extent.length});
  return runs;
}

void AddRebuiltFiles(MainFrameState& frame, CScannerRezult& result, FileArray files, const char* kind,
                     std::FILE* log) {
  if (files.empty()) return;
  std::fprintf(log, "Found %u files from garbage %s data\n", static_cast<unsigned>(files.size()), kind);
  AppendAndPostFiles(frame, result, std::move(files));
}

// Partitions found by carving become lost partitions of the disk; inside
// the all-methods sequence each supported one is quick-scanned at once.
void AddCarvedPartitions(ScanJob& job, CPart& partition, CScannerRezult& result) {
  if (!partition.disk) return;
  // The quick scans started here append to the files: only those present
  // now are looked at.
  for (CAbstractFile* file : result.SnapshotFiles()) {
    if (job.StopRequested()) break;
    uint64_t offset = 0;
    if (!IsCarvedPartition(*file) || !CarvedPartitionOffset(*file, partition, offset)) continue;
    CPart* added = partition.disk->AddLostPartition(offset);
    if (!added) continue;
    SendNotice(job.frame, UiRefreshDriveList());
    if (!job.StopRequested() && result.kind == ScanKindAllMethods && added->IsFileSystemSupported())
      QuickScanThread(job, added);
  }
}

}  // namespace

std::string ResumeVolumeProblem(CScannerRezult& result, CPart& partition) {
  const CDeepScanner* scanner = ScannerOf(result);
  if (!scanner) return "the saved scan holds no deep scan";
  const TSK_FS_INFO* fsInfo = partition.fileSystem.FsInfo();
  if (!fsInfo) return "the partition's file system cannot be read";
  return BlockSizeProblem(scanner->blockSize, fsInfo->block_size);
}

void DeepScanThread(ScanJob& job, bool newScan) {
  ScanEnvironment& env = job.env;
  MainFrameState& frame = job.frame;
  KeepAwakeGuard awake(env.keepAwake);
  WalkStopRequested() = 0;
  CPart* partition = job.partition;
  TSK_FS_INFO* fsInfo = partition ? partition->fileSystem.FsInfo() : nullptr;
  if (!fsInfo || !job.result) {
    PostNotice(frame, UiEndScanSession(env.autoSave));
    return;
  }
  CScannerRezult& result = *job.result;
  TskVolumeReader volume(fsInfo);
  ScannerVolumeGuard volumeGuard(result, volume);
  CDeepExfat* exfat = nullptr;
  CDeepFat32* fat32 = nullptr;
  const bool ready = newScan ? SetUpNewScan(job, *partition, volume, exfat, fat32) : SetUpResume(job, volume);
  if (!ready) {
    if (!newScan) PostNotice(frame, UiEndScanSession(env.autoSave));
    return;
  }
  if (job.StopRequested()) {
    // Stopped during the set-up: the result keeps what it had (a resumable
    // scanner from the first block), and the session ends.
    result.scanning = 0;
    PostNotice(frame, UiEndScanSession(env.autoSave));
    return;
  }
  CDeepScanner& scanner = *ScannerOf(result);

  result.saved = 0;
  result.scanning = 1;
  PostNotice(frame, UiRefreshMode());
  const std::vector<AreaRun> runs = RunsOf(*result.area);
  double total = 0;
  for (const AreaRun& run : runs) total += static_cast<double>(run.length) * fsInfo->block_size;
  const double startTime = env.now() - result.elapsedSeconds;
  PostNotice(frame, UiBeginDeepScan(static_cast<uint64_t>(total), startTime));
  PostNotice(frame, UiShowDeepScanProgress(static_cast<uint64_t>(result.bytesScanned), env.now));

  AreaPosition from;
  from.run = result.resumeExtent;
  from.offset = result.resumeOffset;
  from.bytesScanned = static_cast<uint64_t>(result.bytesScanned);
  uint64_t chunks = 0;
  double lastCheck = env.now();
  AreaScan scan(scanner, volume, kDeepScanChunkBytes);
  // One line per run of unreadable chunks, written when the run ends: a
  // failing disk (or an area past its end) would otherwise log a line per
  // chunk, hundreds of megabytes a minute.
  struct BadRun {
    uint64_t first = 0;
    uint64_t last = 0;  // first unread block of the run's last chunk
    uint64_t chunks = 0;
  } bad;
  const uint64_t chunkBlocks = std::max<uint64_t>(1, kDeepScanChunkBytes / fsInfo->block_size);
  auto logBadRun = [&] {
    if (bad.chunks == 0) return;
    if (bad.chunks == 1)
      std::fprintf(env.log, "bad block at: %llu\n", static_cast<unsigned long long>(bad.first));
    else
      std::fprintf(env.log, "bad block at: %llu (a run of %llu unreadable chunks, the last at block %llu)\n",
                   static_cast<unsigned long long>(bad.first), static_cast<unsigned long long>(bad.chunks),
                   static_cast<unsigned long long>(bad.last));
    bad = BadRun{};
  };
  scan.SetBadChunkHandler([&](uint64_t block) {
    if (bad.chunks > 0 && block > bad.last && block - bad.last <= chunkBlocks) {
      bad.last = block;
      ++bad.chunks;
      return;
    }
    logBadRun();
    bad = BadRun{block, block, 1};
  });
  const AreaPosition reached = scan.Run(
      runs, from,
      [&](std::vector<std::unique_ptr<CAbstractFile>>& found) {
        AppendAndPostFiles(frame, result, std::move(found));
      },
      [&](const AreaPosition& next) {
        // The resume fields name the next chunk: a save now resumes there.
        result.resumeExtent = static_cast<uint32_t>(next.run);
        result.resumeOffset = next.offset;
        result.bytesScanned = static_cast<double>(next.bytesScanned);
        const double now = env.now();
        result.elapsedSeconds = now - startTime;
        if (std::fabs(now - lastCheck) > kDeepScanAutoSaveSeconds) {
          if (result.FileCount() > 0) SendNotice(frame, AutoSaveCallback(env));
          lastCheck = env.now();
        }
        if (chunks++ % kDeepScanProgressEveryChunks == 0)
          PostNotice(frame, UiShowDeepScanProgress(next.bytesScanned, env.now));
        if (env.stopAfterBytes && next.bytesScanned >= *env.stopAfterBytes) frame.stopRequested = 1;
        return job.StopRequested();
      });
  const bool stopped = reached.run < runs.size();
  logBadRun();
  if (scan.FailedChunks() > 0)
    std::fprintf(env.log, "bad blocks: %llu chunks could not be read and were carved as empty\n",
                 static_cast<unsigned long long>(scan.FailedChunks()));

  if (!stopped) {
    result.resumeExtent = static_cast<uint32_t>(reached.run);
    result.resumeOffset = 0;
    result.bytesScanned = static_cast<double>(reached.bytesScanned);
    if (exfat) AddRebuiltFiles(frame, result, exfat->BuildFileList(), "exFAT", env.log);
    if (fat32) AddRebuiltFiles(frame, result, fat32->BuildFileList(), "FAT32", env.log);
    result.completed = 1;
    result.SetDeepScanner(nullptr);
  }
  result.elapsedSeconds = env.now() - startTime;

  AddCarvedPartitions(job, *partition, result);
  const bool stopRequested = job.StopRequested();
  const bool standalone = result.kind != ScanKindAllMethods;
  if (!stopRequested && !stopped) result.completed = 1;
  const bool saveNeeded = !result.saved.load() && result.FileCount() > 0;
  // Sent, the save runs while this worker waits.
  if (saveNeeded && !stopRequested) SendNotice(frame, AutoSaveCallback(env));
  result.scanning = 0;
  volumeGuard.Clear();
  // After a stop a send would give up at once: the save is posted, and this
  // worker changes nothing of the result from here on (the session's end
  // joins it, handling the save, before the result goes).
  if (saveNeeded && stopRequested) PostNotice(frame, AutoSaveCallback(env));
  if (standalone && !stopRequested)
    PostNotice(frame,
               UiTrayNotice(kTextDeepScanFinishedTitle,
                            FormatString(LoadUiString(kTextDeepScanFinished), NoticeName(*partition))));
  PostNotice(frame, UiRefreshMode());
}

}  // namespace qx
