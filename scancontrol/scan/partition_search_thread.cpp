/*
 * Steps a scanner through a file system's blocks on the calling thread, checks for a stop between
 * steps, and hands the finds to the disk only after a full run. Progress goes to the worker
 * context when there is one, otherwise to the main window as notices. The keep-awake hold and the
 * running flag are scoped objects, so early returns undo them too.
 */
#include "scancontrol/scan/partition_search_thread.h"

#include <cinttypes>

#include "common/text/ui_strings.h"
#include "deepscan/partition_finders.h"
#include "deepscan/partition_probes.h"
#include "deepscan/tsk_volume_reader.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "storage/partsearch/partition_scanner.h"
#include "storage/text/format_string.h"

namespace qx {

int32_t SearchPercent(uint64_t currentSector, uint64_t endSector) {
  // Settles both ends before any division: an end of 0 gives 0, and position 200 of 200 gives 100.
  // Position 50 of 200 goes on to give 25.
  if (endSector == 0 || currentSector >= endSector) return endSector == 0 ? 0 : 100;
  // Below 2^57 units the product cannot overflow; past it, divide first.
  if (currentSector < (uint64_t{1} << 57)) return static_cast<int32_t>(currentSector * 100 / endSector);
  // The added 1 makes the divisor larger than a hundredth of the end, so the quotient stays below
  // 100; 2^57 of 2^58 gives 49, not 50.
  return static_cast<int32_t>(currentSector / (endSector / 100 + 1));
}

namespace {

// Clears the search-running flag on every way out.
struct SearchRunningMark {
  explicit SearchRunningMark(MainFrameState& frame) : frame(frame) { frame.searchRunning = 1; }
  ~SearchRunningMark() { frame.searchRunning = 0; }
  MainFrameState& frame;
};

}  // namespace

bool PartitionSearchWorker(UPWorkerContext* context) {
  auto* request = static_cast<PartitionSearchRequest*>(context ? context->parameter : nullptr);
  if (!request || !request->env) return false;
  return PartitionSearchThread(*request->env, request->partition, context);
}

bool PartitionSearchThread(ScanEnvironment& env, CPart* partition, UPWorkerContext* context) {
  MainFrameState& frame = env.frame;
  KeepAwakeGuard awake(env.keepAwake);
  SearchRunningMark running(frame);
  // Declared outside the branch so that the scope lasts until the function returns, not just
  // through the setup.
  std::unique_ptr<ScopedProgressContext> current;
  if (context) {
    current = std::make_unique<ScopedProgressContext>(context);
    context->EnableCancel();
    context->SetText(LoadUiString(kTextSearchingPartitions));
    context->SetProgress(0);
  } else {
    SendNotice(frame, UiBeginPartitionSearch());
  }
  TSK_FS_INFO* fsInfo = partition ? partition->fileSystem.FsInfo() : nullptr;
  if (!fsInfo || !partition->disk) return false;

  SetPartitionFinderLog(env.log);
  TskVolumeReader volume(fsInfo);
  CPartitionScanner search(fsInfo->block_size, static_cast<uint64_t>(fsInfo->block_count),
                           MakeLostPartitionProbes(volume));
  bool completed = true;
  // No percent equals -1, so the first step reports even 0; after that only a changed percent is
  // sent, not one notice per step.
  int32_t shown = -1;
  while (search.Step()) {
    const int32_t percent = SearchPercent(search.CurrentSector(), search.EndSector());
    if (percent != shown) {
      if (context)
        context->SetProgress(percent);
      else
        SendNotice(frame, UiSetProgressPercent(percent));
      shown = percent;
    }
    // Either source can stop the search: the session's flag counts even when a dialog context is
    // present.
    if (frame.stopRequested.load() || (context && context->IsTerminating())) {
      completed = false;
      break;
    }
  }

  if (completed) {
    bool added = false;
    // A find 1048576 bytes into a file system that starts at 2097152 is added at 3145728. One
    // addition that the disk accepts is enough for the single list refresh below.
    for (const auto& found : search.FoundPartitions()) {
      std::fprintf(env.log, "found partition %s, size %" PRIu64 "\n",
                   Utf16ToUtf8(found.file->GetPath()).c_str(), static_cast<uint64_t>(found.file->size));
      // The search counts from the searched file system; the disk counts
      // from its own start.
      if (partition->disk->AddLostPartition(partition->fsOffset + found.byteOffset)) added = true;
    }
    if (added) PostNotice(frame, UiRefreshDriveList());
  }
  if (context && completed)
    PostNotice(frame, UiTrayNotice(kTextSearchFinishedTitle,
                                   FormatString(LoadUiString(kTextSearchFinished), NoticeName(*partition))));
  // True means the search was not stopped, even when it found nothing.
  return completed;
}

}  // namespace qx
