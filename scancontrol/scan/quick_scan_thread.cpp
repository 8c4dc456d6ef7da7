#include "scancontrol/scan/quick_scan_thread.h"

#include <cstdio>

#include <tsk/libtsk.h>

#include <thread>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "session/walk_state.h"
#include "storage/disks/part.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/walk_batch.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"

namespace qx {
namespace {

constexpr uint32_t kTextQuickScanTitle = 11239;        // "Quick Scan"
constexpr uint32_t kTextRootFolderUnreadable = 20004;  // "The root folder of %s cannot be read: %s. ..."

}  // namespace

void QuickFat32Scan(ScanEnvironment& env, CPart& partition, FileArray& batch) {
  std::fprintf(env.log, "Quick FAT32\n");
  TSK_FS_INFO* fsInfo = partition.fileSystem.FsInfo();
  if (!fsInfo) return;
  CAbstractFileSystem& fs = partition.fileSystem;
  // Existing files count as found where the walk of the other file systems
  // keeps them too: a partition that is not mounted or was lost, whose
  // files the user cannot otherwise reach.
  const bool listExisting = fs.unmounted || fs.lostPartition;
  FileArray found;
  std::string rootProblem;
  QuickScanFat32(fsInfo->img_info, partition.fsOffset, partition.size, found, listExisting, &rootProblem);
  for (auto& file : found) batch.push_back(std::move(file));
  if (!rootProblem.empty()) {
    // An empty list must not pass for an empty volume: the user is told, and
    // that a deep scan rebuilds the folders without the root.
    std::fprintf(env.log, "Quick FAT32: the root folder cannot be read: %s\n", rootProblem.c_str());
    std::u16string text = FormatString(LoadUiString(kTextRootFolderUnreadable), partition.GetDisplayName(),
                                       Utf8ToUtf16(rootProblem));
    PostNotice(env.frame, [text = std::move(text)](MainFrameState& frame) {
      frame.ShowMessageNotice(LoadUiString(kTextQuickScanTitle), text);
    });
  }
}

void QuickScanThread(ScanJob& job, CPart* given) {
  ScanEnvironment& env = job.env;
  MainFrameState& frame = job.frame;
  CPart* partition = given ? given : job.partition;
  CScannerRezult* result = job.result;
  if (!partition || !result) {
    if (!given) PostNotice(frame, UiEndScanSession(env.autoSave));
    return;
  }
  KeepAwakeGuard awake(env.keepAwake);
  WalkStopRequested() = 0;
  SendNotice(frame, UiBeginQuickScan());

  CAbstractFileSystem& fs = partition->fileSystem;
  const bool standalone = result->kind != ScanKindAllMethods;
  if (!result->area || (standalone && partition->fsOffset != result->fsOffset)) {
    std::unique_ptr<CAbstractFilePlace> map = fs.BuildFreeSpaceMap(job.Walks());
    if (!map) {
      // Nothing to scan: the session ends (its end frees the result).
      if (standalone) PostNotice(frame, UiEndScanSession(env.autoSave));
      return;
    }
    if (partition->fsOffset == result->fsOffset) result->area = std::move(map);
  }

  frame.busy = 1;
  FileArray batch;
  PostNotice(frame, UiShowQuickScanStatus());
  fs.unmounted = partition->mountPath.empty() ? 1 : 0;
  if (TSK_FS_INFO* fsInfo = fs.FsInfo()) {
    if (fsInfo->ftype == TSK_FS_TYPE_FAT32) {
      QuickFat32Scan(env, *partition, batch);
    } else if (!(TSK_FS_TYPE_ISHFS(fsInfo->ftype) && !partition->mountPath.empty() &&
                 !partition->IsLostPartition())) {
      // A mounted HFS+ volume is left alone.
      if (std::unique_ptr<WalkBatch> rest = fs.QuickScan(job.Walks()))
        for (auto& file : rest->files) batch.push_back(std::move(file));
    }
  }
  AppendAndPostFiles(frame, *result, std::move(batch));

  if (!standalone) return;
  std::this_thread::sleep_for(env.quickScanFinishPause);
  // The walk's own batches reach the result on the user-interface thread:
  // the finish notice, sent, has seen them all when it returns.
  SendNotice(frame, UiFinishQuickScan());
  if (!job.StopRequested() && result->FileCount() > 0)
    PostNotice(frame,
               UiTrayNotice(kTextQuickScanFinishedTitle,
                            FormatString(LoadUiString(kTextQuickScanFinished), NoticeName(*partition))));
}

}  // namespace qx
